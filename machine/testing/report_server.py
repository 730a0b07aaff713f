#!/usr/bin/env python3
"""A management server's end of one machine report, for the reporter's tests.

report_server.py MODE DIR: listens on 127.0.0.1 (a port of the system's choice, written to
DIR/port), takes one connection, reads one report frame (u32 length, then the message),
writes what it read to DIR/received and answers by MODE:

  answer    code 1001, N and the packet held in DIR/answer (N + 2 = body length)
  empty     code 1001 with a body of 2 bytes, N = 0
  badlength code 1001, N one more than the packet that follows
  othercode code 1002 with a well-formed packet
  silent    nothing: it waits until the client closes

Then it waits until the client closes and exits. Every wait is bounded (30 s).
"""
import os
import socket
import struct
import sys


def read_exactly(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            break
        data += chunk
    return data


def frame(code, body):
    message = struct.pack("<HH", code, len(body)) + body
    return struct.pack("<I", len(message)) + message


def main():
    mode, folder = sys.argv[1], sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    with open(os.path.join(folder, "port.tmp"), "w") as out:
        out.write(str(listener.getsockname()[1]))
    os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    conn, _ = listener.accept()
    conn.settimeout(30)
    header = read_exactly(conn, 4)
    received = header
    if len(header) == 4:
        received += read_exactly(conn, struct.unpack("<I", header)[0])
    with open(os.path.join(folder, "received"), "wb") as out:
        out.write(received)
    packet = b""
    if os.path.exists(os.path.join(folder, "answer")):
        with open(os.path.join(folder, "answer"), "rb") as source:
            packet = source.read()
    if mode == "answer":
        conn.sendall(frame(1001, struct.pack("<H", len(packet)) + packet))
    elif mode == "empty":
        conn.sendall(frame(1001, struct.pack("<H", 0)))
    elif mode == "badlength":
        conn.sendall(frame(1001, struct.pack("<H", len(packet) + 1) + packet))
    elif mode == "othercode":
        conn.sendall(frame(1002, struct.pack("<H", len(packet)) + packet))
    try:
        while conn.recv(4096):
            pass
    except socket.timeout:
        pass
    conn.close()


if __name__ == "__main__":
    main()
