#!/usr/bin/env python3
"""A network serial server that misbehaves, for the updater's network port.

Listens on a free TCP port of 127.0.0.1, prints the port on the first line of
its output, takes one connection and treats it as the mode says:

  silent        takes the connection and never sends a byte
  negotiation   sends telnet negotiation without end (an endless subnegotiation
                after a burst of option requests)
  data          sends data without end
  close         closes the connection at once
  stall-in-load PTY
                carries the bytes to and from a simulator's terminal until the
                client's first W (a RAM load), then goes silent and keeps the
                connection
  steal-in-load PTY
                carries the bytes as stall-in-load does, but from the client's
                first W on hands on only the first byte of each piece the
                simulator sends: another reader on the same port takes the rest
  reset         answers the synchronisation, then resets the connection (RST)

Ends after the client has gone or after 120 s.
"""
import os
import select
import socket
import struct
import sys
import time
import tty

LIMIT_S = 120


def relay(conn, pty_path, stop_at_write):
    """Carries bytes between the client and the simulator's terminal as a
    raw TCP server does. From the client's first W command (a RAM load) on it
    stops there when `stop_at_write` and returns true; otherwise it goes on,
    handing on only the first byte of each piece the simulator sends, until
    the client has gone. False when the client went away before any W."""
    fd = os.open(pty_path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    line = b""
    loading = False
    deadline = time.monotonic() + LIMIT_S
    while time.monotonic() < deadline:
        ready, _, _ = select.select([conn, fd], [], [], 1.0)
        if fd in ready:
            data = os.read(fd, 4096)
            try:
                conn.sendall(data[:1] if loading else data)
            except OSError:
                return loading
        if conn in ready:
            data = conn.recv(4096)
            if not data:
                return loading
            for b in data:
                line = line + bytes([b]) if b not in (10, 13) else b""
                if line.startswith(b"W "):
                    loading = True
            if loading and stop_at_write:
                return True
            os.write(fd, data)
    return loading


def send_forever(conn, chunk):
    deadline = time.monotonic() + LIMIT_S
    try:
        while time.monotonic() < deadline:
            conn.sendall(chunk)
    except OSError:
        pass


def wait_gone(conn):
    conn.settimeout(LIMIT_S)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def main():
    mode = sys.argv[1]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    print(server.getsockname()[1], flush=True)
    server.settimeout(LIMIT_S)
    conn, _ = server.accept()
    if mode == "silent":
        wait_gone(conn)
    elif mode == "negotiation":
        # IAC DO/WILL for options nobody knows, then IAC SB without an end.
        burst = b"".join(bytes([255, verb, opt]) for opt in range(50, 250) for verb in (251, 253))
        conn.sendall(burst + bytes([255, 250, 44]))
        send_forever(conn, bytes([44]) * 65536)
    elif mode == "data":
        send_forever(conn, b"x" * 65536)
    elif mode == "close":
        conn.close()
    elif mode == "stall-in-load":
        if relay(conn, sys.argv[2], stop_at_write=True):
            wait_gone(conn)
    elif mode == "steal-in-load":
        relay(conn, sys.argv[2], stop_at_write=False)
    elif mode == "reset":
        conn.settimeout(LIMIT_S)
        conn.recv(4096)
        conn.sendall(b"Synchronized\r\n")
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
    else:
        sys.exit("hostile_server.py: unknown mode " + mode)


if __name__ == "__main__":
    main()
