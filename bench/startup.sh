#!/usr/bin/env bash
# startup.sh [build dir] [runs]: what the embedded services cost a run. Times
# orbitrace-trace on the testbed's route (203.0.113.10, 4 hops) run as a user runs it,
# with no service settings, so that it starts its own services and reads their data
# meanwhile, against a run whose ORBITRACE_GEO_URL and ORBITRACE_MAP_URL name an
# orbitrace-server that has read its data already. Prints each one's mean and spread
# over the runs (hyperfine) and the ratio of the means. A benchmark, not a test: needs
# root, and sends probes only inside the testbed's namespaces.
#
# Both run inside ortb-host, whose loopback is its own, so the server is started
# there too. Neither asks for a map (no --map), so the own services read no map data.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-20}
target=203.0.113.10
host=ortb-host
port=18090  # on the host namespace's own loopback
max_runs=1000
warmup=2

need_root_and_runs startup.sh "$runs" "$max_runs"
for tool in "$build/bin/orbitrace-trace" "$build/bin/orbitrace-server"; do
  [ -x "$tool" ] || { echo "startup.sh: $tool is missing; build it first" >&2; exit 2; }
done
command -v hyperfine >/dev/null || { echo "startup.sh: hyperfine is missing (scripts/setup.sh)" >&2; exit 2; }

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  "$top/tests/testbed/testbed.sh" down >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

hold_testbed startup.sh all-answer

# Started directly (not through a function), so that $! is the server itself. It says
# "listening on" once its data is read.
ip netns exec "$host" "$build/bin/orbitrace-server" --listen "127.0.0.1:$port" \
  >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 1 300); do
  grep -q '^listening on ' "$work/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^listening on http://127.0.0.1:' "$work/server.out" ||
  { echo "startup.sh: orbitrace-server did not start" >&2; cat "$work/server.err" >&2; exit 1; }

# The measured commands, by name, in report order; each runs without a shell.
names=()
declare -A commands
add_command() { names+=("$1"); commands[$1]=$2; }
reference=trace-services  # the ratios are to this one

add_trace_commands() {
  local in_host="ip netns exec $host"
  local services="ORBITRACE_GEO_URL=http://127.0.0.1:$port ORBITRACE_MAP_URL=http://127.0.0.1:$port"
  # -u: a setting in the caller's environment must not turn the default run into the other.
  add_command trace-default \
    "$in_host env -u ORBITRACE_GEO_URL -u ORBITRACE_MAP_URL $build/bin/orbitrace-trace --json $target"
  add_command trace-services "$in_host env $services $build/bin/orbitrace-trace --json $target"
}

# ---- Window start-up ---------------------------------------------------------------
# The window's runs belong here: one add_command per case (name, then the command line,
# run inside ortb-host like the ones above, ending by itself once the route and its map
# are shown). They are checked, timed and reported with the trace runs, each with its
# ratio to $reference.
add_window_commands() {
  :
}
# -------------------------------------------------------------------------------------

add_trace_commands
add_window_commands

# Each trace run must reach the target before it is timed.
for name in "${names[@]}"; do
  [[ $name == trace-* ]] || continue
  ${commands[$name]} >"$work/check.json" 2>"$work/check.err" ||
    { echo "startup.sh: $name failed:" >&2; cat "$work/check.err" >&2; exit 1; }
  grep -q '"address": "'"$target"'"' "$work/check.json" ||
    { echo "startup.sh: $name did not trace $target:" >&2; cat "$work/check.json" >&2; exit 1; }
done

hyperfine_args=(--shell=none --style none --warmup "$warmup" --runs "$runs" --export-csv "$work/times.csv")
for name in "${names[@]}"; do hyperfine_args+=(--command-name "$name" "${commands[$name]}"); done
hyperfine "${hyperfine_args[@]}" >/dev/null

# times.csv: command,mean,stddev,median,user,system,min,max (seconds).
echo "orbitrace-trace to $target in the testbed (4 hops), $runs runs each after $warmup warm-up runs;"
echo "wall time incl. ip netns exec, in ms: mean ± standard deviation (min / median / max)"
awk -F, -v ref="$reference" '
  NR == 1 { next }
  { name[NR] = $1; mean[$1] = $2 * 1000; sd[$1] = $3 * 1000
    printf "  %-16s %8.1f ± %6.1f   (%.1f / %.1f / %.1f)\n", $1, $2 * 1000, $3 * 1000, $7 * 1000, $4 * 1000, $8 * 1000 }
  END {
    if (!(ref in mean)) exit
    print "Ratio of means to " ref " (± from both spreads):"
    for (i = 2; i <= NR; i++) {
      n = name[i]
      if (n == ref) continue
      r = mean[n] / mean[ref]
      e = r * sqrt((sd[n] / mean[n]) ^ 2 + (sd[ref] / mean[ref]) ^ 2)
      printf "  %-16s %6.2f ± %.2f\n", n, r, e
    }
  }' "$work/times.csv"
