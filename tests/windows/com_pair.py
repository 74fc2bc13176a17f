#!/usr/bin/env python3
"""Runs a command with two Wine COM ports joined like a null-modem cable.

Each port is a pty whose slave $WINEPREFIX/dosdevices/comN links to; the bytes written to
one reach the other. Usage: com_pair.py A B -- command...  The command sees TB_COM_PAIR=A,B
and its exit code is ours.
"""
import os
import pty
import select
import subprocess
import sys
import threading
import tty


def open_port(number):
    master, slave = pty.openpty()
    tty.setraw(slave)
    link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "com%d" % number)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    return master, slave, link


def forward(masters, stop):
    a, b = masters
    while not stop.is_set():
        ready, _, _ = select.select([a, b], [], [], 0.1)
        for source in ready:
            try:
                data = os.read(source, 4096)
            except OSError:
                continue
            os.write(b if source == a else a, data)


def main():
    split = sys.argv.index("--")
    numbers = [int(n) for n in sys.argv[1:split]]
    ports = [open_port(n) for n in numbers]
    stop = threading.Event()
    forwarder = threading.Thread(target=forward, args=([p[0] for p in ports], stop), daemon=True)
    forwarder.start()
    env = dict(os.environ, TB_COM_PAIR=",".join(str(n) for n in numbers))
    try:
        return subprocess.call(sys.argv[split + 1:], env=env, timeout=240)
    finally:
        stop.set()
        for _, _, link in ports:
            os.unlink(link)


if __name__ == "__main__":
    sys.exit(main())
