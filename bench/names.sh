#!/usr/bin/env bash
# names.sh [build dir] [runs]: what host names cost a run of orbitrace-trace, and what
# the 1 s bound on a resolver that never answers costs. Traces the testbed's all-answer
# route (203.0.113.10, 4 hops) three ways:
#   numbers    -n, no lookups at all;
#   refusing   names on, nothing listens at the namespace's resolver (127.0.0.1:53);
#   silent     names on, a resolver there takes every query and never answers;
# and prints each one's median over interleaved runs (numbers, refusing, silent,
# numbers ...; bash's EPOCHREALTIME, 1 µs clock, around the whole command), then the
# bound's cost: silent minus refusing, and silent minus numbers. The routers' names come
# from the namespace's hosts file either way; the target's lookup goes on to the
# resolver. A benchmark, not a test: needs root, and sends probes and queries only
# inside the testbed's namespaces.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
testbed_bench names.sh 10 100 "$@"

need_tools names.sh "$build/bin/orbitrace-trace" python3
with_work_dir
hold_testbed names.sh all-answer
grep -q '^nameserver 127.0.0.1' "/etc/netns/$host/resolv.conf" ||
  { echo "names.sh: the testbed's resolver is not 127.0.0.1" >&2; exit 1; }

trace="ip netns exec $host $build/bin/orbitrace-trace"
declare -A commands=(
  [numbers]="$trace -n $target"
  [refusing]="$trace $target"
  [silent]="$trace $target"
)
order=(numbers refusing silent)

# The silent resolver is there for the silent runs alone, so that the refusing runs
# between them meet nothing at port 53: a resolver that swallows every query, on the
# namespace's own loopback, started before each silent run and stopped after it.
sink_pid=
resolver_listens() { ip netns exec "$host" ss -Hlun 'sport = :53' | grep -q .; }
before_run() {
  [ "$1" = silent ] || return 0
  ip netns exec "$host" python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
while True:
    s.recv(4096)
' &
  sink_pid=$!
  also_stop=("$sink_pid")
  for _ in $(seq 1 100); do resolver_listens && return 0; sleep 0.02; done
  echo "names.sh: the silent resolver did not start" >&2
  exit 1
}
after_run() {
  [ "$1" = silent ] || return 0
  kill "$sink_pid" 2>/dev/null || true
  wait "$sink_pid" 2>/dev/null || true
  also_stop=()
  for _ in $(seq 1 100); do resolver_listens || return 0; sleep 0.02; done
  echo "names.sh: the silent resolver did not stop" >&2
  exit 1
}

time_interleaved 1 /dev/null "${order[@]}"  # warm-up
time_interleaved "$runs" "$work/times" "${order[@]}"

echo "== orbitrace-trace $target in $host, incl. ip netns exec;"
echo "$(interleaved_note "$runs"); median (min–max):"
declare -A median
for name in "${order[@]}"; do
  median[$name]=$(median_ms "$work/times" "$name")
  printf "  %-10s %8s ms  (%s)\n" "$name" "${median[$name]}" "$(spread_ms "$work/times" "$name")"
done
awk -v s="${median[silent]}" -v r="${median[refusing]}" -v n="${median[numbers]}" 'BEGIN {
  printf "The bound'\''s cost (the 1 s bound on a lookup that gets no answer), from the medians:\n"
  printf "  silent - refusing %8.1f ms\n  silent - numbers  %8.1f ms\n", s - r, s - n }'

echo "== what the run printed with the silent resolver"
before_run silent
${commands[silent]} | head -5 || true
after_run silent
