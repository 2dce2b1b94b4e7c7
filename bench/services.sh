#!/usr/bin/env bash
# Benchmark of the local services over loopback with wrk: geolocation lookups of a
# 29-hop route and 640x640 route maps, each for a bounded time, at the given number of
# connections and then at 256. Prints requests per second, p50/p99 latency and the
# server's peak resident memory over each run (VmHWM). A benchmark, not a test.
#   bench/services.sh [seconds per run (10)] [connections (8)]
# ORBITRACE_SERVER picks the server binary (default build/bin/orbitrace-server),
# ORBITRACE_DATA_DIR the data.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
seconds=${1:-10}
connections=${2:-8}
loopback_server_bench services.sh
need_tools services.sh wrk

# Loopback only, on a free port; the request log goes to a file, not the terminal.
start_loopback_server "$server" "$data" "$work"

# Peak memory per run: the kernel's high-water mark is reset before each run (writing 5
# to clear_refs) and read from /proc at its end.
reset_peak() { echo 5 >"/proc/$server_pid/clear_refs" 2>/dev/null || true; }
peak_rss() { awk '/^VmHWM/ { printf "%.0f MB", $2 / 1024 }' "/proc/$server_pid/status"; }

# run <name> <connections> <lua script> <path>
run() {
  local name=$1 conns=$2 script=$3 path=$4
  local t=$(( conns < 2 ? conns : 2 ))
  echo "== $name, $conns connections"
  reset_peak
  wrk -t"$t" -c"$conns" -d"${seconds}s" --timeout 5s -s "$top/bench/$script" "$base$path" \
    | grep -E '^(result|  non-2xx|Socket errors)' || true
  kill -0 "$server_pid" 2>/dev/null || { echo "the server died" >&2; cat "$work/stderr" >&2; exit 1; }
  echo "server peak RSS: $(peak_rss)"
}

echo "server: $base ($(nproc) cores), wrk -d${seconds}s each, at most 2 wrk threads; one run each:"
echo "wrk's rate and latency percentiles over the whole run (its clock: 1 µs); a shared machine"
echo "server RSS after start: $(awk '/^VmRSS/ { printf "%.0f MB", $2 / 1024 }' "/proc/$server_pid/status")"
for conns in "$connections" 256; do
  run "geolocation, 29 items per request" "$conns" services-geo.lua /scripts/orbitrace/getgeo.php
  run "static map, 640x640 with a route and a marker" "$conns" services-map.lua /maps/api/staticmap
done
