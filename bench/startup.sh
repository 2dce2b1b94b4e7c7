#!/usr/bin/env bash
# startup.sh [build dir] [runs]: what the embedded services cost a run. Times
# orbitrace-trace on the testbed's route (203.0.113.10, 4 hops) run as a user runs it,
# with no service settings, so that it starts its own services and reads their data
# meanwhile, against a run whose ORBITRACE_GEO_URL and ORBITRACE_MAP_URL name an
# orbitrace-server that has read its data already. Prints each one's median over
# interleaved runs (default, services, default, services ...; bash's EPOCHREALTIME,
# 1 µs clock, around the whole command) and the ratio of the medians. A benchmark, not
# a test: needs root, and sends probes only inside the testbed's namespaces.
#
# Both run inside ortb-host, whose loopback is its own, so the server is started
# there too. Neither asks for a map (no --map), so the own services read no map data.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
testbed_bench startup.sh 20 1000 "$@"
port=18090  # on the host namespace's own loopback
warmup=2

need_tools startup.sh "$build/bin/orbitrace-trace" "$build/bin/orbitrace-server"
with_work_dir
hold_testbed startup.sh all-answer
start_server_in_host startup.sh "$port"

in_host="ip netns exec $host"
services="ORBITRACE_GEO_URL=http://127.0.0.1:$port ORBITRACE_MAP_URL=http://127.0.0.1:$port"
# -u: a setting in the caller's environment must not turn the default run into the other.
declare -A commands=(
  [trace-default]="$in_host env -u ORBITRACE_GEO_URL -u ORBITRACE_MAP_URL $build/bin/orbitrace-trace --json $target"
  [trace-services]="$in_host env $services $build/bin/orbitrace-trace --json $target"
)
order=(trace-default trace-services)
reference=trace-services  # the ratio is to this one

# Each must reach the target before it is timed.
for name in "${order[@]}"; do
  ${commands[$name]} >"$work/check.json" 2>"$work/check.err" ||
    { echo "startup.sh: $name failed:" >&2; cat "$work/check.err" >&2; exit 1; }
  grep -q '"address": "'"$target"'"' "$work/check.json" ||
    { echo "startup.sh: $name did not trace $target:" >&2; cat "$work/check.json" >&2; exit 1; }
done

time_interleaved "$warmup" /dev/null "${order[@]}"
time_interleaved "$runs" "$work/times" "${order[@]}"

echo "orbitrace-trace to $target in the testbed (4 hops), after $warmup warm-up rounds, incl. ip netns exec;"
echo "$(interleaved_note "$runs"); median (min–max):"
for name in "${order[@]}"; do
  printf "  %-16s %8s ms  (%s)\n" "$name" "$(median_ms "$work/times" "$name")" "$(spread_ms "$work/times" "$name")"
done
echo "Ratio of medians to $reference:"
for name in "${order[@]}"; do
  [ "$name" = "$reference" ] && continue
  awk -v a="$(median_ms "$work/times" "$name")" -v b="$(median_ms "$work/times" "$reference")" -v n="$name" \
    'BEGIN { printf "  %-16s %6.2f\n", n, a / b }'
done
