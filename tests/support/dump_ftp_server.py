#!/usr/bin/env python3
# A real FTP server on loopback for the crash-dump upload tests (Debian's python3-pyftpdlib).
#
#   dump_ftp_server.py ROOT USER PASSWORD
#
# Serves ROOT (with Quorvex/DumpFile/ made inside) to one account on an ephemeral port of
# 127.0.0.1, prints FTP_PORT=N once listening, and ends when its standard input closes.
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer


def main():
    root, user, password = sys.argv[1:4]
    os.makedirs(os.path.join(root, "Quorvex", "DumpFile"), exist_ok=True)
    config_logging(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), handler)
    print("FTP_PORT=%d" % server.socket.getsockname()[1], flush=True)

    def watch_stdin():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
