#!/usr/bin/env bash
# probe-kinds.sh [build dir] [runs] [sequential runs]: the time of each probe kind of
# orbitrace-trace on the testbed's silent-target route (203.0.113.10), beside traceroute
# with the same settings:
#   ICMP  orbitrace-trace -P icmp            traceroute -I
#   UDP   orbitrace-trace -P udp -p 33434    traceroute -U -p 33434
#   TCP   orbitrace-trace -P tcp -p 443      traceroute -T -p 443
# once one probe at a time (ours by default, traceroute -N 1) and once 16 at a time
# (--parallel=16, traceroute -N 16); one probe per hop (-q 1), at most 29 hops (our limit,
# -m 29), a fixed 1 s wait (-w 1,0,0: by default traceroute cuts its wait short once a
# nearer or farther hop has answered, which we never do), numbers only (-n), our services
# refused. Each figure is the median (and min–max) of interleaved runs (each round runs
# every command once), timed from bash's EPOCHREALTIME (1 µs clock) around the whole
# command, ip netns exec included: `runs` rounds (10) of the parallel commands and
# `sequential runs` rounds (3) of the one-at-a-time ones, which wait out about 26 s each.
# A benchmark, not a test: needs root, and sends probes only inside the testbed.
#
# It relies on the silent-target scenario dropping everything the target sends, so that
# every kind waits out TTL 4 to 29. Where the target still answers UDP or TCP (port
# unreachable, a reset), that kind's route ends at TTL 4 and the script says so beside
# its figures.
#
# An orbitrace-trace that does not know -P yet sends ICMP only: its ICMP rows are run
# without the flag and the UDP and TCP rows are left out.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
testbed_bench probe-kinds.sh 10 100 "$@"
sequential_runs=${3:-3}
need_root_and_runs probe-kinds.sh "$sequential_runs" 20
refused_port=18081  # nothing listens there, in the host namespace
parallel=16
max_hops=29
udp_port=33434
tcp_port=443
first_hop=192.0.2.2

need_tools probe-kinds.sh "$build/bin/orbitrace-trace" traceroute
with_work_dir
hold_testbed probe-kinds.sh silent-target

in_host="ip netns exec $host"
refused="env ORBITRACE_GEO_URL=http://127.0.0.1:$refused_port ORBITRACE_MAP_URL=http://127.0.0.1:$refused_port"
ours="$in_host $refused $build/bin/orbitrace-trace -n --json"
theirs="$in_host traceroute -n -q 1 -m $max_hops -w 1,0,0"

kinds=(icmp)
if "$build/bin/orbitrace-trace" --help 2>&1 | grep -qE -- '(^|[[ ])-P[ =]'; then
  kinds=(icmp udp tcp)
  declare -A ours_kind=([icmp]="-P icmp" [udp]="-P udp -p $udp_port" [tcp]="-P tcp -p $tcp_port")
else
  declare -A ours_kind=([icmp]="")
  echo "probe-kinds.sh: this orbitrace-trace has no -P: ICMP only, run without the flag"
fi
declare -A their_kind=([icmp]="-I" [udp]="-U -p $udp_port" [tcp]="-T -p $tcp_port")

declare -A commands=()
sequential=() parallel_names=()
for kind in "${kinds[@]}"; do
  commands[ours-$kind]="$ours ${ours_kind[$kind]} $target"
  commands[traceroute-$kind]="$theirs -N 1 ${their_kind[$kind]} $target"
  commands[ours-$kind-$parallel]="$ours ${ours_kind[$kind]} --parallel=$parallel $target"
  commands[traceroute-$kind-$parallel]="$theirs -N $parallel ${their_kind[$kind]} $target"
  sequential+=("ours-$kind" "traceroute-$kind")
  parallel_names+=("ours-$kind-$parallel" "traceroute-$kind-$parallel")
done

# Each must get past the first router before it is timed; a target that answers is noted.
declare -A note=()
for name in "${sequential[@]}" "${parallel_names[@]}"; do
  ${commands[$name]} >"$work/check" 2>&1 </dev/null || true  # ours ends with 1: its services are refused
  grep -q "$first_hop" "$work/check" ||
    { echo "probe-kinds.sh: $name did not reach $first_hop" >&2; cat "$work/check" >&2; exit 1; }
  if grep -v '^traceroute to' "$work/check" | grep -qE "\"address\": \"$target\"| $target "; then
    note[$name]="  [the target answered]"
  fi
done

# shown <name>: the command as a person would type it.
shown() {
  local c=${commands[$1]#"$in_host "}
  c=${c/"$refused $build/bin/"/"(services refused) "}
  echo "${c//  / }"
}
print_medians() {  # print_medians <file> <name>...
  local file=$1 name
  shift
  for name in "$@"; do
    printf "  %-20s %9s ms  (%s)   %s%s\n" "$name" "$(median_ms "$file" "$name")" "$(spread_ms "$file" "$name")" \
      "$(shown "$name")" "${note[$name]:-}"
  done
}
print_ratios() {  # print_ratios <file> <suffix>
  local kind
  for kind in "${kinds[@]}"; do
    awk -v a="$(median_ms "$1" "traceroute-$kind$2")" -v b="$(median_ms "$1" "ours-$kind$2")" -v k="$kind$2" \
      'BEGIN { printf "  traceroute / ours, %-8s %6.2f\n", k, a / b }'
  done
}

time_interleaved "$runs" "$work/parallel" "${parallel_names[@]}"
echo "Route to $target whose target never answers (silent-target), $max_hops hops at most, 1 s wait,"
echo "$parallel probes at a time; $(interleaved_note "$runs"); median (min–max):"
print_medians "$work/parallel" "${parallel_names[@]}"
print_ratios "$work/parallel" "-$parallel"

time_interleaved "$sequential_runs" "$work/sequential" "${sequential[@]}"
echo "The same route, one probe at a time; $(interleaved_note "$sequential_runs"); median (min–max):"
print_medians "$work/sequential" "${sequential[@]}"
print_ratios "$work/sequential" ""
