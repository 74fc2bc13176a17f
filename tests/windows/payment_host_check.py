#!/usr/bin/env python3
"""The Windows payment host under Wine, seen from Linux on loopback.

Usage: payment_host_check.py EMULATOR PROGRAM
It must answer a Linux client's request with the approval, and refuse a port that a Linux
listener holds with exit code 1 and its message.
"""
import re
import socket
import subprocess
import sys
import time

START_LIMIT = 60


def fail(message):
    print("payment_host_check: " + message, file=sys.stderr)
    sys.exit(1)


def listening_port(process):
    deadline = time.monotonic() + START_LIMIT
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        found = re.search(rb"listening on 127\.0\.0\.1:(\d+)", line)
        if found:
            return int(found.group(1))
    fail("the host never said where it listens")


def answers_a_linux_client(command):
    process = subprocess.Popen(command + ["--port", "0", "--connections", "1"], stdout=subprocess.PIPE)
    try:
        port = listening_port(process)
        with socket.create_connection(("127.0.0.1", port), timeout=10) as client:
            client.sendall(b"AUTH 1000\r\n")
            answer = b""
            while not answer.endswith(b"\r\n"):
                chunk = client.recv(100)
                if not chunk:
                    break
                answer += chunk
        if answer != b"APPROVED 00\r\n":
            fail("answer %r" % answer)
        if process.wait(timeout=30) != 0:
            fail("exit code %d after its one connection" % process.returncode)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def refuses_a_taken_port(command):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        result = subprocess.run(command + ["--port", str(port), "--connections", "1"],
                                capture_output=True, timeout=START_LIMIT)
    if result.returncode != 1:
        fail("exit code %d on a taken port" % result.returncode)
    expected = b"termbridge-payment-host: cannot listen on port %d: " % port
    if not result.stderr.startswith(expected) or len(result.stderr.strip()) <= len(expected.strip()):
        fail("message %r on a taken port" % result.stderr)


def main():
    command = sys.argv[1:]
    answers_a_linux_client(command)
    refuses_a_taken_port(command)


if __name__ == "__main__":
    main()
