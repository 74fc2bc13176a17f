#!/usr/bin/env python3
"""A cash-register client for the host's remote-control port, standard library only.

Runs a sale, prints the result block's fields and the ticket, then changes one setting
(LOGGING_LEVEL) and puts it back, with the pinpad link stopped meanwhile.

    ecr_client.py [--host HOST] [--port PORT] [--amount 1250] [--reference REF] [--no-config]
                  [--tls-ca FILE [--tls-cert FILE --tls-key FILE]]

The port defaults to TERMBRIDGE_RC_PORT, else 20268; with --tls-ca it is the host's TLS port,
20269. Exit code 9: the host refused this client's certificate, or a message for the client's
role. Written from docs/protocol.md.
"""

import argparse
import os
import socket
import ssl
import struct
import sys
import time

HELLO, START_TRANS, POLL, QUERY, STOP_LINK, START_LINK, TICKET, CONFIG = 1, 2, 3, 4, 5, 6, 8, 9
ENCODING = "cp1252"
CONFIG_SIZE = 476
LOGGING_LEVEL_OFFSET = 339
# The whole reply to a message outside the client's role, whatever the message.
NOT_ALLOWED = b"ERROR - NOT ALLOWED FOR THIS CLIENT, REQUEST REFUSED"


class NotAllowed(Exception):
    """The host refused: this client's certificate, or the message for its role."""


class Host:
    def __init__(self, host, port, timeout=10.0, tls=None):
        """tls: an ssl.SSLContext for the host's TLS port, or None."""
        self.sock = socket.create_connection((host, port), timeout=timeout)
        if tls is not None:
            try:
                self.sock = tls.wrap_socket(self.sock, server_hostname=host)
            except ssl.SSLError as error:
                self.sock.close()
                raise NotAllowed("TLS handshake refused: %s" % error.reason) from error

    def close(self):
        self.sock.close()

    def _read(self, n):
        data = b""
        while len(data) < n:
            try:
                piece = self.sock.recv(n - len(data))
            except ssl.SSLError as error:  # with TLS 1.3 the host's refusal comes after the handshake
                if "ALERT" not in (error.reason or ""):
                    raise
                raise NotAllowed("TLS refused: %s" % error.reason) from error
            if not piece:
                raise ConnectionError("the host closed the connection")
            data += piece
        return data

    def exchange(self, code, payload=b""):
        """One request, its reply's payload."""
        try:
            self.sock.sendall(struct.pack(">IB", len(payload) + 1, code) + payload)
        except (ssl.SSLError, OSError):
            if isinstance(self.sock, ssl.SSLSocket):
                self._read(1)  # with TLS 1.3 the host's refusal waits behind the failed send
            raise
        (length,) = struct.unpack(">I", self._read(4))
        reply = self._read(length)
        if reply[0] != code:
            raise ValueError("reply code %d to request %d" % (reply[0], code))
        if reply[1:] == NOT_ALLOWED:
            raise NotAllowed("message %d not allowed for this client" % code)
        return reply[1:]

    def hello(self):
        return self.exchange(HELLO).decode(ENCODING)

    def start(self, type_code, amount, reference="", gsm=""):
        payload = b"%04X%012d" % (type_code, amount)  # digits only: the host refuses a sign
        payload += gsm.encode(ENCODING)[:63].ljust(64, b"\0")
        payload += reference.encode(ENCODING)[:63].ljust(64, b"\0")
        return self.exchange(START_TRANS, payload).decode(ENCODING)

    def poll(self):
        """The 360-byte result block, or None while there is none."""
        reply = self.exchange(POLL)
        if len(reply) == 362 and reply[:2] == b"OK":
            return reply[2:]
        return None

    def query(self):
        return struct.unpack("<iii", self.exchange(QUERY))

    def status_byte(self, code):
        return self.exchange(code)[0]

    def last_ticket(self):
        reply = self.exchange(TICKET)
        (size,) = struct.unpack_from("<i", reply, 0)
        return reply[4:4 + size]

    def get_config(self):
        reply = self.exchange(CONFIG, b"\x00")
        if reply[0] != 0:
            raise RuntimeError("the host could not read its configuration (status 0x%02X)" % reply[0])
        return bytearray(reply[1:1 + CONFIG_SIZE])

    def set_config(self, block):
        return self.exchange(CONFIG, b"\x01" + bytes(block))[0]


def text_field(data, offset, size):
    return data[offset:offset + size].split(b"\0", 1)[0].decode(ENCODING)


def ticket_lines(records):
    """The text lines of a ticket record stream; big lines get a '** ' mark."""
    lines, big, pos = [], False, 0
    while pos + 2 <= len(records):
        tag, n = records[pos], records[pos + 1]
        content = records[pos + 2:pos + 2 + n]
        if len(content) < n:
            break  # cut record
        pos += 2 + n
        if tag in (1, 2):
            text = content.split(b"\0", 1)[0].decode(ENCODING).rstrip("\r\n")
            lines.append(("** " if big else "") + text)
        elif tag == 3:
            big = any(factor > 1 for factor in content[:2])
    return lines


def wait_for_link(host, wanted, seconds=20):
    end = time.monotonic() + seconds
    while host.query()[0] != wanted:
        if time.monotonic() > end:
            raise TimeoutError("the pinpad link did not become %d" % wanted)
        time.sleep(0.2)


def new_ticket(host, before, seconds=5):
    """The ticket of the transaction that just ended: the pinpad sends it after the result."""
    end = time.monotonic() + seconds
    records = host.last_ticket()
    while records == before and time.monotonic() < end:
        time.sleep(0.2)
        records = host.last_ticket()
    return records


def sale(host, amount, reference, wait_seconds):
    before = host.last_ticket()
    print("start:", host.start(0x8810, amount, reference))
    end = time.monotonic() + wait_seconds
    block = host.poll()
    while block is None:
        if time.monotonic() > end:
            print("no result within %d s" % wait_seconds)
            return False
        time.sleep(0.5)
        block = host.poll()
    signature = block[:5].decode("ascii", "replace")
    marker, = struct.unpack_from("<H", block, 6)
    amount_back, = struct.unpack_from("<i", block, 12)
    type_back, = struct.unpack_from("<H", block, 16)
    print("result: signature %s marker %04X amount %d type %04X reference %s outcome %s" % (
        signature, marker, amount_back, type_back, text_field(block, 114, 246), text_field(block, 18, 3)))
    if signature != "13993" or amount_back != amount or text_field(block, 114, 246) != reference:
        print("the result does not belong to this sale")
        return False
    records = new_ticket(host, before)
    print("ticket: %d bytes" % len(records))
    for line in ticket_lines(records):
        print("  " + line)
    return True


def change_logging_level(host):
    """STOP, GET, SET with a new LOGGING_LEVEL, START; then the same back."""
    original = host.get_config()[LOGGING_LEVEL_OFFSET]
    for level in (2, original):
        print("stop link:", host.status_byte(STOP_LINK))
        wait_for_link(host, 0)
        block = host.get_config()
        block[LOGGING_LEVEL_OFFSET] = level
        status = host.set_config(block)
        print("set LOGGING_LEVEL=%d: status %d" % (level, status))
        if status != 0 or host.get_config()[LOGGING_LEVEL_OFFSET] != level:
            return False
        start, end = host.status_byte(START_LINK), time.monotonic() + 20
        while start == 1 and time.monotonic() < end:  # the stop is still finishing
            time.sleep(0.2)
            start = host.status_byte(START_LINK)
        print("start link:", start)
        wait_for_link(host, 1)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int)
    parser.add_argument("--tls-ca", help="TLS: the CA that signs the host's certificate")
    parser.add_argument("--tls-cert", help="TLS: this cash register's certificate")
    parser.add_argument("--tls-key", help="TLS: its key")
    parser.add_argument("--amount", type=int, default=1250)
    parser.add_argument("--reference", default="PY-1")
    parser.add_argument("--wait", type=int, default=60)
    parser.add_argument("--no-config", action="store_true", help="skip the configuration change")
    args = parser.parse_args()

    tls = None
    if args.tls_ca:
        tls = ssl.create_default_context(cafile=args.tls_ca)
        if args.tls_cert:
            tls.load_cert_chain(args.tls_cert, args.tls_key)
    port = args.port or (20269 if tls else int(os.environ.get("TERMBRIDGE_RC_PORT", "20268")))
    try:
        host = Host(args.host, port, tls=tls)
        try:
            print("hello:", host.hello())
            ok = sale(host, args.amount, args.reference, args.wait)
            if ok and not args.no_config:
                ok = change_logging_level(host)
        finally:
            host.close()
    except NotAllowed as refusal:
        print("refused:", refusal)
        return 9
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
