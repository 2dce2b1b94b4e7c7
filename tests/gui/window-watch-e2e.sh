#!/usr/bin/env bash
# A watch from the keyboard under a virtual X display with no window manager, in the
# testbed (all-answer: four hops, the target the fourth), counting the echo requests
# that leave the host namespace:
#   1. Ctrl+Enter watches: in about 3 s, each TTL is probed, and answered, more than once;
#   2. after Escape, no probe leaves for 2.5 s (longer than a round's interval);
#   3. the window is idle again: Enter traces once, its probes end, and no box opened.
# window-watch-e2e.sh <orbitrace program>. Needs root (network namespaces); exits 77
# (skipped) without it.
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "${BASH_SOURCE[0]}")/window-e2e-lib.sh"

hops=4
e2e_begin all-answer
count_host_probes
new_config "$work/config"
start_window "$work/config"

# What each TTL's node sent back: r1 to r3 expire TTL 1 to 3, the target answers TTL 4.
answers() {
  echo "$(icmp_out r1 OutTimeExcds) $(icmp_out r2 OutTimeExcds) $(icmp_out r3 OutTimeExcds)" \
    "$(icmp_out target OutEchoReps)"
}

xdotool windowfocus --sync "$main"
xdotool type --delay 20 '203.0.113.10'
read -r -a answered_before <<<"$(answers)"
before=$(host_probes)
xdotool key ctrl+Return
wait_for_rise "$before" host_probes || fail "Ctrl+Enter started no watch"
sleep 3
wait_for_rise "$(host_probes)" host_probes || fail "the watch stopped sending before Escape"
watched=$(($(host_probes) - before))
[ "$watched" -gt $((2 * hops)) ] ||
  fail "$watched probe(s) in about 3 s of watching $hops hops: the route was not probed round after round"

read -r -a answered_after <<<"$(answers)"
per_ttl=""
for ttl in 1 2 3 4; do
  n=$((answered_after[ttl - 1] - answered_before[ttl - 1]))
  per_ttl+=" $n"
  [ "$n" -gt 1 ] || fail "TTL $ttl was answered $n time(s) in about 3 s of watching, not round after round"
done

xdotool key Escape
# The round under way may finish; from here on nothing may leave.
sleep 0.5
stopped_at=$(host_probes)
sleep 2.5
after=$(host_probes)
[ "$after" -eq "$stopped_at" ] || fail "$((after - stopped_at)) probe(s) left in the 2.5 s after Escape"

# Idle: Enter traces once, and that trace ends.
before=$(host_probes)
xdotool key Return
wait_for_rise "$before" host_probes || fail "Enter after the watch started no trace"
sleep 2
settled=$(host_probes)
sleep 1.5
[ "$(host_probes)" -eq "$settled" ] || fail "probes kept leaving after Enter: a watch, not a one-shot trace"
traced=$((settled - before))
[ "$traced" -le $((2 * hops)) ] || fail "Enter sent $traced probes for $hops hops"
[ "$(windows | wc -l)" -eq 1 ] || fail "a message box opened"
echo "ok: $watched probes in about 3 s of watching (answers per TTL:$per_ttl), none after Escape, then a trace of $traced"
