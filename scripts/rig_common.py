"""What the black-box scripts (crash-test.py, contract-check.py) share: the remote-control codes
and RECOVER states they use, and their loopback helpers."""

import os
import re
import socket
import subprocess
import time

START, POLL, RECOVER, HELLO = 2, 3, 64, 1
STATES = ["unknown", "waiting", "taken", "superseded", "expired", "result", "lost", "unanswered", "forgotten"]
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


def prepare_work(work, settings=""):
    """The service's private world in work: machine settings (USERDIR and the given lines), a data
    directory whose configuration sets COM7 and the external ECR printer, a ports directory.
    Returns the remote-control port and the environment every program of the rig runs in."""
    rc_port = free_port()
    env = dict(os.environ, TERMBRIDGE_REGISTRY=work + "/registry", TERMBRIDGE_PORTS_DIR=work + "/ports",
               TERMBRIDGE_RC_PORT=str(rc_port), ASAN_OPTIONS="detect_leaks=0")
    os.makedirs(work + "/data")
    os.makedirs(work + "/ports")
    with open(work + "/registry", "w") as f:
        f.write("USERDIR=%s/data\n%s" % (work, settings))
    with open(work + "/data/termbridge_service.ini", "w") as f:
        f.write('COM_PORT = "7"\r\nPRINTER_TYPE = "4"\r\nLOGGING_LEVEL = "1"\r\n')
    return rc_port, env


def start_payment_host(program, env, error=RuntimeError):
    """The payment host on a free loopback port: the process and its port."""
    payment = subprocess.Popen([program, "--port", "0"], stdout=subprocess.PIPE, text=True, env=env)
    line = payment.stdout.readline()
    match = re.search(r"127\.0\.0\.1:(\d+)", line)
    if match is None:
        raise error("the payment host said: " + line.strip())
    return payment, match.group(1)
