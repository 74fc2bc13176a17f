#!/usr/bin/env python3
"""Sells a day's worth of sales with test card data through the service and the desktop program, at
each log level, and searches everything they left behind for the card data the pinpad simulator
sent: the data directory (log and its rotated files, journal and its copies, configuration), the
tickets and the tools' output, the cash register's replies, what the SMS gateway received and a
core file of each program. Finds nothing, or fails naming the file and what it found.

    card-data-check.py [BUILD_DIR] [--sales N]

Loopback only: the payment host, the SMS gateway and the remote-control port are on 127.0.0.1."""

import argparse
import concurrent.futures
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig_common import (HELLO, POLL, RECOVER, START, Client, prepare_work, start_payment_host,  # noqa: E402
                        stop_processes, wait_until)

# The simulator's test cards (tools/pinpad_sim/test_cards.cpp): the schemes' public test numbers.
PANS = ["4111111111111111", "5555555555554444", "378282246310005", "6011111111111117", "4012888888881881"]
TRACK1_TAIL = "^TEST/CARDHOLDER^251210100000"
TRACK2_TAIL = "=251210100000"


def pin_block(seed):
    return bytes((seed * 37 + i * 29 + 0x5A) & 0xFF for i in range(8))


def needles():
    """Every form in which the card data may stand in a file: text, grouped, as hex of its text,
    packed, and the PIN blocks as bytes and as hex."""
    found = {}
    for index, pan in enumerate(PANS):
        grouped = " ".join(pan[i:i + 4] for i in range(0, len(pan), 4))
        packed = (pan + "D" + TRACK2_TAIL[1:] + ("F" if (len(pan) + len(TRACK2_TAIL)) % 2 else ""))
        block = pin_block(index + 1)
        for name, value in [("PAN", pan), ("grouped PAN", grouped), ("track 1", pan + TRACK1_TAIL),
                            ("track 2", pan + TRACK2_TAIL), ("PAN as hex", pan.encode().hex()),
                            ("PAN as HEX", pan.encode().hex().upper()), ("packed track 2", packed)]:
            found[value.encode()] = "%s %s" % (name, pan)
        found[block] = "PIN block %d (bytes)" % (index + 1)
        found[block.hex().encode()] = found[block.hex().upper().encode()] = "PIN block %d" % (index + 1)
    return found


class Gateway(http.server.BaseHTTPRequestHandler):
    """The SMS gateway: keeps each request line in a file of the searched directory."""
    record = None

    def do_GET(self):
        with open(self.record, "a") as f:
            f.write(self.path + "\n")
        self.send_response(200)
        self.end_headers()

    def log_message(self, *args):
        pass


def start_gateway(record):
    handler = type("RecordingGateway", (Gateway,), {"record": record})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_payload(reference, amount, gsm):
    return b"8810" + ("%012d" % amount).encode() + gsm.encode().ljust(64, b"\0") + reference.encode().ljust(64, b"\0")


class Run:
    """One program at one log level, in a directory of its own."""

    def __init__(self, build, root, program, level, sales):
        self.build, self.program, self.level, self.sales = build, program, level, sales
        self.work = os.path.join(root, "%s-level%d" % (program, level))
        self.searched = os.path.join(self.work, "searched")  # everything the check greps
        self.rc_port, self.env = prepare_work(self.work, "LOG_MAX_SIZE=64K\n")
        os.makedirs(self.searched)
        self.data = os.path.join(self.work, "data")
        name = "termbridge_service.ini" if program == "service" else "termbridge.ini"
        with open(os.path.join(self.data, name), "w") as f:
            f.write('COM_PORT = "7"\r\nPRINTER_TYPE = "4"\r\nLOGGING_LEVEL = "%d"\r\nGSM_USER_NAME = "shop"\r\n'
                    'GSM_PASSWORD = "gateway-secret"\r\n' % level)
        self.gateway = start_gateway(os.path.join(self.searched, "gateway-requests"))
        self.env["TERMBRIDGE_SMS_GATEWAY"] = "http://127.0.0.1:%d" % self.gateway.server_address[1]
        self.env["QT_QPA_PLATFORM"] = "offscreen"
        self.processes = []
        self.times = []

    def bin(self, path):
        return os.path.join(self.build, path)

    def spawn(self, command, output):
        process = subprocess.Popen(command, stdout=open(os.path.join(self.work, output), "w"),
                                   stderr=subprocess.STDOUT, env=self.env, cwd=self.work)
        self.processes.append(process)
        return process

    def start(self):
        payment, port = start_payment_host(self.bin("tools/payment_host/termbridge-payment-host"), self.env)
        self.processes.append(payment)
        self.spawn([self.bin("tools/pinpad_sim/termbridge-pinpad-sim"), "--com", "7", "--host", "127.0.0.1",
                    "--port", port, "--forever", "--poll-ms", "20", "--card-data"], "sim.out")
        wait_until("the simulator's port", 10, lambda: os.path.exists(self.work + "/ports/COM7"), 0.05)
        command = [self.bin("service/TermbridgeService"), "-foreground"] if self.program == "service" else \
            [self.bin("desktop/Termbridge")]
        self.host = self.spawn(["sh", "-c", "ulimit -c unlimited; exec \"$@\"", "host"] + command, "host.out")

        def alive():
            if self.host.poll() is not None:
                raise RuntimeError("the %s ended with %s" % (self.program, self.host.returncode))
            try:
                return Client(self.rc_port).ask(HELLO).startswith(b"OK SERVER")
            except OSError:
                return False
        wait_until("the remote-control port", 60, alive, 0.1)

    def sell(self):
        replies = open(os.path.join(self.searched, "replies"), "ab")
        for number in range(self.sales):
            reference = "DAY-%d-%d" % (self.level, number)
            # A till connects for its sale: one connection may start only a few a minute.
            till = Client(self.rc_port)
            accepted = till.ask(START, start_payload(reference, 100 + number, "+3361234%04d" % number))
            if not accepted.startswith(b"OK"):
                raise RuntimeError("START %s refused: %r" % (reference, accepted))

            def polled():
                reply = till.ask(POLL)
                if reply.startswith(b"OK"):
                    replies.write(reply)
                    return True
                return False
            wait_until("sale %s" % reference, 30, polled, 0.02)
            replies.write(till.ask(RECOVER, reference.encode().ljust(64, b"\0")))
            till.close()
        replies.close()

    def use_tools(self):
        ecr = [self.bin("tools/ecr/termbridge-ecr"), "--port", str(self.rc_port)]
        tickets = os.path.join(self.searched, "ticket")
        for arguments in (["sale", "8810", "250", "TOOL-SALE", "--gsm", "+33600000000", "--interval", "50",
                           "--ticket-text", tickets + ".txt", "--ticket-pdf", tickets + ".pdf"],
                          ["ticket"], ["--json", "recover", "DAY-%d-0" % self.level], ["config", "get"], ["screen"],
                          ["journal", os.path.join(self.data, "termbridge.journal")]):
            with open(os.path.join(self.searched, "ecr-output"), "a") as out:
                subprocess.run(ecr + arguments, stdout=out, stderr=subprocess.STDOUT, env=self.env, timeout=60)
        if self.program == "service":
            with open(os.path.join(self.searched, "check-output"), "w") as out:
                subprocess.run([self.bin("service/TermbridgeService"), "-check"], stdout=out,
                               stderr=subprocess.STDOUT, env=self.env, timeout=60)

    def abort(self):
        """The host aborts as a crash would: it must not leave a core file, and may not allow one."""
        pid = self.host.pid
        with open("/proc/%d/limits" % pid) as f:
            core_limit = [line for line in f if line.startswith("Max core file size")]
        self.host.send_signal(signal.SIGABRT)
        self.host.wait(30)
        self.limit = core_limit[0].split()[4] if core_limit else "?"

    def stop(self):
        stop_processes(self.processes)
        self.gateway.shutdown()

    def search(self, wanted):
        """(file, what) for each needle found in the data directory, the searched files and cores."""
        found = []
        places = [self.data, self.searched] + [os.path.join(self.work, name) for name in os.listdir(self.work)
                                               if name.startswith("core")]
        for place in places:
            files = [place] if os.path.isfile(place) else \
                [os.path.join(d, f) for d, _, names in os.walk(place) for f in names]
            for path in files:
                with open(path, "rb") as f:
                    contents = f.read()
                for needle, what in wanted.items():
                    if needle in contents:
                        found.append((os.path.relpath(path, self.work), what))
        return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build-test")
    parser.add_argument("--sales", type=int, default=30, help="sales per program and level (default 30)")
    parser.add_argument("--programs", default="service,desktop")
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="termbridge-card-data.")
    wanted = needles()
    failures = []

    def check(program, level):
        """One program at one level; its report line and what it found."""
        run = Run(os.path.abspath(args.build), root, program, level, args.sales)
        try:
            for phase in (run.start, run.sell, run.use_tools, run.abort):
                began = time.monotonic()
                phase()
                run.times.append("%s %.1f s" % (phase.__name__, time.monotonic() - began))
        finally:
            run.stop()
        found = ["%s level %d: %s in %s" % (program, level, what, path) for path, what in sorted(set(run.search(wanted)))]
        if run.limit != "0":
            found.append("%s level %d: core files allowed (limit %s)" % (program, level, run.limit))
        return ("card-data-check: %s at level %d: %d sales, core limit %s, %d finds (%s)"
                % (program, level, args.sales, run.limit, len(found), ", ".join(run.times))), found

    try:
        # The runs wait on their links far more than they compute: side by side.
        runs = [(program, level) for program in args.programs.split(",") for level in (0, 1, 2)]
        with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
            for report, found in pool.map(lambda r: check(*r), runs):
                print(report)
                failures += found
    finally:
        if args.keep or failures:
            print("card-data-check: work kept in " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    for failure in failures:
        print("card-data-check: FOUND " + failure)
    print("card-data-check: %s" % ("FAILED" if failures else "nothing found"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
