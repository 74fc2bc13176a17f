#!/usr/bin/env python3
"""Checks the contract between the cash register and the host by random play: TermbridgeService,
the pinpad simulator and the payment host on loopback, driven by random STARTs, identical retries,
withdrawals, POLLs from two clients (one at a time and both at once), RECOVERs, SIGKILLs of the
service at random moments and right at pinpad frames, and restarts. The pinpad's line trace says
what really happened; after every step the checker asks RECOVER TRANS and holds the host to:

  result-lost        each result the pinpad had answered is returned by RECOVER for its own
                     reference, with its ticket once that was answered (within the journal's bound)
  poll-twice         POLL hands each result out at most once
  other-reference    no result is reported under another reference, nor one the pinpad never sent
  ran-reported-as-X  no sale the pinpad ran is reported as superseded, expired or unknown
  sold-twice         the pinpad runs a reference at most once, also when a copy of its START
                     arrives late (held by a loopback relay for up to 30 s) or is sent again
  expired-early      no sale expires before the host's expiry has passed on a clock that does not
                     jump, whatever the service's wall clock does (libfaketime steps it both ways)
  bad-start          a START the till did not mean (an amount that is not digits only or above the
                     limit, a type that is not four hex digits) is refused and never sold

    scripts/contract-check.py [--seed N] [--cycles N] [--seconds S] [--skip OPS] [--keep-going] [BUILD_DIR]

BUILD_DIR defaults to build-test. --cycles ends the run after that many kills, --seconds after that
time, whichever comes first. --skip leaves operations out (retry, withdraw, poll2, kill, frame-kill,
line-faults, late-start, clock-step, bad-start); clock steps need libfaketime. A violation prints the seed, the step and the history before it; --keep-going counts
on. Exit code 0 no violation, 1 violations, 2 the rig broke."""

import argparse
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from rig_common import (HELLO, POLL, RECOVER, RESULT, START, STATES, Client, prepare_work, start_payment_host,
                        stop_processes, wait_until)

BLOCK = 360
REFERENCE_AT = 114
SIGNATURE = b"13993"
DLE, STX, ETX = 0x10, 0x02, 0x03
OPERATIONS = ["start", "retry", "withdraw", "poll", "poll2", "recover", "wait", "kill", "frame-kill", "line-faults",
              "late-start", "clock-step", "bad-start"]
FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
EXPIRY = 15 * 60                 # the host's default TRANSACTION_EXPIRY, in seconds
LATE_DELAYS = [0, 0.5, 2, 5, 12, 20, 30]
CLOCK_STEPS = ["+600", "-3600", "+1000", "+86400", "+0"]
# Type and amount fields a till never means: what the host must refuse.
BAD_STARTS = [(b"8810", b"999999999999"), (b"8810", b"-00000001250"), (b"8810", b"12.50"), (b"8810", b"1 250"),
              (b"8810", b""), (b"88 1", b"000000001250"), (b"ZZZZ", b"000000001250")]


class RigBroke(Exception):
    pass


class Stop(Exception):
    """The first violation ends the run (without --keep-going)."""


def text_field(data):
    return data.split(b"\0")[0].decode("latin-1")


def reference_of(block):
    return text_field(block[REFERENCE_AT:])


def start_payload(reference, amount):
    return b"8810" + ("%012d" % amount).encode() + b"\0" * 64 + reference.encode().ljust(64, b"\0")


def frame(code, payload):
    return struct.pack(">I", len(payload) + 1) + bytes([code]) + payload


class LateRelay:
    """A loopback relay between a till and the host that holds the till's bytes for a while, as a
    stalled link or a proxy would, and then hands them to whichever service runs: the request
    arrives late, also after a restart. Its reply goes nowhere: the till gave up on it long ago."""

    def __init__(self, port):
        self.port = port

    def send_late(self, data, delay):
        listener = socket.create_server(("127.0.0.1", 0))
        till = socket.create_connection(listener.getsockname())
        inner, _ = listener.accept()
        listener.close()
        till.sendall(data)
        threading.Thread(target=self._pass_on, args=(till, inner, len(data), delay), daemon=True).start()

    def _pass_on(self, till, inner, size, delay):
        try:
            held = b""
            while len(held) < size:
                held += inner.recv(size - len(held))
            time.sleep(delay)
            upstream = socket.create_connection(("127.0.0.1", self.port), timeout=60)
            upstream.sendall(held)
            upstream.recv(4096)
            upstream.close()
        except OSError:
            pass  # the host was killed meanwhile: the late copy is lost with it
        finally:
            till.close()
            inner.close()


def poll_block(reply):
    """The block a POLL reply hands out, or None for a wait text."""
    return reply[2:] if reply.startswith(b"OK") and len(reply) == 2 + BLOCK else None


def describe(block):
    """Amount and response code of a result block, for a violation's report."""
    if block is None:
        return "no result"
    return "amount %d, response %r" % (struct.unpack("<i", block[12:16])[0], text_field(block[18:21]))


def parse_recover(reply):
    state, count, delivered = struct.unpack("<iii", reply[:12])
    block = ticket = None
    if state == RESULT:
        block = reply[12:12 + BLOCK]
        size = struct.unpack("<i", reply[12 + BLOCK:16 + BLOCK])[0]
        ticket = reply[16 + BLOCK:16 + BLOCK + size]
    return state, count, delivered, block, ticket


def decode_frame(data):
    """The packet's letter and payload (CRC dropped) of the frame in data, or None."""
    start = data.find(bytes([DLE, STX]))
    if start < 0:
        return None
    packet = bytearray()
    i = start + 2
    while i + 1 < len(data):
        if data[i] == DLE:
            if data[i + 1] == ETX:
                return (chr(packet[0]), bytes(packet[1:-2])) if len(packet) >= 3 else None
            packet.append(DLE)
            i += 2
        else:
            packet.append(data[i])
            i += 1
    return None


class PinpadSale:
    """One sale as the pinpad ran it, from the host's A reply that carried it."""

    def __init__(self, block):
        self.reference = reference_of(block)
        self.amount = struct.unpack("<i", block[12:16])[0]
        self.result = None          # the U block it sent
        self.result_sends = 0       # U frames, more than one when it sent the result again
        self.result_answered = False
        self.ticket = None          # the records of its I request
        self.ticket_answered = False


class PinpadTrace:
    """Follows the simulator's --trace file: what the pinpad sent and which replies it took."""

    def __init__(self):
        self.path = None
        self.offset = 0
        self.partial = b""
        self.request = None         # (letter, payload) of the request in flight
        self.reply = None           # a host frame not acknowledged yet
        self.sale = None            # the sale the pinpad runs now
        self.sales = {}             # reference -> [PinpadSale]
        self.events = []            # ("request" | "ack" | "reply", letter)
        self.creations = 0          # requests that may add a transaction to the journal (U, I)

    def follow(self, path):
        """A new simulator writes a new file; the sale the old one ran ends with it."""
        self.path, self.offset, self.partial = path, 0, b""
        self.request = self.reply = self.sale = None

    def read(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return
        self.offset += len(data)
        lines = (self.partial + data).split(b"\n")
        self.partial = lines.pop()
        for line in lines:
            self._line(line.decode())

    def _line(self, line):
        side, _, rest = line.partition(": ")
        words = rest.split()
        if words in (["ACK"], ["NAK"], ["EOT"]):
            if side == "host" and words == ["ACK"] and self.request:
                self.events.append(("ack", self.request[0]))
            elif side == "pinpad" and words == ["ACK"] and self.reply and self.request \
                    and self.reply[0] == self.request[0]:
                self._answered(self.request, self.reply[1])
                self.reply = None
            elif side == "pinpad":
                self.reply = None
            return
        frame = decode_frame(bytes(int(w, 16) for w in words))
        if frame is None:
            return
        if side == "pinpad":
            self.request, self.reply = frame, None
            self.events.append(("request", frame[0]))
            if frame[0] == "U" and self.sale is not None:
                self.sale.result = frame[1]
                self.sale.result_sends += 1
            if frame[0] in "UI":
                self.creations += 1
        else:
            self.reply = frame

    def _answered(self, request, reply):
        letter, payload = request
        self.events.append(("reply", letter))
        if letter == "A" and len(reply) >= BLOCK and reply.startswith(SIGNATURE):
            self.sale = PinpadSale(reply[:BLOCK])
            self.sales.setdefault(self.sale.reference, []).append(self.sale)
        elif letter == "U" and self.sale is not None:
            self.sale.result_answered = True
        elif letter == "I" and self.sale is not None and len(payload) >= 4:
            size = struct.unpack("<i", payload[:4])[0]
            self.sale.ticket = payload[4:4 + max(size, 0)]
            self.sale.ticket_answered = True

    def runs(self, reference):
        return self.sales.get(reference, [])

    def busy(self):
        """A sale taken and its ticket not yet answered."""
        return self.sale is not None and not self.sale.ticket_answered


class Rig:
    def __init__(self, build, work, journal_size, seed, line_faults, clock_steps):
        self.build, self.work, self.seed, self.line_faults = build, work, seed, line_faults
        self.rc_port, self.env = prepare_work(work, "JOURNAL_TRANSACTIONS=%d\n" % journal_size)
        # The service alone runs on a wall clock the checker steps; its steady clock is the machine's.
        self.service_env = dict(self.env)
        if clock_steps:
            self.step_clock("+0")
            self.service_env.update(LD_PRELOAD=FAKETIME, FAKETIME_TIMESTAMP_FILE=work + "/faketime",
                                    FAKETIME_CACHE_DURATION="1", FAKETIME_DONT_FAKE_MONOTONIC="1",
                                    ASAN_OPTIONS=self.env["ASAN_OPTIONS"] + ":verify_asan_link_order=0")
        self.payment, self.payment_port = start_payment_host(
            self.program("tools/payment_host/termbridge-payment-host"), self.env, RigBroke)
        self.trace = PinpadTrace()
        self.sims = 0
        self.sim = None
        self.service = None

    def program(self, path):
        return os.path.join(self.build, path)

    def start_sim(self):
        if self.sim is not None and self.sim.poll() is None:
            return False
        self.sims += 1
        trace = "%s/trace-%d" % (self.work, self.sims)
        command = [self.program("tools/pinpad_sim/termbridge-pinpad-sim"), "--com", "7", "--host", "127.0.0.1",
                   "--port", self.payment_port, "--forever", "--poll-ms", "50", "--reply-timeout-ms", "20000",
                   "--trace", trace]
        if self.line_faults:
            # Resends on the line: request numbers past the start-up announcements. Drawn apart
            # from the operations, so that a simulator started by chance leaves their order alone.
            rng = random.Random("%d-%d" % (self.seed, self.sims))
            for option in ("--bad-lrc", "--bad-crc", "--nak-reply"):
                numbers = sorted(rng.sample(range(6, 3000), 6))
                command += [option, ",".join(map(str, numbers))]
        if os.path.exists(self.work + "/ports/COM7"):
            os.remove(self.work + "/ports/COM7")
        log = open("%s/sim-%d.out" % (self.work, self.sims), "w")
        self.sim = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=self.env)
        self.trace.follow(trace)
        wait_until("the simulator's port", 10, lambda: os.path.exists(self.work + "/ports/COM7"), 0.05, RigBroke)
        return True

    def start_service(self):
        log = open(self.work + "/service.out", "a")
        self.service = subprocess.Popen([self.program("service/TermbridgeService"), "-foreground"], stdout=log,
                                        stderr=subprocess.STDOUT, env=self.service_env)
        probe = Client(self.rc_port)

        def alive():
            if self.service.poll() is not None:
                raise RigBroke("the service ended with %s" % self.service.returncode)
            try:
                return probe.ask(HELLO).startswith(b"OK SERVER")
            except OSError:
                return False
            finally:
                probe.close()
        wait_until("the service's port", 30, alive, 0.05, RigBroke)

    def step_clock(self, offset):
        """The service's wall clock from now on: the real one plus offset (seconds, signed)."""
        with open(self.work + "/faketime.new", "w") as f:
            f.write(offset + "\n")
        os.replace(self.work + "/faketime.new", self.work + "/faketime")

    def kill_service(self):
        self.service.send_signal(signal.SIGKILL)
        self.service.wait()

    def pause_sim(self, paused):
        """Freezes the pinpad (and waits until it is frozen, so it writes nothing more) or thaws it."""
        self.sim.send_signal(signal.SIGSTOP if paused else signal.SIGCONT)
        if paused:
            wait_until("the simulator to stop", 5, self.sim_stopped, 0.001, RigBroke)

    def sim_stopped(self):
        with open("/proc/%d/stat" % self.sim.pid) as f:
            return f.read().rpartition(")")[2].split()[0] in ("T", "t")

    def stop(self):
        stop_processes((self.service, self.sim, self.payment))


class Checker:
    def __init__(self, rig, rng, args):
        self.rig, self.rng, self.args = rig, rng, args
        self.trace = rig.trace
        self.till_a, self.till_b, self.asker = (Client(rig.rc_port) for _ in range(3))
        self.references = []         # every reference started, oldest first
        self.started_at = {}         # reference -> journal creations counted after its first START
        self.creations_sent = 0      # STARTs of an amount other than 0
        self.current = None          # (reference, amount) of the sale the cash register started last
        self.delivered = {}          # reference -> POLL deliveries
        self.history = []
        self.step = 0
        self.operations = 0
        self.kills = 0
        self.violations = {}         # kind -> count
        self.seen = set()            # (kind, reference) reported already
        self.after_restart = False
        self.states = {}             # reference -> the state RECOVER gave last
        self.notes = {"starts": 0, "polls delivered": 0, "sales the pinpad ran": 0, "results": 0,
                      "results sent again": 0, "late starts": 0, "clock steps": 0, "bad starts": 0,
                      "starts limited": 0}
        self.relay = LateRelay(rig.rc_port)
        self.sent_at = {}            # reference -> when its first START went out (checker's monotonic clock)
        self.kills_at = {}           # reference -> kills before its first START
        self.bad = []                # references of STARTs the till did not mean
        self.last_late = None        # when the last START was handed to the relay
        self.late_due = {}           # reference -> when the relay hands its START on

    # ---- bookkeeping

    def say(self, text):
        self.history.append("step %d: %s" % (self.step, text))
        del self.history[:-60]
        if self.args.verbose:
            print(self.history[-1])

    def creations(self):
        return self.creations_sent + self.trace.creations

    def in_bound(self, reference):
        """Fewer transactions were added after it than the journal keeps (counted generously)."""
        return self.creations() - self.started_at[reference] < self.args.journal_size

    def violate(self, kind, reference, detail):
        if (kind, reference) in self.seen:
            return
        self.seen.add((kind, reference))
        self.violations[kind] = self.violations.get(kind, 0) + 1
        print("VIOLATION %s: %s (seed %d, step %d)" % (kind, detail, self.args.seed, self.step))
        if len(self.seen) <= self.args.histories:
            print("  history:\n    " + "\n    ".join(self.history))
        sys.stdout.flush()
        if not self.args.keep_going:
            raise Stop()

    # ---- the invariants

    def check_poll(self, till, block):
        reference = reference_of(block)
        self.trace.read()
        runs = self.trace.runs(reference)
        self.delivered[reference] = self.delivered.get(reference, 0) + 1
        self.notes["polls delivered"] += 1
        self.say("POLL %s got %s (delivery %d)" % (till, reference, self.delivered[reference]))
        if not any(run.result == block for run in runs):
            self.violate("other-reference", reference, "POLL %s handed out a result for %s the pinpad never sent (%s)"
                         % (till, reference, describe(block)))
        if self.delivered[reference] > sum(1 for run in runs if run.result is not None):
            self.violate("poll-twice", reference, "POLL handed out the result of %s %d times, the pinpad ran it %d"
                         % (reference, self.delivered[reference], len(runs)))

    def check(self, references):
        self.trace.read()
        for reference in self.bad:
            if self.trace.runs(reference):
                self.violate("bad-start", reference, "the pinpad ran %s, a START the till did not mean" % reference)
        for reference in references:
            if reference in self.started_at and self.in_bound(reference):
                self.check_reference(reference)

    def check_reference(self, reference):
        # What the pinpad had done before the request, which the answer must know of.
        runs = self.trace.runs(reference)
        answered = [run for run in runs if run.result_answered]
        tickets = [(run.result, run.ticket) for run in runs if run.ticket_answered]
        state, count, delivered, block, ticket = parse_recover(self.ask(self.asker, RECOVER,
                                                                        reference.encode().ljust(64, b"\0")))
        self.states[reference] = state
        what = "RECOVER %s says %s (count %d, delivered %d)" % (reference, STATES[state] if 0 <= state < len(STATES) else state,
                                                                count, delivered)
        if len(runs) > 1:
            self.violate("sold-twice", reference, what + ", and the pinpad ran it %d times" % len(runs))
        if state == 4 and self.kills_at.get(reference) == self.kills \
                and time.monotonic() - self.sent_at[reference] < EXPIRY - 60:
            self.violate("expired-early", reference, what + " %.0f s after its first START, no restart since"
                         % (time.monotonic() - self.sent_at[reference]))
        if runs and state in (0, 3, 4):
            self.violate("ran-reported-as-" + STATES[state], reference, what + ", but the pinpad ran the sale")
        elif answered and state != RESULT:
            self.violate("result-lost", reference, what + ", but the pinpad had its result answered")
        if state != RESULT:
            return
        # The pinpad may have sent the result while the request was on its way: its trace has
        # every frame before the host can see it, so read on before asking where the block came from.
        self.trace.read()
        runs = self.trace.runs(reference)
        matching = [run for run in runs if run.result == block]
        sale_tickets = [sent for result, sent in tickets if result == block]
        if reference_of(block) != reference or not matching:
            self.violate("other-reference", reference, what + " with a result for %r the pinpad did not send for it"
                         " (%s; the pinpad sent %s)" % (reference_of(block), describe(block),
                                                        ", ".join(describe(run.result) for run in runs) or "none"))
        elif sale_tickets and all(sent != ticket for sent in sale_tickets):
            self.violate("result-lost", reference, what + " with a ticket of %d bytes, not the sale's ticket"
                         % len(ticket))

    # ---- operations

    def ask(self, till, code, payload=b""):
        try:
            return till.ask(code, payload)
        except OSError as error:
            raise RigBroke("the service did not answer: %s" % error)

    def new_reference(self):
        return "CC-%d-%d" % (self.args.seed, len(self.references) + 1)

    def send_start(self, reference, amount, till, lose_reply=False):
        if amount != 0:
            self.creations_sent += 1
            self.sent_at.setdefault(reference, time.monotonic())
            self.kills_at.setdefault(reference, self.kills)
        self.notes["starts"] += 1
        till.send(START, start_payload(reference, amount))
        if lose_reply:
            till.close()
            return "(reply not read)"
        answer = till.receive().decode("latin-1")
        if answer.startswith("ERROR - TOO MANY TRANSACTIONS ON THIS CONNECTION"):
            # A till starts one sale and waits for it; this one plays many: a fresh connection.
            self.notes["starts limited"] += 1
            till.close()
            till.send(START, start_payload(reference, amount))
            answer = till.receive().decode("latin-1")
        return answer

    def op_start(self):
        reference = self.new_reference()
        amount = self.rng.randint(1, 99999)
        self.references.append(reference)
        self.current = (reference, amount)
        lose = self.rng.random() < 0.2
        answer = self.send_start(reference, amount, self.till_a, lose)
        self.started_at[reference] = self.creations()
        self.say("START %s amount %d: %s" % (reference, amount, answer))
        return [reference]

    def op_retry(self):
        """The identical START again, as after a lost reply, while the pinpad has no result for it."""
        if self.current is None:
            return []
        reference, amount = self.current
        self.rig.pause_sim(True)
        try:
            self.trace.read()
            if any(run.result is not None for run in self.trace.runs(reference)):
                self.say("retry of %s skipped: the pinpad has its result" % reference)
                return []
            answer = self.send_start(reference, amount, self.till_a)
        finally:
            self.rig.pause_sim(False)
        self.say("START %s amount %d again (identical retry): %s" % (reference, amount, answer))
        return [reference]

    def op_withdraw(self):
        if self.current is None:
            return []
        reference = self.current[0]
        answer = self.send_start(reference, 0, self.till_a)
        self.say("START %s amount 0 (withdrawal): %s" % (reference, answer))
        return [reference]

    def op_late_start(self):
        """A START held on the network: the till gives up on its reply, RECOVER answers, the till
        follows the rule (the identical START on state 0), and the first copy arrives later."""
        reference = self.new_reference()
        amount = self.rng.randint(1, 99999)
        delay = self.rng.choice(LATE_DELAYS)
        self.references.append(reference)
        self.current = (reference, amount)
        self.creations_sent += 2
        self.sent_at.setdefault(reference, time.monotonic())
        self.kills_at.setdefault(reference, self.kills)
        self.relay.send_late(frame(START, start_payload(reference, amount)), delay)
        self.started_at[reference] = self.creations()
        self.notes["late starts"] += 1
        self.last_late = time.monotonic()
        self.late_due[reference] = self.last_late + delay
        time.sleep(self.rng.choice([0, 0.05, 0.3]))
        state = parse_recover(self.ask(self.asker, RECOVER, reference.encode().ljust(64, b"\0")))[0]
        answer = self.send_start(reference, amount, self.till_a) if state == 0 else "(not sent: RECOVER said %s)" \
            % STATES[state]
        self.say("START %s amount %d held %.1f s by the relay; RECOVER %s; the identical START: %s"
                 % (reference, amount, delay, STATES[state], answer))
        return [reference]

    def op_clock_step(self):
        offset = self.rng.choice(CLOCK_STEPS)
        self.rig.step_clock(offset)
        self.notes["clock steps"] += 1
        self.say("the service's wall clock set to real %s s" % offset)
        return []

    def op_bad_start(self):
        kind, amount = self.rng.choice(BAD_STARTS)
        reference = "BAD-%d-%d" % (self.args.seed, len(self.bad) + 1)
        payload = kind + amount.ljust(12, b"\0") + b"\0" * 64 + reference.encode().ljust(64, b"\0")
        answer = self.ask(self.till_a, START, payload).decode("latin-1")
        self.bad.append(reference)
        self.notes["bad starts"] += 1
        self.say("START %s type %r amount %r: %s" % (reference, kind, amount, answer))
        if not answer.startswith("ERROR"):
            self.violate("bad-start", reference, "START type %r amount %r answered %r" % (kind, amount, answer))
        return []

    def op_poll(self):
        till, name = (self.till_a, "A") if self.rng.random() < 0.5 else (self.till_b, "B")
        block = poll_block(self.ask(till, POLL))
        if block is None:
            self.say("POLL %s: wait text" % name)
            return []
        self.check_poll(name, block)
        return [reference_of(block)]

    def op_poll2(self):
        """Both tills poll at once: both requests are out before either reply is read."""
        self.till_a.send(POLL)
        self.till_b.send(POLL)
        touched = []
        for till, name in ((self.till_a, "A"), (self.till_b, "B")):
            block = poll_block(self.ask_reply(till))
            if block is None:
                self.say("POLL %s (both at once): wait text" % name)
            else:
                self.check_poll(name, block)
                touched.append(reference_of(block))
        return touched

    def ask_reply(self, till):
        try:
            return till.receive()
        except OSError as error:
            raise RigBroke("the service did not answer: %s" % error)

    def op_recover(self):
        if not self.references:
            return []
        reference = self.rng.choice(self.references[-8:])
        self.say("RECOVER %s" % reference)
        return [reference]

    def op_wait(self):
        seconds = self.rng.choice([0.05, 0.2, 0.5, 1.0, 2.0])
        time.sleep(seconds)
        self.say("waited %.2f s" % seconds)
        return []

    def op_kill(self):
        """SIGKILL now, or with a START or POLL on its way."""
        mode = self.rng.choice(["now", "now", "start in flight", "poll in flight"])
        if mode == "start in flight":
            reference = self.new_reference()
            self.references.append(reference)
            self.current = (reference, self.rng.randint(1, 99999))
            self.creations_sent += 1
            self.notes["starts"] += 1
            self.sent_at.setdefault(reference, time.monotonic())
            self.kills_at.setdefault(reference, self.kills)
            self.till_a.send(START, start_payload(*self.current))
            self.started_at[reference] = self.creations()
        elif mode == "poll in flight":
            self.till_b.send(POLL)
        self.restart("kill (%s)" % mode)
        return [self.current[0]] if self.current else []

    def op_frame_kill(self):
        """SIGKILL at a pinpad request: after its frame, after the host's ACK, or after the reply."""
        letter = self.rng.choice("UUUUIIAACEFDMN")
        moment = self.rng.choice(["request", "ack", "ack", "reply"])
        delay = self.rng.uniform(0, 0.15) if moment == "request" else 0
        hit = self.wait_for_event(letter, moment, 4)
        if hit:
            time.sleep(delay)
        self.restart("kill at %s's %s" % (letter, moment) + ("" if hit else " (not seen in 4 s, killed anyway)"))
        return [self.current[0]] if self.current else []

    def wait_for_event(self, letter, moment, seconds):
        """Waits for the next request of that letter to reach the moment; False when it did not in time."""
        mark = len(self.trace.events)
        requested = False
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.trace.read()
            for kind, seen in self.trace.events[mark:]:
                if seen == letter and (kind == "request" or requested):
                    requested = True
                    if kind == moment:
                        return True
            mark = len(self.trace.events)
            time.sleep(0.001)
        return False

    def restart(self, what):
        self.rig.kill_service()
        self.kills += 1
        for till in (self.till_a, self.till_b, self.asker):
            till.close()
        pause = self.rng.choice([0, 0, 0.1, 0.5])
        time.sleep(pause)
        if self.rig.start_sim():
            self.say("the simulator had ended; a new one started")
        self.rig.start_service()
        self.say("%s, restarted after %.1f s" % (what, pause))
        self.after_restart = True

    # ---- the run

    def run(self, deadline):
        weights = {"start": 12, "retry": 6, "withdraw": 3, "poll": 16, "poll2": 5, "recover": 6, "wait": 14,
                   "kill": 3, "frame-kill": 5, "late-start": 4, "clock-step": 2, "bad-start": 2}
        for skipped in self.args.skip:
            weights.pop(skipped, None)
        names = list(weights)
        chances = [weights[n] for n in names]
        report = time.monotonic() + 600
        while time.monotonic() < deadline and self.kills < self.args.cycles:
            if time.monotonic() > report:
                report += 600
                print("progress: %d operations, %d crash cycles, %d violations"
                      % (self.operations, self.kills, sum(self.violations.values())))
                sys.stdout.flush()
            self.step += 1
            self.after_restart = False
            if self.rig.start_sim():
                self.say("the simulator had ended; a new one started")
            name = self.rng.choices(names, chances)[0]
            touched = getattr(self, "op_" + name.replace("-", "_"))()
            self.operations += 1
            # After a restart everything the journal still holds is checked, else the recent sales.
            recent = list(self.references if self.after_restart else self.references[-4:])
            # A late START is checked again once the relay has handed it on.
            now = time.monotonic()
            for reference, due in list(self.late_due.items()):
                if due + 1 < now:
                    recent.append(reference)
                    del self.late_due[reference]
            self.check(dict.fromkeys(touched + recent))
        self.drain()

    def drain(self):
        """Lets the pinpad finish its sale, collects what is left and checks every reference."""
        self.step += 1
        if self.last_late is not None:
            # Every copy the relay holds has arrived before the end is checked.
            time.sleep(max(0.0, self.last_late + max(LATE_DELAYS) + 1 - time.monotonic()))
        if self.current is not None:
            # Nothing new for the pinpad, so that it comes to rest.
            self.send_start(self.current[0], 0, self.till_a)
        self.say("end: withdrawn what waits, the pinpad finishes, the tills poll")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            self.trace.read()
            if not self.trace.busy():
                break
            time.sleep(0.1)
        for _ in range(3):
            self.op_poll()
        self.check(self.references)
        # Not a violation, but a till told "taken" waits for a result that never comes.
        self.notes["left taken"] = sum(1 for reference in self.references if self.in_bound(reference)
                                       and self.states.get(reference) == 2)

    def tally(self):
        for sales in self.trace.sales.values():
            self.notes["sales the pinpad ran"] += len(sales)
            self.notes["results"] += sum(1 for s in sales if s.result_answered)
            self.notes["results sent again"] += sum(1 for s in sales if s.result_sends > 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build-test")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--cycles", type=int, default=10 ** 9, help="end after this many kills")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--skip", default="", help="operations left out: " + ", ".join(OPERATIONS[1:]))
    parser.add_argument("--journal-size", type=int, default=64, help="JOURNAL_TRANSACTIONS of the host")
    parser.add_argument("--keep-going", action="store_true", help="count violations instead of stopping")
    parser.add_argument("--histories", type=int, default=5, help="violations printed with their history")
    parser.add_argument("--verbose", action="store_true", help="print every step")
    args = parser.parse_args()
    args.skip = [s for s in args.skip.split(",") if s]
    if "clock-step" not in args.skip and not os.path.exists(FAKETIME):
        print("contract check: %s missing (scripts/install-deps.sh installs it), no clock steps" % FAKETIME)
        args.skip.append("clock-step")
    for skipped in args.skip:
        if skipped not in OPERATIONS:
            parser.error("unknown operation %s" % skipped)
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1, 10 ** 6)
    print("contract check: seed %d%s" % (args.seed, ", without " + ",".join(args.skip) if args.skip else ""))
    sys.stdout.flush()

    # A TERM ends the run like a Ctrl-C: the service, the simulator and the payment host go too.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="termbridge-contract.")
    rig = Rig(os.path.abspath(args.build), work, args.journal_size, args.seed, "line-faults" not in args.skip,
              "clock-step" not in args.skip)
    checker = Checker(rig, rng, args)
    began = time.monotonic()
    broke = None
    try:
        rig.start_sim()
        rig.start_service()
        checker.run(began + args.seconds)
    except Stop:
        pass
    except (RigBroke, OSError) as error:
        broke = str(error)
    finally:
        rig.stop()
    checker.tally()
    found = sum(checker.violations.values())
    print("contract check: seed %d, %d operations, %d crash cycles, %.0f s, %s" % (
        args.seed, checker.operations, checker.kills, time.monotonic() - began,
        ", ".join("%s %d" % item for item in sorted(checker.notes.items()))))
    print("violations: %d%s" % (found, "".join("\n  %s: %d" % item for item in sorted(checker.violations.items()))))
    if broke is not None:
        print("the rig broke at step %d: %s\n  history:\n    %s" % (checker.step, broke,
                                                                    "\n    ".join(checker.history[-20:])))
    if broke is not None or found:
        print("scratch directory kept: " + work)
    else:
        subprocess.run(["rm", "-rf", work])
    return 2 if broke is not None else 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
