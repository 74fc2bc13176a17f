#!/usr/bin/env python3
"""Ratios of the log and remote-control benchmarks to their floors, from Google Benchmark JSON.

Usage: bench/ratios.py RESULT.json [RESULT.json ...]
Each run is compared only with its floor from the same file (the same run, the same load):
  BM_LogDetailLine  against BM_WriteLoop   (lines per second, and CPU time per line)
  BM_HelloLogLevel1 and BM_HelloLogClosed against BM_HelloPlain (requests per second, p50, p99)
  BM_HelloLogLevel1 against BM_HelloPlainWrites (the plain server with the log's write calls)
For the server the CPU ratio is the floor's process CPU time per request over the subject's.
With repetitions, the medians are compared; without, the single runs.
"""
import json
import re
import sys

# Subject, floor, and whether the benchmark threads' CPU time is the work measured (for the
# server it is not: the clients and the server run in threads the benchmark does not time).
PAIRS = [
    ("BM_LogDetailLine", "BM_WriteLoop", True),
    ("BM_HelloLogLevel1", "BM_HelloPlain", False),
    ("BM_HelloLogClosed", "BM_HelloPlain", False),
    ("BM_HelloLogLevel1", "BM_HelloPlainWrites", False),
    ("BM_HelloPlainWrites", "BM_HelloPlain", False),
]


def natural(name):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", name)]


def figures(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    medians = {r["run_name"]: r for r in runs if r.get("aggregate_name") == "median"}
    if medians:
        return medians
    return {r["run_name"]: r for r in runs if r.get("run_type") == "iteration"}


def main(paths):
    for path in paths:
        runs = figures(path)
        print(path)
        print(f"  {'benchmark':44} {'per second':>12} {'floor':>12} {'ratio':>6} {'p50 ratio':>9} {'p99 ratio':>9} "
              f"{'cpu ratio':>9}")
        for subject, floor, timed in PAIRS:
            for name, run in sorted(runs.items(), key=lambda item: natural(item[0])):
                if not name.startswith(subject + "/"):
                    continue
                base = runs.get(floor + name[len(subject):])
                if base is None:
                    continue
                rate, floor_rate = run["items_per_second"], base["items_per_second"]
                p50 = p99 = ""
                if "p99_us" in run and base.get("p99_us"):
                    p50 = f"{run['p50_us'] / base['p50_us']:.2f}"
                    p99 = f"{run['p99_us'] / base['p99_us']:.2f}"
                if timed:
                    cpu = f"{base['cpu_time'] / run['cpu_time']:.2f}"
                elif run.get("cpu_us") and base.get("cpu_us"):
                    cpu = f"{base['cpu_us'] / run['cpu_us']:.2f}"  # the process's CPU per request
                else:
                    cpu = ""
                print(f"  {name:44} {rate:12.0f} {floor_rate:12.0f} {rate / floor_rate:6.2f} {p50:>9} {p99:>9} {cpu:>9}")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
