#!/usr/bin/env python3
"""A client of the agent's logging pipe: takes the server's greeting, answers it, and sends
two errors laid out field by field in the serialized error form of docs/formats.md.
Usage: logging_pipe_client.py SOCKET_PATH. Prints what it saw; exits 1 on a wrong greeting."""
import socket
import struct
import sys


def error_record(code, site, text, reason=None):
    """One error of a chain: code, site, flags, narrow text, no parameters."""
    flags = 1 if reason is not None else 0
    body = struct.pack('<IQBBI', code, site, flags, 1, len(text)) + text + struct.pack('<H', 0)
    return body + (reason if reason is not None else b'')


def serialized(code, site, text, reason=None):
    return b'\x01' + error_record(code, site, text, reason)


def main():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(sys.argv[1])
    greeting = b''
    while len(greeting) < 4:
        part = s.recv(4 - len(greeting))
        if not part:
            break
        greeting += part
    print('greeting', greeting.hex())
    if greeting != bytes.fromhex('c34e0100'):
        return 1
    s.sendall(greeting)
    cause = error_record(0xFFF0, 0x1122334455667788, b'the cause')
    first = serialized(0x00AD000B, 0x0102030405060708, b'AB', cause)
    second = serialized(0x00AD000C, 0x0102030405060709, b'second error')
    for record in (first, second):
        s.sendall(struct.pack('<I', len(record)) + record)
    s.shutdown(socket.SHUT_WR)
    # Nothing comes back after the greeting: the server ends the stream.
    print('after records', repr(s.recv(16)))
    return 0


sys.exit(main())
