#!/usr/bin/env python3
"""ortb-silent-resolver.py --namespace NAME --address ADDR --log FILE [--seconds N]

A name server that never answers: it reads every query sent to ADDR port 53 (UDP) and
writes the name asked for to FILE, one line each, so that a test can see its lookup
arrived and then hangs as long as the resolver lets it. Refuses to run anywhere but in
the named network namespace. Prints "ready" once it listens; ends on SIGTERM or after N
seconds (default 600)."""
import argparse
import os
import signal
import socket
import sys
import time

MAX_QUERY = 4096  # larger than any query a resolver sends over UDP


def in_namespace(name):
    try:
        own = os.stat("/proc/self/ns/net")
        named = os.stat(f"/run/netns/{name}")
    except OSError:
        return False
    return (own.st_dev, own.st_ino) == (named.st_dev, named.st_ino)


def question_name(query):
    """The name of the query's first question, or "?" for what does not parse."""
    labels, offset = [], 12  # after the header
    while offset < len(query):
        length = query[offset]
        if length == 0:
            return ".".join(labels) or "."
        if length > 63 or offset + 1 + length > len(query):
            break
        labels.append(query[offset + 1:offset + 1 + length].decode("ascii", "replace"))
        offset += 1 + length
    return "?"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--namespace", required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--seconds", type=float, default=600)
    options = parser.parse_args()
    if not in_namespace(options.namespace):
        sys.exit(f"ortb-silent-resolver: refusing to run outside the network namespace {options.namespace}")

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    family = socket.AF_INET6 if ":" in options.address else socket.AF_INET
    server = socket.socket(family, socket.SOCK_DGRAM)
    server.bind((options.address, 53))
    print("ready", flush=True)
    deadline = time.monotonic() + options.seconds
    with open(options.log, "a", encoding="utf-8") as log:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            server.settimeout(left)
            try:
                query, _ = server.recvfrom(MAX_QUERY)
            except socket.timeout:
                break
            log.write(question_name(query) + "\n")
            log.flush()


main()
