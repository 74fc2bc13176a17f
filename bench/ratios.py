#!/usr/bin/env python3
"""Ratios of the log and remote-control benchmarks to their floors, from Google Benchmark JSON.

Usage: bench/ratios.py RESULT.json [RESULT.json ...]
Each run is compared only with its floor from the same file (the same run, the same load):
  BM_LogDetailLine  against BM_WriteLoop   (lines per second)
  BM_HelloLogLevel1 and BM_HelloLogClosed against BM_HelloPlain (requests per second, p99)
With repetitions, the medians are compared; without, the single runs.
"""
import json
import sys

PAIRS = [
    ("BM_LogDetailLine", "BM_WriteLoop"),
    ("BM_HelloLogLevel1", "BM_HelloPlain"),
    ("BM_HelloLogClosed", "BM_HelloPlain"),
]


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
        print(f"  {'benchmark':44} {'per second':>12} {'floor':>12} {'ratio':>6} {'p99 ratio':>9}")
        for subject, floor in PAIRS:
            for name, run in sorted(runs.items()):
                if not name.startswith(subject + "/"):
                    continue
                base = runs.get(floor + name[len(subject):])
                if base is None:
                    continue
                rate, floor_rate = run["items_per_second"], base["items_per_second"]
                p99 = ""
                if "p99_us" in run and base.get("p99_us"):
                    p99 = f"{run['p99_us'] / base['p99_us']:.2f}"
                print(f"  {name:44} {rate:12.0f} {floor_rate:12.0f} {rate / floor_rate:6.2f} {p99:>9}")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
