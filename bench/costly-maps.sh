#!/usr/bin/env bash
# Costly maps against orbitrace-server on loopback: CLIENTS processes each send one map
# in a loop for at most SECONDS, while another client times 3-address lookups and 64x64
# maps in turn (at most 200 of each) and prints their median and p95. A benchmark, not
# a test.
#   bench/costly-maps.sh [costliest|under-bound] [clients (8)] [seconds (20)]
# costliest: the costliest map the query limits allow (2048x2048 at scale 2, zoom 3, 32
# filled zig-zag paths of 32 points, weight 64); under-bound: 2048x1440 at scale 2, the
# largest plain map under the server's cost bound.
# ORBITRACE_SERVER picks the server binary (default build/bin/orbitrace-server),
# ORBITRACE_DATA_DIR the data.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
kind=${1:-costliest}
clients=${2:-8}
seconds=${3:-20}
case "$kind" in costliest | under-bound) ;; *) echo "costly-maps.sh: costliest or under-bound" >&2; exit 2 ;; esac
[[ "$clients" =~ ^[0-9]+$ ]] && [ "$clients" -ge 1 ] && [ "$clients" -le 64 ] ||
  { echo "costly-maps.sh: clients must be 1 to 64" >&2; exit 2; }
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -ge 5 ] && [ "$seconds" -le 300 ] ||
  { echo "costly-maps.sh: seconds must be 5 to 300" >&2; exit 2; }
loopback_server_bench costly-maps.sh

# Loopback only, on a free port; the request log goes to a file, not the terminal.
start_loopback_server "$server" "$data" "$work"
port=${base##*:}
echo "server: $base ($(nproc) cores); $clients clients sending the $kind map for ${seconds}s;"
echo "latencies by python's time.monotonic, request sent to reply read; a shared machine"

python3 - "$port" "$kind" "$clients" "$seconds" <<'PY'
import http.client, json, multiprocessing, statistics, sys, time, urllib.parse
port, kind, clients, seconds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])

def zigzag():
    path = "color:0x0000ff|weight:64|fillcolor:0xff000040"
    for i in range(32):
        path += "|85,0" if i % 2 == 0 else "|-85,90"
    return path

if kind == "costliest":
    params = [("size", "2048x2048"), ("scale", "2"), ("center", "0,0"), ("zoom", "3")]
    params += [("path", zigzag())] * 32
else:
    params = [("size", "2048x1440"), ("scale", "2"), ("center", "0,0"), ("zoom", "3")]
costly = "/maps/api/staticmap?" + urllib.parse.urlencode(params)
small = "/maps/api/staticmap?size=64x64"
body = json.dumps({"version": 1, "target": "x", "items": ["81.2.69.142", "192.0.2.1", "2001:db8::1"]})

def request(conn, method, path, payload=None):
    headers = {"Content-Type": "application/json"} if payload else {}
    conn.request(method, path, body=payload, headers=headers)
    reply = conn.getresponse()
    reply.read()
    return reply.status

# Each load client is a process of its own, so that none waits for another's lock.
# A refused map comes back at once, so each counts its own replies and sends the
# counts once, at the end.
def load(stop_at, counts):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=seconds + 15)
    seen = {}
    while time.monotonic() < stop_at:
        try:
            status = request(conn, "GET", costly)
        except (OSError, http.client.HTTPException):
            conn.close()
            status = "error"
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=seconds + 15)
        seen[status] = seen.get(status, 0) + 1
    counts.put(seen)

if __name__ == "__main__":
    stop_at = time.monotonic() + seconds
    counts = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=load, args=(stop_at, counts)) for _ in range(clients)]
    for p in procs:
        p.start()
    time.sleep(2)
    times = {"lookup": [], "64x64 map": []}
    statuses = {"lookup": {}, "64x64 map": {}}
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=seconds + 15)
    while time.monotonic() < stop_at - 1 and len(times["lookup"]) < 200:
        for name, method, path, payload in (("lookup", "POST", "/scripts/orbitrace/getgeo.php", body),
                                            ("64x64 map", "GET", small, None)):
            start = time.monotonic()
            try:
                status = request(conn, method, path, payload)
            except (OSError, http.client.HTTPException) as e:
                status = type(e).__name__
                conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=seconds + 15)
            times[name].append((time.monotonic() - start) * 1000)
            statuses[name][status] = statuses[name].get(status, 0) + 1
    load_statuses = {}
    for _ in procs:
        for s, n in counts.get(timeout=seconds + 20).items():
            load_statuses[s] = load_statuses.get(s, 0) + n
    for p in procs:
        p.join(timeout=5)
    print("costly map replies by status: %s" % dict(sorted(load_statuses.items(), key=str)))
    for name, ms in times.items():
        ms.sort()
        p95 = ms[min(len(ms) - 1, int(0.95 * len(ms)))]
        print("%-10s n=%3d  median %8.1f ms  p95 %8.1f ms  max %8.1f ms  statuses %s" %
              (name, len(ms), statistics.median(ms), p95, ms[-1], statuses[name]))
PY
