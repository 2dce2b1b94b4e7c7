#!/usr/bin/env bash
# trace.sh [build dir] [runs]: traces the testbed's all-answer route (203.0.113.10)
# with orbitrace-trace, traceroute -I and mtr in the same run and prints each one's
# mean wall time and its ratio to ours. A benchmark, not a test: needs root.
#
# orbitrace-trace is timed twice: "full" with orbitrace-server in the host namespace
# (lookup, map drawing and all), and "trace only" with both services refused, which
# leaves the probing plus one refused connection. All three tools print numbers only
# (-n), with no reverse lookups; bench/names.sh measures what names cost. The cost per
# hop comes from the difference between the 4-hop route and a 1-hop one (the first
# router, 192.0.2.2), which takes out process
# start-up and everything else done once per run; on a busy machine that difference is
# noisy, so when strace is there the engine's own time per hop is also taken from one
# traced run: from each answer's arrival (recvfrom) to the next probe (sendto), which
# covers the hop's record, the hand-over to the owner and a fresh echo socket.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-10}
target=203.0.113.10
near=192.0.2.2  # answers at TTL 1
host=ortb-host
port=18080          # on the host namespace's own loopback
refused_port=18081  # nothing listens there
max_runs=100

need_root_and_runs trace.sh "$runs" "$max_runs"
for tool in "$build/bin/orbitrace-trace" "$build/bin/orbitrace-server"; do
  [ -x "$tool" ] || { echo "trace.sh: $tool is missing; build it first" >&2; exit 2; }
done
for tool in traceroute mtr; do
  command -v "$tool" >/dev/null || { echo "trace.sh: $tool is missing (scripts/setup.sh)" >&2; exit 2; }
done

server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  "$top/tests/testbed/testbed.sh" down >/dev/null 2>&1 || true
}
trap cleanup EXIT

hold_testbed trace.sh all-answer
in_host() { ip netns exec "$host" "$@"; }

# Started directly (not through the function), so that $! is the server itself.
ip netns exec "$host" "$build/bin/orbitrace-server" --listen "127.0.0.1:$port" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 1 300); do
  in_host bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null && break
  sleep 0.1
done
in_host bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null ||
  { echo "trace.sh: orbitrace-server did not start" >&2; exit 1; }

services="ORBITRACE_GEO_URL=http://127.0.0.1:$port ORBITRACE_MAP_URL=http://127.0.0.1:$port"
refused="ORBITRACE_GEO_URL=http://127.0.0.1:$refused_port ORBITRACE_MAP_URL=http://127.0.0.1:$refused_port"
declare -A commands=(
  [ours-full]="env $services $build/bin/orbitrace-trace -n --json $target"
  [ours-trace-only]="env $refused $build/bin/orbitrace-trace -n --json $target"
  [traceroute]="traceroute -I -q 1 -N 1 -n $target"
  [mtr]="mtr --report -c 1 -n $target"
  [ours-1-hop]="env $refused $build/bin/orbitrace-trace -n --json $near"
  [traceroute-1-hop]="traceroute -I -q 1 -N 1 -n $near"
)
order=(ours-full ours-trace-only traceroute mtr ours-1-hop traceroute-1-hop)

# Each must trace the whole route once before it is timed.
in_host env $services "$build/bin/orbitrace-trace" -n --json "$target" | grep -q '"address": "203.0.113.10"' ||
  { echo "trace.sh: orbitrace-trace did not reach $target" >&2; exit 1; }

# median_ms <runs> <command...>: the median wall time of the runs in the host namespace,
# in ms; the median, because the machine may be busy with other work meanwhile. A
# command's exit status is not looked at (trace only ends with exit 1 by design).
median_ms() {
  local count=$1 times=() start end
  shift
  for _ in $(seq 1 "$count"); do
    start=$(date +%s%N)
    in_host "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    times+=($((end - start)))
  done
  printf '%s\n' "${times[@]}" | sort -n |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m / 1e6 }'
}

declare -A median_ms
for name in "${order[@]}"; do
  in_host ${commands[$name]} >/dev/null 2>&1 || true  # warm-up
  median_ms[$name]=$(median_ms "$runs" ${commands[$name]})
done

echo "Route to $target (4 hops; 1-hop runs to $near), median of $runs runs each, wall time incl. ip netns exec:"
for name in "${order[@]}"; do
  printf "  %-16s %9s ms   %s\n" "$name" "${median_ms[$name]}" "${commands[$name]#env * * }"
done
echo "Ratios (theirs / ours):"
for ours in ours-full ours-trace-only; do
  for theirs in traceroute mtr; do
    awk -v a="${median_ms[$theirs]}" -v b="${median_ms[$ours]}" -v t="$theirs" -v o="$ours" \
      'BEGIN { printf "  %-10s / %-16s %6.2f\n", t, o, a / b }'
  done
done
awk -v o4="${median_ms[ours-trace-only]}" -v o1="${median_ms[ours-1-hop]}" \
    -v t4="${median_ms[traceroute]}" -v t1="${median_ms[traceroute-1-hop]}" 'BEGIN {
  printf "Per hop (4-hop minus 1-hop, / 3): ours %.3f ms, traceroute %.3f ms, ours beyond traceroute %.3f ms\n",
    (o4 - o1) / 3, (t4 - t1) / 3, ((o4 - o1) - (t4 - t1)) / 3 }'

if command -v strace >/dev/null; then
  in_host env $refused strace -f --seccomp-bpf -ttt -e trace=sendto,recvfrom \
      "$build/bin/orbitrace-trace" -n --json "$target" 2>&1 >/dev/null |
    awk '/recvfrom\(3/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\.[0-9]+$/) { r = $i; break } }
         /sendto\(3/ && r { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\.[0-9]+$/) { sum += $i - r; n++; r = 0; break } }
         END { if (n) printf "Engine time per hop, answer to next probe (under strace, %d gaps): %.3f ms\n", n, sum / n * 1000 }' ||
    true  # the trace-only run ends with status 1 by design
fi

# The route whose target never answers: 29 TTLs, each waiting its 1 s time-out. The
# default trace takes 29 s by design; the fast one sends 16 at a time, as traceroute
# does by default (-N 16), and mtr sends one round of its own. A few runs each.
slow_runs=$(( runs < 3 ? runs : 3 ))
"$top/tests/testbed/testbed.sh" up silent-target >/dev/null
declare -A silent=(
  [ours-parallel]="env $refused $build/bin/orbitrace-trace -n --json --parallel $target"
  [traceroute]="traceroute -I -q 1 -w 1 -n $target"
  [mtr]="mtr --report -c 1 -n $target"
)
silent_order=(ours-parallel traceroute mtr)
declare -A silent_ms
for name in "${silent_order[@]}"; do
  silent_ms[$name]=$(median_ms "$slow_runs" ${silent[$name]})
done
echo "Route to $target whose target never answers (silent-target), median of $slow_runs runs:"
for name in "${silent_order[@]}"; do
  printf "  %-16s %9s ms   %s\n" "$name" "${silent_ms[$name]}" "${silent[$name]#env * * }"
done
