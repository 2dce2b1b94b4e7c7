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
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
program=$(realpath "$1")
testbed="$top/tests/testbed/testbed.sh"
close_window="$top/tests/gui/x11-close.py"

if [ "$(id -u)" -ne 0 ]; then echo "skipped: the testbed needs root (network namespaces)"; exit 77; fi
# One testbed at a time, for the whole test: testbed.sh leaves the lock to us.
mkdir -p /run/lock
exec 9>/run/lock/orbitrace-testbed.lock
flock -w 240 9 || { echo "FAIL: another testbed run holds the lock"; exit 1; }
export ORTB_LOCKED=1

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "$testbed" down >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$testbed" up silent-target >/dev/null

# A free display of Xvfb's own choosing.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

# The test's own settings, lock files and no reverse lookups.
mkdir -p "$work/config/Kestrix" "$work/runtime"
chmod 700 "$work/runtime"
printf '[trace]\nnames=false\n' >"$work/config/Kestrix/Orbitrace.conf"
ip netns exec ortb-host env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" \
  XDG_RUNTIME_DIR="$work/runtime" "$program" >"$work/window.log" 2>&1 & window_pid=$!
pids+=("$window_pid")

windows() { xdotool search --onlyvisible --name '^Orbitrace$' 2>/dev/null || true; }
wait_for_windows() {  # wait_for_windows <count>: up to 5 s
  for _ in $(seq 100); do [ "$(windows | wc -l)" -eq "$1" ] && return 0; sleep 0.05; done
  return 1
}
icmp_time_exceeded_sent_by_r1() {
  ip netns exec ortb-r1 awk '/^Icmp:/ { if (!n++) { for (i = 2; i <= NF; i++) if ($i == "OutTimeExcds") c = i }
                                       else print $c }' /proc/net/snmp
}

wait_for_windows 1 || fail "the window did not appear ($(cat "$work/window.log"))"
main=$(windows)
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

before=$(icmp_time_exceeded_sent_by_r1)
xdotool windowfocus --sync "$main"
xdotool key ctrl+a
xdotool type --delay 20 '203.0.113.10'
xdotool key Return
for _ in $(seq 60); do [ "$(icmp_time_exceeded_sent_by_r1)" -gt "$before" ] && break; sleep 0.05; done
[ "$(icmp_time_exceeded_sent_by_r1)" -gt "$before" ] || fail "the trace typed after the box did not start"
[ "$(windows | wc -l)" -eq 1 ] || fail "a message box opened instead of the trace"

sleep 1  # well into the trace: the target never answers
start=$(date +%s%N)
python3 "$close_window" "$main"
for _ in $(seq 100); do kill -0 "$window_pid" 2>/dev/null || break; sleep 0.02; done
kill -0 "$window_pid" 2>/dev/null && fail "the program still runs 2 s after its window was closed"
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
wait "$window_pid" || fail "the program exited with status $? after its window was closed"
[ "$elapsed_ms" -le 1500 ] || fail "the program took ${elapsed_ms} ms to end after its window was closed"
echo "ok: Enter closed the box and opened no other; the trace ran; closed during it, the program ended in ${elapsed_ms} ms"
