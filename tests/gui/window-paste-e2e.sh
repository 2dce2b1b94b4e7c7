#!/usr/bin/env bash
# A target pasted with the white space a copy from a terminal or a page brings along (a
# tab before it, a line end after it) traces, under a virtual X display with no window
# manager, in the testbed (all-answer):
#   1. the pasted text goes to the field with ctrl+v, Enter starts the trace;
#   2. r1 reports its first hop and the target answers its echo requests;
#   3. the hop list holds the route: the first row is r1, the last the target (read with
#      the list's copy action).
# window-paste-e2e.sh <orbitrace program>. Needs root (network namespaces); exits 77
# (skipped) without it.
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "${BASH_SOURCE[0]}")/window-e2e-lib.sh"

e2e_begin all-answer
new_config "$work/config"
start_window "$work/config"

# xclip stays in the foreground, the clipboard's owner until the window takes it over.
printf '\t203.0.113.10\n' >"$work/pasted"
xclip -quiet -selection clipboard -i "$work/pasted" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 40); do
  [ "$(timeout 1 xclip -o -selection clipboard 2>/dev/null || true)" = "$(cat "$work/pasted")" ] && break
  sleep 0.05
done
cmp -s <(timeout 1 xclip -o -selection clipboard) "$work/pasted" || fail "xclip does not serve the text to paste"

time_exceeded_before=$(icmp_out r1 OutTimeExcds)
echo_replies_before=$(icmp_out target OutEchoReps)
xdotool windowfocus --sync "$main"
xdotool key ctrl+v
xdotool key Return
for _ in $(seq 100); do [ "$(icmp_out target OutEchoReps)" -gt "$echo_replies_before" ] && break; sleep 0.05; done
[ "$(icmp_out r1 OutTimeExcds)" -gt "$time_exceeded_before" ] || fail "the pasted target did not start a trace"
[ "$(icmp_out target OutEchoReps)" -gt "$echo_replies_before" ] || fail "the trace did not reach the target"

sleep 0.5  # the last row reaches the list
xdotool key Tab
# Tab makes the first row current but selects none: End, then Home, select each.
last=$(copied_row End)
first=$(copied_row Home)
[ "$first" = 192.0.2.2 ] || fail "the first hop row is '$first', not r1 (192.0.2.2)"
[ "$last" = 203.0.113.10 ] || fail "the last hop row is '$last', not the target (203.0.113.10)"
echo "ok: the pasted target traced; its rows run from $first to $last"
