#!/usr/bin/env python3
"""ortb-tcp-listener.py --namespace NAME --ports P[,P...] [--seconds N]

Listens on the given TCP ports of every address, both families, and closes each
connection it accepts at once, so that a SYN to one of them gets a SYN-ACK. Refuses to
run anywhere but in the named network namespace. Prints "ready" once it listens; ends
on SIGTERM or after N seconds (default 600)."""
import argparse
import os
import select
import signal
import socket
import sys
import time

BACKLOG = 128


def in_namespace(name):
    try:
        own = os.stat("/proc/self/ns/net")
        named = os.stat(f"/run/netns/{name}")
    except OSError:
        return False
    return (own.st_dev, own.st_ino) == (named.st_dev, named.st_ino)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--namespace", required=True)
    parser.add_argument("--ports", required=True)
    parser.add_argument("--seconds", type=int, default=600)
    args = parser.parse_args()
    if not in_namespace(args.namespace):
        print(f"not inside {args.namespace}: refusing to listen", file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    listeners = []
    for port in (int(p) for p in args.ports.split(",")):
        # One IPv6 socket that also takes IPv4 (v6only off).
        sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        sock.bind(("::", port))
        sock.listen(BACKLOG)
        listeners.append(sock)
    print("ready", flush=True)
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        ready, _, _ = select.select(listeners, [], [], 1.0)
        for sock in ready:
            try:
                conn, _ = sock.accept()
                conn.close()
            except OSError:
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
