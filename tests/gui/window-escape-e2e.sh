#!/usr/bin/env bash
# Escape stops a trace towards a target that never answers, under a virtual X display
# with no window manager, in the testbed (silent-target), counting the echo requests
# that leave the host namespace:
#   1. while the trace runs, probes keep leaving;
#   2. after Escape, none leaves for 2.5 s (longer than a probe's 1 s wait);
#   3. the rows found stay (the first is r1's, the last a hop that did not answer);
#   4. the window is idle again: Enter on a new target starts a new trace.
# window-escape-e2e.sh <orbitrace program>. Needs root (network namespaces); exits 77
# (skipped) without it.
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "${BASH_SOURCE[0]}")/window-e2e-lib.sh"

e2e_begin silent-target
count_host_probes
new_config "$work/config"
start_window "$work/config"

xdotool windowfocus --sync "$main"
xdotool type --delay 20 '203.0.113.10'
before=$(host_probes)
xdotool key Return
wait_for_rise "$before" host_probes || fail "the trace did not start"
sleep 2  # past the routers, into the target's silence
wait_for_rise "$(host_probes)" host_probes || fail "the trace stopped sending before Escape"

xdotool key Escape
# What left before the window had the key is the trace's; from here on nothing may.
sleep 0.2
stopped_at=$(host_probes)
sleep 2.5
after=$(host_probes)
[ "$after" -eq "$stopped_at" ] || fail "$((after - stopped_at)) probe(s) left in the 2.5 s after Escape"

xdotool key Tab
last=$(copied_row End)
first=$(copied_row Home)
[ "$first" = 192.0.2.2 ] || fail "after Escape the first hop row is '$first', not r1 (192.0.2.2)"
[ "$last" = "*" ] || fail "after Escape the last hop row is '$last', not a hop that did not answer (*)"

# Back to the field, a new target: probes leave again.
xdotool key shift+Tab
xdotool key ctrl+a
xdotool type --delay 20 '198.51.100.6'
before=$(host_probes)
xdotool key Return
wait_for_rise "$before" host_probes || fail "Enter on a new target after Escape started no trace"
echo "ok: no probe in the 2.5 s after Escape, rows from $first to $last stayed, and a new trace started"
