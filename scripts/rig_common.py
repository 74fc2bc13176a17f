"""What the black-box scripts (crash-test.py, contract-check.py) share: the remote-control codes
and RECOVER states they use, and their loopback helpers."""

import os
import re
import signal
import socket
import struct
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


class Client:
    """One cash-register connection, kept open like a till's; a broken one is opened again."""

    def __init__(self, port):
        self.port = port
        self.sock = None

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    def send(self, code, payload=b""):
        if self.sock is None:
            self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=15)
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            self.sock.sendall(struct.pack(">I", len(payload) + 1) + bytes([code]) + payload)
        except OSError:
            self.close()
            raise

    def receive(self):
        try:
            head = self._read(4)
            return self._read(struct.unpack(">I", head)[0])[1:]
        except OSError:
            self.close()
            raise

    def ask(self, code, payload=b""):
        self.send(code, payload)
        return self.receive()

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("closed by the host")
            data += chunk
        return data


def stop_processes(processes):
    """Asks each process that still runs to end (thawing a stopped one), kills the ones that do not."""
    for process in processes:
        if process is not None and process.poll() is None:
            process.send_signal(signal.SIGCONT)
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
