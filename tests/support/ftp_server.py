#!/usr/bin/python3
"""A loopback FTP server for the downloader tests, on python3-pyftpdlib.

Serves ROOT read-only to anonymous users (and read-write to --user/--password), on an
ephemeral port of 127.0.0.1 that it prints as FTP_PORT=N once listening. With --no-rest the
REST command is refused, as by a server that cannot resume. It ends when its standard input
closes.

With --hostile it plays an attacker on the path to the update files: every FTP reply carries
terminal escape sequences, and an HTTP server on another ephemeral port (printed first, as
HTTP_PORT=N) answers by path:
  /huge/NAME       a Content-Length of 10 TB, then bytes until the client goes
  /endless/NAME    no Content-Length, bytes until the client goes
  /endless206/NAME a 206 answer to any range (200 without one), bytes until the client goes
  /drip/NAME       a Content-Length of 4096, then 2 bytes a second
  /complete/N/NAME a file of N bytes that is complete at any range (416 bytes */N), or N zero
                   bytes without a range
"""
import argparse
import http.server
import logging
import os
import re
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class NoRestHandler(FTPHandler):
    def ftp_REST(self, line):
        self.respond("502 REST not implemented.")


ESCAPES = " \x1b]0;owned\x07\x1b[2J\x1b[31m"


class EscapingHandler(FTPHandler):
    def respond(self, resp, logfun=logging.debug):
        FTPHandler.respond(self, resp + ESCAPES, logfun)


class HostileHttp(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def endless(self):
        block = b"x" * 65536
        try:
            while True:
                self.wfile.write(block)
        except OSError:
            pass

    def do_GET(self):
        parts = self.path.split("/")
        kind = parts[1] if len(parts) > 2 else ""
        ranged = re.match(r"bytes=(\d+)-", self.headers.get("Range") or "")
        if kind == "huge":
            self.send_response(200)
            self.send_header("Content-Length", str(10 * 1024 ** 4))
            self.end_headers()
            self.endless()
        elif kind == "endless" or (kind == "endless206" and not ranged):
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.endless()
        elif kind == "endless206":
            first = int(ranged.group(1))
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/*" % (first, first + 10 * 1024 ** 4))
            self.send_header("Connection", "close")
            self.end_headers()
            self.endless()
        elif kind == "drip":
            self.send_response(200)
            self.send_header("Content-Length", "4096")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"ab")
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass
        elif kind == "complete" and len(parts) > 3 and parts[2].isdigit():
            size = int(parts[2])
            if ranged:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
            else:
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                self.wfile.write(b"\0" * size)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


def start_hostile_http():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), HostileHttp)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("HTTP_PORT=%d" % server.socket.getsockname()[1], flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--no-rest", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--hostile", action="store_true")
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(args.root)
    if args.user:
        authorizer.add_user(args.user, args.password or "", args.root, perm="elradfmwMT")
    handler = NoRestHandler if args.no_rest else FTPHandler
    if args.hostile:
        handler = EscapingHandler
        start_hostile_http()
    handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), handler)
    print("FTP_PORT=%d" % server.socket.getsockname()[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
