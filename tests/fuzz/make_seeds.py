#!/usr/bin/env python3
"""Writes the seed corpora of tests/fuzz from the development quote service.

    tests/fuzz/make_seeds.py BUILD_DIR

Starts BUILD_DIR/quorvex-demo-server, logs in over the real link as a client would (RePass
page, login packet), asks for the settings, code-table, report, incremental and pop-up nodes
and an unknown one, lets the service cut the session off, and stores what came back: whole
frames for the frame reader, unpacked packets for the packet readers, node bodies for the
record readers and the code table, and the documents for the XML targets. The regression
inputs of tests/fuzz/corpus/*/regression-* are kept as they are.
"""

import hashlib
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

ROOT = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(ROOT, "corpus")


def packet(datatype, size, fields=()):
    p = bytearray(size)
    struct.pack_into("<IIi", p, 0, size, 1, datatype)
    for offset, width, data in fields:
        data = data[: width - 1]
        p[offset : offset + len(data)] = data
    return bytes(p)


def frame(pkt):
    packed = zlib.compress(pkt)
    stored = packed if len(packed) < len(pkt) else pkt
    block = struct.pack("<II", len(stored), len(pkt)) + stored + b"\0"
    return struct.pack("<I", len(block)) + block


def unpack(block):
    s, o = struct.unpack_from("<II", block, 0)
    data = block[8 : 8 + s]
    return data if s == o else zlib.decompress(data)


def split(stream):
    frames = []
    while len(stream) >= 4:
        (n,) = struct.unpack_from("<I", stream, 0)
        if len(stream) < 4 + n:
            break
        frames.append(stream[: 4 + n])
        stream = stream[4 + n :]
    return frames, stream


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def clear_generated():
    for target in os.listdir(CORPUS) if os.path.isdir(CORPUS) else []:
        folder = os.path.join(CORPUS, target)
        for name in os.listdir(folder):
            if not name.startswith("regression-"):
                os.remove(os.path.join(folder, name))


def random_length(text):
    """Bytes that FuzzedDataProvider's ConsumeRandomLengthString reads back as `text`."""
    return text.replace(b"\\", b"\\\\") + b"\\x"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    server = os.path.join(build, "quorvex-demo-server")
    work = tempfile.mkdtemp(prefix="qvseeds.")
    proc = subprocess.Popen(
        [server, "--quote-port", "0", "--http-port", "0", "--control-port", "0", "--tick-ms", "100",
         "--start-tick", "20", "--user", "fuzz", "--password", "pw", "--write-settings", work,
         "--exit-on-stdin-eof"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        line = proc.stdout.readline().decode()
        ports = dict(kv.split("=") for kv in line.split())
        http = int(ports["HTTP_PORT"])
        quote = int(ports["QUOTE_PORT"])
        control = int(ports["CONTROL_PORT"])
        base = "http://127.0.0.1:%d/" % http

        page = urllib.request.urlopen(base + "Nuvaro/Track/RePass.aspx?pwd=pw&param=param").read()
        repass = re.search(rb"<div>([^<]*)</div>", page).group(1)
        update_list = urllib.request.urlopen(base + "update/UpdateList.xml").read()

        link = socket.create_connection(("127.0.0.1", quote))
        login = packet(11, 96, [(12, 40, b"fuzz"), (52, 40, repass)])
        requests = [
            (102, b"Root\\System\\Settings.xml"),
            (102, b"Root\\SH\\CodeTable\\SH.cod"),
            (102, b"Root\\SZ\\CodeTable\\SZ.cod"),
            (102, b"Root\\SH\\HQ\\000001.RPT"),
            (102, b"Root\\SH\\HQ\\all.RPT"),
            (103, b"Root\\SH\\HQ\\smallupdatepart.SRPT"),
            (103, b"Root\\SZ\\HQ\\smallupdatepart.SRPT"),
            (103, b"Root\\PopMsg\\Quorvex.msg"),
            (102, b"Root\\No\\Such.node"),
        ]
        sent = [login, packet(1, 12)] + [packet(t, 70, [(12, 58, p)]) for t, p in requests]
        sent += [packet(17, 60, [(12, 24, b"2024-01-02T03:04:05.006"), (36, 24, b"2024-01-02T03:04:05.007")]),
                 packet(18, 62, [(12, 40, b"fuzz"), (52, 10, b"QVDEMO01")])]
        link.sendall(frame(login))
        stream = b""
        link.settimeout(0.2)
        deadline = time.time() + 3
        for p in sent[1:]:
            link.sendall(frame(p))
        with socket.create_connection(("127.0.0.1", control)) as c:
            c.sendall("popup all 提示|内容@#$正文|http://127.0.0.1/x|3000\n".encode())
            c.recv(4096)
        while time.time() < deadline:
            try:
                data = link.recv(1 << 20)
            except socket.timeout:
                continue
            if not data:
                break
            stream += data
        with socket.create_connection(("127.0.0.1", control)) as c:
            c.sendall("kick fuzz 系统维护\n".encode())
            c.recv(4096)
        link.settimeout(2)
        try:
            while True:
                data = link.recv(1 << 20)
                if not data:
                    break
                stream += data
        except socket.timeout:
            pass
        frames, _ = split(stream)
        with open(os.path.join(work, "Settings.xml"), "rb") as f:
            settings_file = f.read()
    finally:
        proc.stdin.close()
        proc.wait(timeout=10)

    clear_generated()
    packets = [unpack(f[4:]) for f in frames]
    nodes = {}
    kinds = {}
    for f, p in zip(frames, packets):
        (datatype,) = struct.unpack_from("<i", p, 8)
        kinds.setdefault(datatype, (f, p))
        if datatype == 102:
            # The fullest version of each node (pushes repeat a node with new content).
            path = p[12:70].split(b"\0")[0]
            if path not in nodes or len(p) > len(nodes[path][1]):
                nodes[path] = (f, p)

    # The frame reader: frames as they came, with chunk sizes at the end of the input.
    chunks = b"\x40\x01\x07\x00\x02"
    # Small inputs keep the fuzzer fast: the large code-table and report frames stay out.
    start = b""
    for f in frames:
        if len(start) + len(f) > 16384:
            break
        start += f
    write("frame_reader", "session-start", start + chunks)
    for datatype, (f, _) in sorted(kinds.items()):
        write("frame_reader", "datatype-%d" % datatype, f + chunks)
    for path, (f, _) in nodes.items():
        if len(f) <= 8192:
            write("frame_reader", "node-" + path.decode().replace("\\", "_"), f + b"\x01\x00\x00")

    # The packet readers: packets of both directions.
    for datatype, (_, p) in sorted(kinds.items()):
        write("packets", "from-server-%d" % datatype, p[:4096])
    for i, p in enumerate(sent):
        write("packets", "from-client-%d" % i, p)

    # Records: node bodies, the path chosen by the last byte.
    def body(path):
        return nodes[path][1][70:] if path in nodes else b""
    write("records", "index-report", body(b"Root\\SH\\HQ\\000001.RPT") + b"\x00")
    write("records", "full-report", body(b"Root\\SH\\HQ\\all.RPT")[: 71 * 40] + b"\x00")
    write("records", "code-table", body(b"Root\\SH\\CodeTable\\SH.cod")[: 34 * 60] + b"\x01")
    for market, selector in ((b"SH", 0), (b"SZ", 1)):
        srpt = body(b"Root\\" + market + b"\\HQ\\smallupdatepart.SRPT")
        if srpt:
            write("records", "incremental-" + market.decode(), srpt[:5 * 400] + bytes([selector]))

    # The code table: six queries, then two reports; from the end of the input, each report's
    # market, record count and whether its records are whole.
    reports = []
    for market in (b"SH", b"SZ"):
        reports.append(body(b"Root\\" + market + b"\\CodeTable\\" + market + b".cod")[: 34 * 48])
    first_names = [reports[0][i + 10 : i + 30].split(b"\0")[0] for i in range(0, len(reports[0]), 34)]
    queries = [b"600", b"00", first_names[0][:4] if first_names else b"x", b"zg", b"a_b", b" 6 "]
    write("code_table", "two-reports",
          b"".join(random_length(q) for q in queries) + reports[0] + reports[1]
          + bytes([1, 48, 0, 1, 48, 1]))
    write("code_table", "same-market-twice",
          b"".join(random_length(q) for q in queries) + reports[0][: 34 * 10] + reports[0]
          + bytes([1, 48, 1, 1, 10, 1]))

    # GBK: names of the code tables (the limit byte at the end).
    for market in (b"SH", b"SZ"):
        records = body(b"Root\\" + market + b"\\CodeTable\\" + market + b".cod")[: 34 * 30]
        names = b"".join(records[i + 10 : i + 30].split(b"\0")[0] for i in range(0, len(records), 34))
        write("gbk", "names-" + market.decode(), names + b"\x11")

    # XML: the settings the service writes and pushes, its other documents, OutSoft.xml.
    pushed = body(b"Root\\System\\Settings.xml")
    for target in ("settings_xml", "settings_push", "xml_documents"):
        write(target, "Settings.xml", settings_file)
        if pushed and pushed != settings_file:
            write(target, "pushed-Settings.xml", pushed)
    popmsg = body(b"Root\\PopMsg\\Quorvex.msg")
    if popmsg:
        write("xml_documents", "Quorvex.msg", popmsg)
    write("xml_documents", "RePass.aspx", page)
    write("xml_documents", "UpdateList.xml", update_list)
    write("xml_documents", "OutSoft.xml",
          b'<?xml version="1.0" encoding="utf-8"?>\r\n<OutSoft>\r\n'
          + '<Item Path="/usr/bin/行情">行情软件</Item>\r\n'.encode("gbk")
          + b'<Item Path="/opt/a &amp; b">A&amp;B &#32;</Item>\r\n</OutSoft>\r\n')

    # The per-user store: a file as the client writes it, with remembered credentials
    # encrypted as the client encrypts them (when the openssl tool is there).
    def store_line(kind, name, value):
        return b"%d %s %s\n" % (kind, name.hex().encode(), value.hex().encode())
    key = hashlib.md5(b"Pk9Tzo").hexdigest()
    def encrypt(text):
        try:
            return subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", key, "-iv", "0" * 32],
                                  input=text, capture_output=True, check=True).stdout
        except (OSError, subprocess.CalledProcessError):
            return b"\0" * 16
    store = (b"QVSTORE 1\n" + store_line(1, b"Guest", struct.pack("<I", 0)) + store_line(2, b"1", b"1")
             + store_line(3, b"2", encrypt(b"fuzz")) + store_line(3, b"3", encrypt(b"pw"))
             + store_line(2, b"RegName", b"fuzz") + store_line(1, b"UseProxy", struct.pack("<I", 1)))
    write("user_store", "Flags", random_length(b"RegName") + random_length(b"bob") + store + b"\x01")
    write("user_store", "Flags-read-only", random_length(b"3") + random_length(b"") + store + b"\x00")
    print("seeds written to", CORPUS)


if __name__ == "__main__":
    main()
