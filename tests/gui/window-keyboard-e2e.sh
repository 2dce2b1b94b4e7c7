#!/usr/bin/env bash
# The window driven from the keyboard under a virtual X display with no window manager,
# tracing in the testbed (silent-target: the trace runs for as long as a user may wait):
#   1. Enter in the field with a name that cannot be had opens "Unknown name: ...";
#   2. Enter on that box closes it, and no other box opens (its release reaches the
#      field, which must not start the lookup again);
#   3. a trace typed next runs (r1 answers its first probe);
#   4. closing the window during that trace ends the program within 1.5 s.
# window-keyboard-e2e.sh <orbitrace program>. Needs root (network namespaces); exits 77
# (skipped) without it.
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "${BASH_SOURCE[0]}")/window-e2e-lib.sh"

e2e_begin silent-target
new_config "$work/config"
start_window "$work/config"
xdotool windowfocus --sync "$main"
xdotool type --delay 20 '/no-such-name'
xdotool key Return
wait_for_windows 2 || fail "no message box for a name that cannot be had"
box=$(windows | grep -vx "$main")
xdotool windowfocus --sync "$box"
xdotool key Return
sleep 1
windows | grep -qx "$box" && fail "Enter did not close the message box"
[ "$(windows | wc -l)" -eq 1 ] || fail "another message box opened after Enter closed the first"

before=$(icmp_out r1 OutTimeExcds)
xdotool windowfocus --sync "$main"
xdotool key ctrl+a
xdotool type --delay 20 '203.0.113.10'
xdotool key Return
wait_for_rise "$before" icmp_out r1 OutTimeExcds || fail "the trace typed after the box did not start"
[ "$(windows | wc -l)" -eq 1 ] || fail "a message box opened instead of the trace"

sleep 1  # well into the trace: the target never answers
close_and_wait 1500
echo "ok: Enter closed the box and opened no other; the trace ran; closed during it, the program ended in ${elapsed_ms} ms"
