#!/usr/bin/env bash
# trace.sh [build dir] [runs]: traces the testbed's all-answer route (203.0.113.10)
# with orbitrace-trace, traceroute -I and mtr in the same run and prints each one's
# median wall time and its ratio to ours. Every figure is a median of interleaved runs
# (each round runs every command once, A, B, A, B ...), timed from bash's EPOCHREALTIME
# (1 µs clock) around the whole command, ip netns exec included. A benchmark, not a
# test: needs root.
#
# orbitrace-trace is timed twice: "full" with orbitrace-server in the host namespace
# (lookup, map drawing and all), and "trace only" with both services refused, which
# leaves the probing plus one refused connection. All three tools print numbers only
# (-n), with no reverse lookups; bench/names.sh measures what names cost. The cost per
# hop comes from the difference between the 4-hop route and a 1-hop one (the first
# router, 192.0.2.2), which takes out process start-up and everything else done once
# per run; on a busy machine that difference is noisy, so when strace is there the
# engine's own time per hop is also taken from one traced run: from each answer's
# arrival (recvfrom) to the next probe (sendto), which covers the hop's record, the
# hand-over to the owner and a fresh echo socket.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
testbed_bench trace.sh 10 100 "$@"
near=192.0.2.2  # answers at TTL 1
port=18080          # on the host namespace's own loopback
refused_port=18081  # nothing listens there

need_tools trace.sh "$build/bin/orbitrace-trace" "$build/bin/orbitrace-server" traceroute mtr
with_work_dir
hold_testbed trace.sh all-answer
start_server_in_host trace.sh "$port"

in_host="ip netns exec $host"
services="ORBITRACE_GEO_URL=http://127.0.0.1:$port ORBITRACE_MAP_URL=http://127.0.0.1:$port"
refused="ORBITRACE_GEO_URL=http://127.0.0.1:$refused_port ORBITRACE_MAP_URL=http://127.0.0.1:$refused_port"
declare -A commands=(
  [ours-full]="$in_host env $services $build/bin/orbitrace-trace -n --json $target"
  [ours-trace-only]="$in_host env $refused $build/bin/orbitrace-trace -n --json $target"
  [traceroute]="$in_host traceroute -I -q 1 -N 1 -n $target"
  [mtr]="$in_host mtr --report -c 1 -n $target"
  [ours-1-hop]="$in_host env $refused $build/bin/orbitrace-trace -n --json $near"
  [traceroute-1-hop]="$in_host traceroute -I -q 1 -N 1 -n $near"
)
order=(ours-full ours-trace-only traceroute mtr ours-1-hop traceroute-1-hop)

# Each must trace the whole route once before it is timed.
${commands[ours-full]} >"$work/check.json" || true
grep -q '"address": "'"$target"'"' "$work/check.json" ||
  { echo "trace.sh: orbitrace-trace did not reach $target" >&2; cat "$work/check.json" >&2; exit 1; }
for name in "${order[@]}"; do ${commands[$name]} >/dev/null 2>&1 || true; done  # warm-up

# shown <name>: the command as a person would type it.
shown() {
  local c=${commands[$1]#"$in_host "}
  c=${c/"env $services "/"(services on :$port) "}
  echo "${c/"env $refused "/"(services refused) "}"
}
# print_medians <file> <name>...
print_medians() {
  local file=$1 name
  shift
  for name in "$@"; do
    printf "  %-18s %9s ms  (%s)   %s\n" "$name" "$(median_ms "$file" "$name")" "$(spread_ms "$file" "$name")" \
      "$(shown "$name")"
  done
}

time_interleaved "$runs" "$work/times" "${order[@]}"
declare -A median
for name in "${order[@]}"; do median[$name]=$(median_ms "$work/times" "$name"); done

echo "Route to $target (4 hops; 1-hop runs to $near), incl. ip netns exec;"
echo "$(interleaved_note "$runs"); median (min–max):"
print_medians "$work/times" "${order[@]}"
echo "Ratios of medians (theirs / ours):"
for ours in ours-full ours-trace-only; do
  for theirs in traceroute mtr; do
    awk -v a="${median[$theirs]}" -v b="${median[$ours]}" -v t="$theirs" -v o="$ours" \
      'BEGIN { printf "  %-10s / %-16s %6.2f\n", t, o, a / b }'
  done
done
awk -v o4="${median[ours-trace-only]}" -v o1="${median[ours-1-hop]}" \
    -v t4="${median[traceroute]}" -v t1="${median[traceroute-1-hop]}" 'BEGIN {
  printf "Per hop (medians, 4-hop minus 1-hop, / 3): ours %.2f ms, traceroute %.2f ms, ours beyond traceroute %.2f ms\n",
    (o4 - o1) / 3, (t4 - t1) / 3, ((o4 - o1) - (t4 - t1)) / 3 }'

if command -v strace >/dev/null; then
  # strace -ttt stamps each call to the µs.
  $in_host env $refused strace -f --seccomp-bpf -ttt -e trace=sendto,recvfrom \
      "$build/bin/orbitrace-trace" -n --json "$target" 2>&1 >/dev/null |
    awk '/recvfrom\(3/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\.[0-9]+$/) { r = $i; break } }
         /sendto\(3/ && r { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\.[0-9]+$/) { sum += $i - r; n++; r = 0; break } }
         END { if (n) printf "Engine time per hop, answer to next probe (one run under strace, mean of its %d gaps, µs stamps): %.3f ms\n", n, sum / n * 1000 }' ||
    true  # the trace-only run ends with status 1 by design
fi

# The route whose target never answers: 29 TTLs, each waiting its 1 s time-out. The
# default trace takes 29 s by design; the fast one sends 16 at a time, as traceroute
# does by default (-N 16), and mtr sends one round of its own. A few runs each.
slow_runs=$(( runs < 3 ? runs : 3 ))
"$top/tests/testbed/testbed.sh" up silent-target >/dev/null
commands+=(
  [ours-parallel]="$in_host env $refused $build/bin/orbitrace-trace -n --json --parallel $target"
  [traceroute-silent]="$in_host traceroute -I -q 1 -w 1 -n $target"
  [mtr-silent]="$in_host mtr --report -c 1 -n $target"
)
silent_order=(ours-parallel traceroute-silent mtr-silent)
time_interleaved "$slow_runs" "$work/silent" "${silent_order[@]}"
echo "Route to $target whose target never answers (silent-target);"
echo "$(interleaved_note "$slow_runs"); median (min–max):"
print_medians "$work/silent" "${silent_order[@]}"
