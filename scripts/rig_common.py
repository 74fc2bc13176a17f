"""What the black-box scripts (crash-test.py, contract-check.py) share: the remote-control codes
and RECOVER states they use, and their loopback helpers."""

import socket
import time

START, POLL, RECOVER, HELLO = 2, 3, 64, 1
STATES = ["unknown", "waiting", "taken", "superseded", "expired", "result", "lost", "unanswered"]
RESULT = 5


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, seconds, condition, interval=0.1, error=RuntimeError):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(interval)
    raise error("gave up waiting for " + what)
