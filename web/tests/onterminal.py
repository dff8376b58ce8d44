#!/usr/bin/env python3
"""Runs a command with its standard output and its standard error each on a
terminal of its own, as a user at a terminal sees them, and writes what
each showed, byte for byte, to a file.

  onterminal.py OUTFILE ERRFILE COMMAND [ARGUMENT...]

The terminals are raw: they pass bytes as the command writes them (no
carriage return added). Exits with the command's status."""

import os
import pty
import select
import subprocess
import sys
import tty


def main():
    outfile, errfile, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    terminals = []
    for _ in range(2):
        controller, side = pty.openpty()
        tty.setraw(side)
        terminals.append((controller, side))
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=terminals[0][1], stderr=terminals[1][1])
    for _, side in terminals:
        os.close(side)
    shown = {controller: bytearray() for controller, _ in terminals}
    open_ = set(shown)
    while open_:
        ready, _, _ = select.select(list(open_), [], [])
        for controller in ready:
            try:
                data = os.read(controller, 65536)
            except OSError:  # EIO: the command closed its side
                data = b""
            if data:
                shown[controller] += data
            else:
                open_.discard(controller)
    status = child.wait()
    for path, (controller, _) in zip((outfile, errfile), terminals):
        with open(path, "wb") as stream:
            stream.write(shown[controller])
    sys.exit(status)


if __name__ == "__main__":
    main()
