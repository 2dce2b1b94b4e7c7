#!/usr/bin/env bash
# names.sh [build dir] [runs]: what host names cost a run of orbitrace-trace, and the
# bound on a resolver that never answers. Traces the testbed's all-answer route
# (203.0.113.10, 4 hops) three ways and prints each one's mean and spread (hyperfine):
#   numbers    -n, no lookups at all;
#   refusing   names on, nothing listens at the namespace's resolver (127.0.0.1:53);
#   silent     names on, a resolver there takes every query and never answers.
# The routers' names come from the namespace's hosts file either way; the target's
# lookup goes on to the resolver. A benchmark, not a test: needs root, and sends probes
# and queries only inside the testbed's namespaces.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-10}
target=203.0.113.10
host=ortb-host
max_runs=100

need_root_and_runs names.sh "$runs" "$max_runs"
[ -x "$build/bin/orbitrace-trace" ] || { echo "names.sh: build orbitrace-trace first" >&2; exit 2; }
for tool in hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "names.sh: $tool is missing (scripts/setup.sh)" >&2; exit 2; }
done

sink_pid=
work=$(mktemp -d)
cleanup() {
  [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null && wait "$sink_pid" 2>/dev/null || true
  "$top/tests/testbed/testbed.sh" down >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

hold_testbed names.sh all-answer
grep -q '^nameserver 127.0.0.1' "/etc/netns/$host/resolv.conf" ||
  { echo "names.sh: the testbed's resolver is not 127.0.0.1" >&2; exit 1; }

trace="ip netns exec $host $build/bin/orbitrace-trace"
run() {  # run <name> <hyperfine command>: mean and spread in ms
  hyperfine --runs "$runs" --warmup 1 -N --export-json "$work/$1.json" "$2" >/dev/null 2>"$work/$1.err" ||
    { cat "$work/$1.err" >&2; exit 1; }
  python3 - "$1" "$work/$1.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[2]))["results"][0]
print(f"  {sys.argv[1]:<10} {r['mean']*1000:8.1f} ± {r['stddev']*1000:6.1f} ms   (min {r['min']*1000:.1f}, max {r['max']*1000:.1f})")
PY
}

echo "== orbitrace-trace $target in $host, $runs runs each"
run numbers "$trace -n $target"
run refusing "$trace $target"
# A resolver that swallows every query, on the namespace's own loopback.
ip netns exec "$host" python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
while True:
    s.recv(4096)
' &
sink_pid=$!
sleep 0.3
run silent "$trace $target"
echo "== what the run printed with the silent resolver"
$trace "$target" | head -5
