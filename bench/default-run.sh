#!/usr/bin/env bash
# default-run.sh [build dir] [runs]: the run a newcomer makes first, side by side with
# traceroute. Traces the testbed's late-target route (203.0.113.10: three routers, then
# the target, which answers 25 ms late) with
#   ours:        orbitrace-trace -n --json, with its own services (no settings);
#   traceroute:  traceroute -I -n -q 1 -N 1 -w 1;
# and prints each one's mean wall time, the ratio, the start-up cost (--help), the time
# from exec to the first probe (strace), and our run's peak memory (VmHWM). A benchmark,
# not a test: needs root, and sends probes only inside the testbed's namespaces.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-30}
target=203.0.113.10
host=ortb-host
max_runs=1000
warmup=3

need_root_and_runs default-run.sh "$runs" "$max_runs"
[ -x "$build/bin/orbitrace-trace" ] || { echo "default-run.sh: build orbitrace-trace first" >&2; exit 2; }
for tool in traceroute hyperfine strace; do
  command -v "$tool" >/dev/null || { echo "default-run.sh: $tool is missing (scripts/setup.sh)" >&2; exit 2; }
done

work=$(mktemp -d)
cleanup() {
  "$top/tests/testbed/testbed.sh" down >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
hold_testbed default-run.sh late-target

in_host="ip netns exec $host"
ours="$in_host env -u ORBITRACE_GEO_URL -u ORBITRACE_MAP_URL $build/bin/orbitrace-trace -n --json $target"
theirs="$in_host traceroute -I -n -q 1 -N 1 -w 1 $target"

# Both must reach the target before they are timed.
$ours >"$work/ours.json" || { echo "default-run.sh: orbitrace-trace failed" >&2; exit 1; }
grep -q '"address": "'"$target"'"' "$work/ours.json" || { echo "default-run.sh: no target in" >&2; cat "$work/ours.json" >&2; exit 1; }
$theirs >"$work/theirs.txt" && grep -q " $target " "$work/theirs.txt" ||
  { echo "default-run.sh: traceroute did not reach $target" >&2; cat "$work/theirs.txt" >&2; exit 1; }

hyperfine --shell=none --style none --warmup "$warmup" --runs "$runs" --export-csv "$work/run.csv" \
  --command-name ours "$ours" --command-name traceroute "$theirs" >/dev/null
hyperfine --shell=none --style none --warmup "$warmup" --runs "$runs" --export-csv "$work/help.csv" \
  --command-name ours-help "$build/bin/orbitrace-trace --help" \
  --command-name traceroute-help "traceroute --help" >/dev/null

report() {  # report <csv> <reference>: mean ± sd (min / median / max), then the ratio
  awk -F, -v ref="$2" '
    NR == 1 { next }
    { name[NR] = $1; mean[$1] = $2 * 1000; sd[$1] = $3 * 1000
      printf "  %-16s %7.1f ± %5.1f ms  (%.1f / %.1f / %.1f)\n", $1, $2 * 1000, $3 * 1000, $7 * 1000, $4 * 1000, $8 * 1000 }
    END {
      for (i = 2; i <= NR; i++) if (name[i] != ref) {
        r = mean[name[i]] / mean[ref]
        e = r * sqrt((sd[name[i]] / mean[name[i]]) ^ 2 + (sd[ref] / mean[ref]) ^ 2)
        printf "  ratio %s / %s: %.2f ± %.2f\n", name[i], ref, r, e
      }
    }' "$1"
}
echo "The default run to $target (late-target: 4 hops, the target 25 ms late), $runs runs each,"
echo "wall time incl. ip netns exec: mean ± sd (min / median / max)"
report "$work/run.csv" traceroute
echo "Start-up: --help"
report "$work/help.csv" traceroute-help
echo "  shared libraries loaded by orbitrace-trace: $(ldd "$build/bin/orbitrace-trace" | wc -l)"

# From exec to the first probe, median of 10 runs; --seccomp-bpf stops only at the calls
# named, so the run is barely slowed.
for _ in $(seq 10); do
  $in_host strace -f --seccomp-bpf -ttt -e trace=execve,sendto -o "$work/strace" \
    "$build/bin/orbitrace-trace" -n --json "$target" >/dev/null 2>&1
  awk '/execve\(/ && !s { s = $2 } / sendto\(/ && s && /IPPROTO_ICMP|sin_addr/ && !f { f = $2 }
       END { if (s && f) printf "%.2f\n", (f - s) * 1000 }' "$work/strace"
done | sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "Exec to first probe: %.1f ms (median of %d)\n", v[int((NR + 1) / 2)], NR }'

# Peak memory of the default run, from the kernel's accounting of the child.
rss=$($in_host /usr/bin/time -f '%M' env -u ORBITRACE_GEO_URL -u ORBITRACE_MAP_URL \
  "$build/bin/orbitrace-trace" -n --json "$target" 2>&1 >/dev/null | tail -n 1)
echo "Peak RSS of the default run: ${rss} KiB"
