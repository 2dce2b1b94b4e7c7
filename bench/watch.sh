#!/usr/bin/env bash
# watch.sh [build dir] [rounds] [runs]: `orbitrace-trace --rounds N` beside
# `mtr --report -c N` on the testbed's all-answer route (203.0.113.10, 4 hops), both
# at one round every 0.2 s, numbers only (-n), our services refused (mtr looks up no
# places either). Each runs `runs` times, interleaved (A, B, A, B ...), under GNU time:
# wall time, CPU (user + system) and peak memory (maximum resident set), as medians;
# then the report each printed in its last run. Without mtr (Debian package mtr-tiny)
# it says how to install it and measures ours alone. A benchmark, not a test: needs
# root.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
testbed_bench watch.sh 3 20 "${1:-}" "${3:-3}"
rounds=${2:-20}
[[ "$rounds" =~ ^[0-9]+$ ]] && [ "$rounds" -ge 1 ] && [ "$rounds" -le 1000 ] ||
  { echo "watch.sh: rounds must be 1 to 1000" >&2; exit 2; }
interval=0.2
refused_port=18081  # nothing listens there

need_tools watch.sh "$build/bin/orbitrace-trace" /usr/bin/time
with_mtr=1
if ! command -v mtr >/dev/null; then
  echo "watch.sh: mtr is not installed (apt-get install mtr-tiny); measuring orbitrace-trace alone" >&2
  with_mtr=
fi
with_work_dir
hold_testbed watch.sh all-answer

in_host="ip netns exec $host"
refused="ORBITRACE_GEO_URL=http://127.0.0.1:$refused_port ORBITRACE_MAP_URL=http://127.0.0.1:$refused_port"
declare -A commands=(
  [ours]="$in_host env $refused $build/bin/orbitrace-trace -n --rounds $rounds --interval $interval $target"
  [mtr]="$in_host mtr --report -n -c $rounds -i $interval $target"
)
order=(ours)
[ -z "$with_mtr" ] || order+=(mtr)

# One run of each under GNU time: "name wall user system maxrss_kb" appended to the
# figures, what it printed kept as the name's last report.
for _ in $(seq 1 "$runs"); do
  for name in "${order[@]}"; do
    # shellcheck disable=SC2086  # the command line splits at spaces, as time_interleaved's
    /usr/bin/time -f "$name %e %U %S %M" -o "$work/one" ${commands[$name]} >"$work/$name.report" 2>/dev/null </dev/null
    cat "$work/one" >>"$work/figures"
  done
done

# shown <name>: the command as a person would type it.
shown() {
  local c=${commands[$1]#"$in_host "}
  echo "${c/"env $refused "/"(services refused) "}"
}
median() {  # median <name> <awk expression over $2 wall, $3 user, $4 system, $5 maxrss>
  awk -v n="$1" '$1 == n { print '"$2"' }' "$work/figures" | sort -g |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m }'
}

echo "Route to $target (4 hops), $rounds rounds every $interval s, numbers only, incl. ip netns exec;"
echo "medians of $runs interleaved runs by GNU time (wall and CPU to 10 ms, peak resident memory):"
printf "  %-6s %9s %9s %9s %12s   %s\n" "" "wall s" "CPU s" "CPU/round" "peak MiB" "command"
for name in "${order[@]}"; do
  cpu=$(median "$name" '$3 + $4')
  printf "  %-6s %9s %9s %8.1fms %12s   %s\n" "$name" "$(median "$name" '$2')" "$cpu" \
    "$(awk -v c="$cpu" -v r="$rounds" 'BEGIN { print c * 1000 / r }')" "$(median "$name" '$5 / 1024')" \
    "$(shown "$name")"
done
for name in "${order[@]}"; do
  echo
  echo "What $name printed (last run):"
  sed 's/^/  /' "$work/$name.report"
done
