#!/usr/bin/env bash
# watch-truth.sh [build dir] [runs]: what the watch puts on the target and how soon it
# tells real loss, beside mtr, on the testbed's route (203.0.113.10, 4 hops).
#  1. Probes on the target per round: nft counts, on the target, the echo requests, UDP
#     datagrams and TCP SYNs that come from the host while orbitrace-trace --rounds and
#     mtr --report -c run the same rounds (ICMP 10 rounds, UDP with 8 flows 20 rounds,
#     TCP to port 443 10 rounds; mtr has no flows, so its UDP run has one), 0.1 s apart.
#  2. Rounds to a correct verdict: r2 drops 10% or 1% of what it forwards to the
#     target; orbitrace-trace --rounds N --json runs for N = 25, 50, 100, ... 3200, and
#     the least N whose report calls the target's loss forward-loss is taken, per run.
#     mtr gives no verdict: its Loss% at the target after the same rounds is shown.
# A benchmark, not a test: needs root; numbers only (-n), our services refused.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
testbed_bench watch-truth.sh 3 10 "${1:-}" "${2:-3}"
interval=0.1
refused_port=18081  # nothing listens there
ladder=(25 50 100 200 400 800 1600 3200)

need_tools watch-truth.sh "$build/bin/orbitrace-trace" mtr nft python3
with_work_dir
in_host="ip netns exec $host"
ours="$in_host env ORBITRACE_GEO_URL=http://127.0.0.1:$refused_port ORBITRACE_MAP_URL=http://127.0.0.1:$refused_port $build/bin/orbitrace-trace -n"

# count_on_target: fresh counters on the target for what the host sends it.
count_on_target() {
  ip netns exec ortb-target nft delete table inet bench_count 2>/dev/null || true
  ip netns exec ortb-target nft -f - <<'EOF'
table inet bench_count {
  counter probes_echo {}
  counter probes_udp {}
  counter probes_syn {}
  chain input {
    type filter hook input priority -10; policy accept;
    ip saddr 192.0.2.1 icmp type echo-request counter name probes_echo
    ip saddr 192.0.2.1 meta l4proto udp counter name probes_udp
    ip saddr 192.0.2.1 tcp flags & (syn | ack) == syn counter name probes_syn
  }
}
EOF
}
counted() {  # counted <counter>: packets so far
  ip netns exec ortb-target nft -j list counter inet bench_count "$1" |
    python3 -c 'import json,sys; print(next(i["counter"]["packets"] for i in json.load(sys.stdin)["nftables"] if "counter" in i))'
}

hold_testbed watch-truth.sh all-answer
echo "1. Probes that reach the target ($target, TTL 4), rounds every $interval s; median of $runs runs"
printf "  %-34s %8s %12s   %s\n" "" "probes" "per round" "command"
probe_case() {  # probe_case <label> <counter> <rounds> <command...>
  local label=$1 counter=$2 rounds=$3 values=() i
  shift 3
  for i in $(seq 1 "$runs"); do
    count_on_target
    "$@" >/dev/null 2>&1 </dev/null || true
    values+=("$(counted "$counter")")
  done
  local median
  median=$(printf '%s\n' "${values[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  printf "  %-34s %8s %12.1f   %s\n" "$label" "$median" "$(awk -v p="$median" -v r="$rounds" 'BEGIN { print p / r }')" \
    "$(echo "$*" | sed "s|$in_host ||; s|env ORBITRACE_GEO_URL=[^ ]* ORBITRACE_MAP_URL=[^ ]* ||; s|$build/bin/||")"
}
# shellcheck disable=SC2086  # command lines split at spaces
{
  probe_case "orbitrace ICMP, 10 rounds" probes_echo 10 $ours --rounds 10 --interval $interval $target
  probe_case "mtr ICMP, 10 rounds" probes_echo 10 $in_host mtr --report -n -c 10 -i $interval $target
  probe_case "orbitrace UDP, 8 flows, 20 rounds" probes_udp 20 $ours -P udp --flows 8 --rounds 20 --interval $interval $target
  probe_case "mtr UDP, 20 rounds" probes_udp 20 $in_host mtr --report -n -u -c 20 -i $interval $target
  probe_case "orbitrace TCP 443, 10 rounds" probes_syn 10 $ours -P tcp -p 443 --rounds 10 --interval $interval $target
  probe_case "mtr TCP 443, 10 rounds" probes_syn 10 $in_host mtr --report -n -T -P 443 -c 10 -i $interval $target
}
ip netns exec ortb-target nft delete table inet bench_count 2>/dev/null || true

# set_forward_loss <percent>: r2 drops that share of what it forwards to the target.
set_forward_loss() {
  ip netns exec ortb-r2 nft delete table inet ortb_forward_loss 2>/dev/null || true
  ip netns exec ortb-r2 nft -f - <<EOF
table inet ortb_forward_loss {
  chain forward {
    type filter hook forward priority 0; policy accept;
    ip daddr $target numgen random mod 1000 < $1 drop
  }
}
EOF
}
target_verdict() {  # target_verdict <report file>: "verdict loss" of the last hop
  python3 -c 'import json,sys; h=json.load(open(sys.argv[1]))["hops"][-1]; print(h["verdict"], h["loss"])' "$1"
}
mtr_loss() {  # mtr_loss <report file>: the target's Loss%
  awk -v t="$target" '$2 == t { print $3 }' "$1"
}

echo
echo "2. Rounds until the target's loss is called forward-loss (r2 drops what it forwards), every $interval s"
for permille in 100 10; do
  set_forward_loss "$permille"
  found=()
  for run in $(seq 1 "$runs"); do
    at=never
    for rounds in "${ladder[@]}"; do
      # shellcheck disable=SC2086
      $ours --json --rounds "$rounds" --interval $interval $target >"$work/ours.json" 2>/dev/null </dev/null || true
      read -r verdict loss < <(target_verdict "$work/ours.json")
      if [ "$verdict" = forward-loss ]; then at=$rounds; break; fi
    done
    found+=("$at")
    echo "  $((permille / 10)).$((permille % 10))% loss, run $run: forward-loss after $at rounds (target: $verdict, $loss% lost)"
  done
  echo "  $((permille / 10)).$((permille % 10))% loss: rounds to the verdict in $runs runs: ${found[*]} (at $interval s a round)"
  for rounds in 100 800; do
    $in_host mtr --report -n -c "$rounds" -i $interval $target >"$work/mtr.report" 2>/dev/null </dev/null || true
    echo "  mtr after $rounds rounds: the target's Loss% $(mtr_loss "$work/mtr.report") (no verdict)"
  done
done
