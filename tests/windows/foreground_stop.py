#!/usr/bin/env python3
"""TermbridgeService.exe -foreground under Wine, stopped as by Ctrl+C in its terminal: Wine turns
SIGINT into the console's Ctrl+C event, and the service must run its stop sequence and end with 0.

Usage: foreground_stop.py <emulator> <TermbridgeService.exe>
The data directory is the current one (no USERDIR), the remote-control port a free loopback one.
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def can_bind(port):
    with socket.socket() as listener:
        try:
            listener.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def read(path):
    try:
        with open(path, encoding="latin-1") as f:
            return f.read()
    except OSError:
        return ""


def main():
    emulator, program = sys.argv[1], sys.argv[2]
    named = subprocess.run([emulator, "reg", "query", r"HKLM\SOFTWARE\Corvanta", "/v", "USERDIR"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if named.returncode == 0:
        print("USERDIR is set in this prefix: the data directory would not be the test's own")
        return SKIP
    port = free_port()
    with tempfile.TemporaryDirectory() as directory:
        log = os.path.join(directory, "termbridge_service_log.txt")
        env = dict(os.environ, TERMBRIDGE_RC_PORT=str(port))
        service = subprocess.Popen([emulator, program, "-foreground"], cwd=directory, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            if not wait_for(lambda: "Timer thread started" in read(log) and accepts(port), 60):
                print("the service did not come up:\n" + read(log))
                return 1
            service.send_signal(signal.SIGINT)
            output, _ = service.communicate(timeout=60)
        finally:
            if service.poll() is None:
                service.kill()
                service.wait()
        text = read(log)
        failures = []
        if service.returncode != 0:
            failures.append(f"exit code {service.returncode}")
        if output.strip():
            failures.append(f"output {output!r}")
        for line in ("Closing the Timer Thread", "StopMonitoring"):
            if line not in text:
                failures.append(f"no '{line}' in the log")
        if not can_bind(port):
            failures.append(f"port {port} still held")
        if failures:
            print("\n".join(failures) + "\n" + text)
            return 1
    print("stopped by Ctrl+C, exit code 0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
