#!/usr/bin/python3
"""A loopback FTP server for the downloader tests, on python3-pyftpdlib.

Serves ROOT read-only to anonymous users (and read-write to --user/--password), on an
ephemeral port of 127.0.0.1 that it prints as FTP_PORT=N once listening. With --no-rest the
REST command is refused, as by a server that cannot resume. It ends when its standard input
closes.
"""
import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class NoRestHandler(FTPHandler):
    def ftp_REST(self, line):
        self.respond("502 REST not implemented.")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--no-rest", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password")
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(args.root)
    if args.user:
        authorizer.add_user(args.user, args.password or "", args.root, perm="elradfmwMT")
    handler = NoRestHandler if args.no_rest else FTPHandler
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
