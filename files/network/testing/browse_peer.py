#!/usr/bin/env python3
"""A stand-in for the agents that the network browser asks, for its tests.

  browse_peer.py udp  --bind ADDR [--port N] --port-file F --log F [--answer HEX]
      answers each datagram with the answer bytes (none: stays silent)
  browse_peer.py tcp  --bind ADDR --port-file F --log F [--reply HEX]
      reads the probe's 16-byte frame and sends the reply bytes (none: never answers)
  browse_peer.py groups --port N --interface NAME --interface-address IPV4 --port-file F
                        --log F [--answer HEX]
      joins 239.255.219.45 and FF05::fAA5:741E on that adapter, records what arrives
      there and answers it (by unicast, from the port) when given answer bytes

Each datagram or request is recorded as one line: "<time ns> <family> <source address>
<source port> <hex bytes>": monotonic time, or for the groups the kernel's arrival time. The port bound is written to the port file (written
whole, then renamed) once the peer is ready. The peer ends by itself after --lifetime
seconds (60 unless given)."""
import argparse
import os
import select
import socket
import struct
import sys
import time


def record(log, family, source, data, at=None):
    log.write('%d %s %s %d %s\n' % (at if at is not None else time.monotonic_ns(), family, source[0], source[1],
                                    data.hex()))
    log.flush()


SO_TIMESTAMPNS = getattr(socket, 'SO_TIMESTAMPNS', 35)


def received_at(ancillary):
    for level, kind, data in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(data) >= 16:
            seconds, nanoseconds = struct.unpack('@qq', data[:16])
            return seconds * 1000000000 + nanoseconds
    return time.time_ns()


def ready(port_file, port):
    with open(port_file + '.tmp', 'w') as f:
        f.write('%d\n' % port)
    os.rename(port_file + '.tmp', port_file)


def udp(args, log, deadline):
    family = socket.AF_INET6 if ':' in args.bind else socket.AF_INET
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.bind((args.bind, args.port))
    ready(args.port_file, s.getsockname()[1])
    answer = bytes.fromhex(args.answer) if args.answer else None
    while time.monotonic() < deadline:
        r, _, _ = select.select([s], [], [], 0.2)
        if not r:
            continue
        data, source = s.recvfrom(4096)
        record(log, 'udp', source, data)
        if answer is not None:
            s.sendto(answer, source)


def read_exactly(c, n, deadline):
    data = b''
    while len(data) < n and time.monotonic() < deadline:
        r, _, _ = select.select([c], [], [], 0.2)
        if not r:
            continue
        part = c.recv(n - len(data))
        if not part:
            break
        data += part
    return data


def tcp(args, log, deadline):
    s = socket.socket(socket.AF_INET6 if ':' in args.bind else socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((args.bind, 0))
    s.listen(8)
    ready(args.port_file, s.getsockname()[1])
    reply = bytes.fromhex(args.reply) if args.reply else None
    while time.monotonic() < deadline:
        r, _, _ = select.select([s], [], [], 0.2)
        if not r:
            continue
        c, source = s.accept()
        request = read_exactly(c, 16, deadline)
        record(log, 'tcp', source, request)
        if reply is not None:
            c.sendall(reply)
        # Wait until the browser closes the connection.
        while time.monotonic() < deadline:
            r, _, _ = select.select([c], [], [], 0.2)
            if r and not c.recv(4096):
                break
        c.close()


def groups(args, log, deadline):
    v4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    v4.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    v4.bind(('239.255.219.45', args.port))
    v4.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                  socket.inet_aton('239.255.219.45') + socket.inet_aton(args.interface_address))
    v6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    v6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    v6.bind(('ff05::faa5:741e', args.port))
    v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                  socket.inet_pton(socket.AF_INET6, 'ff05::faa5:741e') +
                  struct.pack('@I', socket.if_nametoindex(args.interface)))
    # Answers leave from the agents' port, by unicast.
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    out.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    out.bind((args.interface_address, args.port))
    for s in (v4, v6):
        s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        # Only what arrives on that adapter: the browser's own memberships let copies in
        # through the other end of a veth pair too.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, args.interface.encode())
    answer = bytes.fromhex(args.answer) if args.answer else None
    ready(args.port_file, args.port)
    while time.monotonic() < deadline:
        r, _, _ = select.select([v4, v6], [], [], 0.2)
        for s in r:
            data, ancillary, _, source = s.recvmsg(4096, 1024)
            record(log, 'v4' if s is v4 else 'v6', source, data, received_at(ancillary))
            if answer is not None and s is v4:
                out.sendto(answer, source[:2])


def main():
    p = argparse.ArgumentParser()
    p.add_argument('mode', choices=['udp', 'tcp', 'groups'])
    p.add_argument('--bind', default='127.0.0.1')
    p.add_argument('--port', type=int, default=0)
    p.add_argument('--port-file', required=True)
    p.add_argument('--log', required=True)
    p.add_argument('--answer')
    p.add_argument('--interface', default='lo')
    p.add_argument('--interface-address', default='127.0.0.1')
    p.add_argument('--reply')
    p.add_argument('--lifetime', type=float, default=60)
    args = p.parse_args()
    deadline = time.monotonic() + args.lifetime
    with open(args.log, 'a') as log:
        {'udp': udp, 'tcp': tcp, 'groups': groups}[args.mode](args, log, deadline)
    return 0


if __name__ == '__main__':
    sys.exit(main())
