#!/usr/bin/env python3
# An FTP server on loopback that answers every command (and its greeting) only after DELAY
# seconds: the dump upload must give up by its own deadline.
#
#   slow_ftp_server.py DELAY
#
# Prints FTP_PORT=N once listening and ends when its standard input closes.
import os
import socket
import sys
import threading
import time


def serve(conn, delay):
    with conn:
        try:
            time.sleep(delay)
            conn.sendall(b"220 slow\r\n")
            buffered = b""
            while True:
                data = conn.recv(4096)
                if not data:
                    return
                buffered += data
                while b"\n" in buffered:
                    line, buffered = buffered.split(b"\n", 1)
                    time.sleep(delay)
                    verb = line.split(b" ", 1)[0].strip().upper()
                    reply = {b"USER": b"331 more", b"PASS": b"230 in", b"QUIT": b"221 bye"}.get(verb, b"200 ok")
                    conn.sendall(reply + b"\r\n")
        except OSError:
            return


def main():
    delay = float(sys.argv[1])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("FTP_PORT=%d" % listener.getsockname()[1], flush=True)

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn, delay), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
