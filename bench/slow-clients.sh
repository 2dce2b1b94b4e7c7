#!/usr/bin/env bash
# Slow clients against orbitrace-server on loopback: CLIENTS connections each send a
# request's headers one line per second, for at most SECONDS; meanwhile another client
# times a plain GET /healthz and a 29-item lookup, three rounds. A benchmark, not a test.
#   bench/slow-clients.sh [clients (16)] [seconds (20)]
# ORBITRACE_SERVER picks the server binary (default build/bin/orbitrace-server),
# ORBITRACE_DATA_DIR the data.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
clients=${1:-16}
seconds=${2:-20}
loopback_server_bench slow-clients.sh

# Loopback only, on a free port; the request log goes to a file, not the terminal.
start_loopback_server "$server" "$data" "$work"
port=${base##*:}
echo "server: $base ($(nproc) cores); $clients slow clients, one header line a second, ${seconds}s;"
echo "each round's times as taken (python's time.monotonic, connect to the reply's first bytes); a shared machine"

python3 - "$port" "$clients" "$seconds" "$top/bench/services-geo.lua" <<'PY'
import json, re, socket, sys, threading, time
port, clients, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
# The 29 items of the throughput benchmark, so that both measure the same lookup.
items = re.findall(r'"([0-9a-f.:]+)"', open(sys.argv[4]).read().split("local quoted")[0])
body = json.dumps({"version": 1, "target": "81.2.69.142", "items": items}).encode()
stop = time.monotonic() + seconds

def slow(n):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=2)
        lines = [b"GET /healthz HTTP/1.1\r\n", b"Host: 127.0.0.1\r\n"]
        lines += [b"X-Slow-%d: %d\r\n" % (i, n) for i in range(int(seconds) + 1)]
        for line in lines:
            if time.monotonic() >= stop:
                break
            s.sendall(line)
            time.sleep(1)
        s.close()
    except OSError:
        pass

def timed(request):
    start = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=seconds + 5)
        s.sendall(request)
        head = s.recv(64)
        s.close()
        status = head.split(b" ")[1].decode() if head.startswith(b"HTTP/") else "no reply"
    except OSError as e:
        status = type(e).__name__
    return status, (time.monotonic() - start) * 1000

threads = [threading.Thread(target=slow, args=(n,), daemon=True) for n in range(clients)]
for t in threads:
    t.start()
time.sleep(2)
health = b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
lookup = (b"POST /scripts/orbitrace/getgeo.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
          b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)) + body
for round in range(3):
    for name, request in (("GET /healthz", health), ("lookup", lookup)):
        status, ms = timed(request)
        print("round %d  %-13s %-9s %9.1f ms" % (round + 1, name, status, ms), flush=True)
for t in threads:
    t.join(timeout=seconds + 5)
PY
