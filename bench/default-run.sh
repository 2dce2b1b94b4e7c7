#!/usr/bin/env bash
# default-run.sh [build dir] [runs]: the run a newcomer makes first, side by side with
# traceroute. Traces the testbed's late-target route (203.0.113.10: three routers, then
# the target, which answers 25 ms late) with
#   ours:        orbitrace-trace -n --json, with its own services (no settings);
#   traceroute:  traceroute -I -n -q 1 -N 1 -w 1;
# and prints each one's median wall time over interleaved runs (ours, traceroute, ours
# ...; bash's EPOCHREALTIME, 1 µs clock, around the whole command), the ratio of the
# medians, the start-up cost (--help, the same way), the time from exec to the first
# probe (strace) and our run's peak memory (VmHWM). A benchmark, not a test: needs
# root, and sends probes only inside the testbed's namespaces.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
testbed_bench default-run.sh 30 1000 "$@"
warmup=3

need_tools default-run.sh "$build/bin/orbitrace-trace" traceroute strace
with_work_dir
hold_testbed default-run.sh late-target

in_host="ip netns exec $host"
ours="$in_host env -u ORBITRACE_GEO_URL -u ORBITRACE_MAP_URL $build/bin/orbitrace-trace -n --json $target"
theirs="$in_host traceroute -I -n -q 1 -N 1 -w 1 $target"

# Both must reach the target before they are timed.
$ours >"$work/ours.json" || { echo "default-run.sh: orbitrace-trace failed" >&2; exit 1; }
grep -q '"address": "'"$target"'"' "$work/ours.json" || { echo "default-run.sh: no target in" >&2; cat "$work/ours.json" >&2; exit 1; }
$theirs >"$work/theirs.txt" && grep -q " $target " "$work/theirs.txt" ||
  { echo "default-run.sh: traceroute did not reach $target" >&2; cat "$work/theirs.txt" >&2; exit 1; }

declare -A commands=(
  [ours]="$ours"
  [traceroute]="$theirs"
  [ours-help]="$build/bin/orbitrace-trace --help"
  [traceroute-help]="traceroute --help"
)
time_interleaved "$warmup" /dev/null ours traceroute ours-help traceroute-help
time_interleaved "$runs" "$work/run" ours traceroute
time_interleaved "$runs" "$work/help" ours-help traceroute-help

report() {  # report <file> <ours> <theirs>: each one's median (min–max), then the ratio
  local name
  for name in "$2" "$3"; do
    printf "  %-16s %7s ms  (%s)\n" "$name" "$(median_ms "$1" "$name")" "$(spread_ms "$1" "$name")"
  done
  awk -v a="$(median_ms "$1" "$2")" -v b="$(median_ms "$1" "$3")" -v o="$2" -v t="$3" \
    'BEGIN { printf "  ratio of medians %s / %s: %.2f\n", o, t, a / b }'
}
echo "The default run to $target (late-target: 4 hops, the target 25 ms late), incl. ip netns exec;"
echo "$(interleaved_note "$runs"); median (min–max):"
report "$work/run" ours traceroute
echo "Start-up: --help, the same way"
report "$work/help" ours-help traceroute-help
echo "  shared libraries loaded by orbitrace-trace: $(ldd "$build/bin/orbitrace-trace" | wc -l)"

# From exec to the first probe, median of 10 runs; --seccomp-bpf stops only at the calls
# named, so the run is barely slowed.
for _ in $(seq 10); do
  $in_host strace -f --seccomp-bpf -ttt -e trace=execve,sendto -o "$work/strace" \
    "$build/bin/orbitrace-trace" -n --json "$target" >/dev/null 2>&1
  awk '/execve\(/ && !s { s = $2 } / sendto\(/ && s && /IPPROTO_ICMP|sin_addr/ && !f { f = $2 }
       END { if (s && f) printf "%.2f\n", (f - s) * 1000 }' "$work/strace"
done | sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "Exec to first probe: %.1f ms (median of %d runs under strace, µs stamps)\n", v[int((NR + 1) / 2)], NR }'

# Peak memory of the default run, from the kernel's accounting of the child.
rss=$($in_host /usr/bin/time -f '%M' env -u ORBITRACE_GEO_URL -u ORBITRACE_MAP_URL \
  "$build/bin/orbitrace-trace" -n --json "$target" 2>&1 >/dev/null | tail -n 1)
echo "Peak RSS of the default run: ${rss} KiB (one run, /usr/bin/time)"
