#!/usr/bin/env python3
"""Kills TermbridgeService with SIGKILL at each step of a sale, with the pinpad simulator and the
payment host, restarts it on the same data directory and checks what the cash register sees:
a result the pinpad got an answer for is never lost, POLL hands a result out at most once, and
RECOVER TRANS returns it every time it is asked.

    scripts/crash-test.py [BUILD_DIR]     (default build-test, as scripts/test.sh builds it)

Everything runs on loopback in a scratch directory; prints 'N passed, N failed' at the end."""

import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-test")
SERVICE = os.path.join(BUILD, "service", "TermbridgeService")
SIM = os.path.join(BUILD, "tools", "pinpad_sim", "termbridge-pinpad-sim")
PAYMENT_HOST = os.path.join(BUILD, "tools", "payment_host", "termbridge-payment-host")

from rig_common import (HELLO, POLL, RECOVER, RESULT, START, STATES, prepare_work, start_payment_host, stop_processes,
                        wait_until)


class Rc:
    """One request, one reply, on a fresh connection each time (a killed host breaks it)."""

    def __init__(self, port):
        self.port = port

    def ask(self, code, payload=b""):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(struct.pack(">I", len(payload) + 1) + bytes([code]) + payload)
            head = self._read(s, 4)
            body = self._read(s, struct.unpack(">I", head)[0])
            return body[1:]

    @staticmethod
    def _read(s, n):
        data = b""
        while len(data) < n:
            chunk = s.recv(n - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def alive(self):
        try:
            return self.ask(HELLO).startswith(b"OK SERVER")
        except OSError:
            return False

    def start(self, reference, amount=1250):
        field = lambda text, size: text.encode().ljust(size, b"\0")
        return self.ask(START, b"8810" + ("%012d" % amount).encode() + field("", 64) + field(reference, 64))

    def poll(self):
        """The reference of the block a poll handed out, or None."""
        reply = self.ask(POLL)
        if not reply.startswith(b"OK") or len(reply) != 362:
            return None
        return reply[2 + 114:].split(b"\0")[0].decode()

    def recover(self, reference):
        reply = self.ask(RECOVER, reference.encode().ljust(64, b"\0"))
        state, count, delivered = struct.unpack("<iii", reply[:12])
        return state, delivered


class Rig:
    def __init__(self, work):
        self.work = work
        self.rc_port, self.env = prepare_work(work)
        self.rc = Rc(self.rc_port)
        self.payment, self.payment_port = start_payment_host(PAYMENT_HOST, self.env)
        self.sim = None
        self.sim_out = work + "/sim.out"
        self.service = None

    def start_sim(self):
        if self.sim is not None and self.sim.poll() is None:
            return
        log = open(self.sim_out, "a")
        self.sim = subprocess.Popen([SIM, "--com", "7", "--host", "127.0.0.1", "--port", self.payment_port, "--forever",
                                     "--poll-ms", "100", "--reply-timeout-ms", "10000"], stdout=log, stderr=subprocess.STDOUT, env=self.env)
        wait_until("the simulator's port", 10, lambda: os.path.exists(self.work + "/ports/COM7"))

    def start_service(self):
        log = open(self.work + "/service.out", "a")
        self.service = subprocess.Popen([SERVICE, "-foreground"], stdout=log, stderr=subprocess.STDOUT, env=self.env)
        wait_until("the service's port", 30, self.rc.alive, 0.2)

    def kill_service(self):
        self.service.send_signal(signal.SIGKILL)
        self.service.wait()

    def sim_text(self):
        with open(self.sim_out) as f:
            return f.read()

    def sale_number(self, reference):
        match = self._offer(reference)
        return match.group(1) if match else None

    def _offer(self, reference):
        return re.search(r"sale (\d+): transaction \S+ amount \d+ reference %s\n" % re.escape(reference), self.sim_text())

    def sim_says(self, reference, what):
        """A line of this sale after the pinpad took it (a restarted simulator counts from 1 again)."""
        offer = self._offer(reference)
        if offer is None:
            return False
        rest = self.sim_text()[offer.end():]
        next_offer = re.search(r"sale \d+: transaction ", rest)
        if next_offer:
            rest = rest[:next_offer.start()]
        return re.search(r"sale %s: %s" % (offer.group(1), what), rest) is not None

    def answered_to_pinpad(self, reference):
        return self.sim_says(reference, "(approved|declined)")

    def stop(self):
        stop_processes((self.service, self.sim, self.payment))


def run_step(rig, step, reference):
    """One sale, the service killed at the step; returns a list of failures."""
    delivered = []
    rig.start_sim()

    def poll_once():
        try:
            got = rig.rc.poll()
            if got is not None:
                delivered.append(got)
        except OSError:
            pass

    if step == "after START TRANS":
        rig.sim.send_signal(signal.SIGSTOP)
        rig.rc.start(reference)
        rig.kill_service()
        rig.sim.send_signal(signal.SIGCONT)
    else:
        rig.rc.start(reference)
        marker = {
            "after the pinpad's A": lambda: rig.sale_number(reference) is not None,
            "inside the relay": lambda: rig.sim_says(reference, "connect to"),
            "right after the U frame": lambda: rig.sim_says(reference, "sent \\d+ bytes, host answered"),
            "after U was answered": lambda: rig.answered_to_pinpad(reference),
            "after the poll was answered": lambda: reference in delivered,
        }[step]
        polls = step == "after the poll was answered"
        deadline = time.monotonic() + 60
        while not marker():
            if time.monotonic() > deadline:
                return ["%s: the sale never reached the step" % step]
            if polls:
                poll_once()
            time.sleep(0.02)
        rig.kill_service()

    answered_before = rig.answered_to_pinpad(reference)
    # A result a poll handed out before the kill is one the cash register relies on as well.
    polled_before = reference in delivered
    rig.start_sim()
    rig.start_service()
    failures = []
    state = None
    # The pinpad may send its unanswered U again to the new service; give it time to.
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        poll_once()
        state, _ = rig.rc.recover(reference)
        if state in (3, 4) or (state == RESULT and reference in delivered):
            break
        time.sleep(0.2)
    for _ in range(3):
        poll_once()
    answered = rig.answered_to_pinpad(reference)
    for ask in range(2):
        state, was_delivered = rig.rc.recover(reference)
        if (answered or polled_before) and state != RESULT:
            failures.append("%s: the pinpad got its answer, recovery #%d says %s" % (step, ask + 1, STATES[state]))
        if state == RESULT and not was_delivered and reference in delivered:
            failures.append("%s: a poll had the result, recovery says not delivered" % step)
    if delivered.count(reference) > 1:
        failures.append("%s: POLL handed the result out %d times" % (step, delivered.count(reference)))
    if answered and reference not in delivered:
        failures.append("%s: the result the pinpad was answered for never reached a POLL" % step)
    print("crash %-28s answered to the pinpad: %-3s (before the kill: %-3s) polled before the kill: %-3s "
          "polls: %d  recovery: %s" % (step, "yes" if answered else "no", "yes" if answered_before else "no",
                                       "yes" if polled_before else "no", delivered.count(reference),
                                       STATES[state] if state is not None else "-"))
    return failures


def main():
    steps = ["after START TRANS", "after the pinpad's A", "inside the relay", "right after the U frame",
             "after U was answered", "after the poll was answered"]
    work = tempfile.mkdtemp(prefix="termbridge-crash.")
    rig = Rig(work)
    passed = failed = 0
    try:
        rig.start_sim()
        rig.start_service()
        for number, step in enumerate(steps, 1):
            failures = run_step(rig, step, "CRASH-%d" % number)
            for failure in failures:
                print("FAILED " + failure)
            if failures:
                failed += 1
            else:
                passed += 1
    except Exception as error:  # a rig that broke is a failure, with what it saw
        print("FAILED the rig: %s" % error)
        print(rig.sim_text()[-2000:])
        failed += 1
    finally:
        rig.stop()
    if failed:
        print("scratch directory kept: " + work)
    else:
        subprocess.run(["rm", "-rf", work])
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
