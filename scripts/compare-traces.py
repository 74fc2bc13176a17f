#!/usr/bin/env python3
"""Compares two pinpad simulator traces (--trace) of the same sales on two hosts.

Five things may differ between hosts and are set aside: how often the pinpad polled while no sale
was waiting (such polls, A answered with zeros, are left out), a run of identical exchanges (it
counts once), a request the pinpad sent again because the host did not answer it at all (a host
still starting, as under a slower service manager), where the host's stop cut the pinpad's last
request (an exchange at the end still waiting for its reply), and the relay's connection handle,
which is the host system's socket handle (the C reply hands it out, D, E and F requests carry it
back); a masked frame is shown as its packet with the handle as "hh" and no checksums.
Usage: compare-traces.py REFERENCE OTHER   (exit 0 same, 1 different, the difference on stdout)
"""
import difflib
import sys

DLE, STX, ETX = 0x10, 0x02, 0x03
HANDLE_BY_SIDE = {"host": b"C", "pinpad": b"DEF"}


def packet_of(frame):
    """The packet inside a DLE STX ... DLE ETX LRC frame, or None."""
    if len(frame) < 5 or frame[:2] != bytes([DLE, STX]) or frame[-3:-1] != bytes([DLE, ETX]):
        return None
    body, packet, i = frame[2:-3], bytearray(), 0
    while i < len(body):
        packet.append(body[i])
        i += 2 if body[i] == DLE and i + 1 < len(body) and body[i + 1] == DLE else 1
    return bytes(packet)


def masked(line):
    side, _, rest = line.partition(": ")
    if side not in HANDLE_BY_SIDE or rest in ("ACK", "NAK", "EOT"):
        return line
    packet = packet_of(bytes.fromhex(rest))
    if packet is None or len(packet) < 7 or packet[0:1] not in [bytes([c]) for c in HANDLE_BY_SIDE[side]]:
        return line
    body = packet[5:-2]
    return "%s: packet %s hh %s" % (side, chr(packet[0]), body.hex(" ").upper())


def request_letter(line):
    rest = line.partition(": ")[2]
    if rest.startswith("packet "):
        return rest.split()[1]
    packet = None if rest in ("ACK", "NAK", "EOT") else packet_of(bytes.fromhex(rest))
    return chr(packet[0]) if packet else ""


def waiting_for_reply(exchange):
    """A request of a type the host answers (all but G, M and P) whose reply never came."""
    replied = any(line.startswith("host: ") and line not in ("host: ACK", "host: NAK", "host: EOT")
                  for line in exchange[1:])
    return request_letter(exchange[0]) not in ("", "G", "M", "P") and not replied


def idle_poll(exchange):
    """A poll for a transaction answered with "none waiting"."""
    if request_letter(exchange[0]) != "A":
        return False
    for line in exchange[1:]:
        rest = line.partition(": ")[2]
        if line.startswith("host: ") and rest not in ("ACK", "NAK", "EOT"):
            reply = packet_of(bytes.fromhex(rest))
            return reply is not None and reply[0:1] == b"A" and not any(reply[1:-2])
    return False


def unheard(exchange, following):
    """A request the host answered with nothing, sent again right after."""
    return (following is not None and following[0] == exchange[0]
            and not any(line.startswith("host: ") for line in exchange))


def squeezed(path):
    with open(path) as trace:
        lines = [masked(line.rstrip("\n")) for line in trace]
    exchanges, current = [], []
    for line in lines:
        if line.startswith("pinpad: ") and line not in ("pinpad: ACK", "pinpad: NAK") and current:
            exchanges.append(current)
            current = []
        current.append(line)
    if current:
        exchanges.append(current)
    kept = []
    for index, exchange in enumerate(exchanges):
        following = exchanges[index + 1] if index + 1 < len(exchanges) else None
        if idle_poll(exchange) or unheard(exchange, following):
            continue
        if not kept or exchange != kept[-1]:
            kept.append(exchange)
    if kept and waiting_for_reply(kept[-1]):
        kept.pop()
    return [line for exchange in kept for line in exchange]


def main():
    reference, other = squeezed(sys.argv[1]), squeezed(sys.argv[2])
    if reference == other:
        print(len(reference))
        return 0
    sys.stdout.writelines(line + "\n" for line in difflib.unified_diff(
        reference, other, sys.argv[1], sys.argv[2], lineterm="", n=1))
    return 1


if __name__ == "__main__":
    sys.exit(main())
