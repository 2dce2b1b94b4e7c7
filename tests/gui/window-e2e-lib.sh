# Sourced by the window's end-to-end scripts: the program runs in the testbed's host
# namespace on a virtual X display with no window manager. The caller sets `program`
# and `set -euo pipefail`, then calls e2e_begin.
e2e_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
testbed="$e2e_top/tests/testbed/testbed.sh"
close_window="$e2e_top/tests/gui/x11-close.py"
ping_window="$e2e_top/tests/gui/x11-ping.py"
splitter_sizes="$e2e_top/tests/gui/splitter-sizes.py"

fail() { echo "FAIL: $*"; exit 1; }

# e2e_begin <scenario>: root, the testbed's lock for the whole test, the scenario and a
# display. Exits 77 (skipped) without root.
e2e_begin() {
  if [ "$(id -u)" -ne 0 ]; then echo "skipped: the testbed needs root (network namespaces)"; exit 77; fi
  # One testbed at a time, for the whole test: testbed.sh leaves the lock to us.
  mkdir -p /run/lock
  exec 9>/run/lock/orbitrace-testbed.lock
  flock -w 240 9 || fail "another testbed run holds the lock"
  export ORTB_LOCKED=1

  work=$(mktemp -d)
  pids=()
  trap e2e_cleanup EXIT
  "$testbed" up "$1" >/dev/null

  # A free display of Xvfb's own choosing. It must not reset when its last client leaves:
  # between two runs of the program, or while xdotool polls for a window that connects
  # meanwhile, a reset drops the newcomer.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n 1 "$work/display")"
  mkdir -p "$work/runtime"
  chmod 700 "$work/runtime"
}

e2e_cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "$testbed" down >/dev/null 2>&1 || true
  rm -rf "$work"
}

# new_config <dir>: settings of the test's own, with no reverse lookups.
new_config() {
  mkdir -p "$1/Kestrix"
  printf '[trace]\nnames=false\n' >"$1/Kestrix/Orbitrace.conf"
}

# start_window <config dir>: runs the program in the host namespace (window_pid) and
# waits for its window (main).
start_window() {
  ip netns exec ortb-host env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$1" ORBITRACE_HISTORY="$1/history.sqlite" \
    XDG_RUNTIME_DIR="$work/runtime" "$program" >>"$work/window.log" 2>&1 &
  window_pid=$!
  pids+=("$window_pid")
  wait_for_windows 1 || fail "the window did not appear ($(cat "$work/window.log"))"
  main=$(windows)
}

windows() { xdotool search --onlyvisible --name '^Orbitrace$' 2>/dev/null || true; }
wait_for_windows() {  # wait_for_windows <count>: up to 5 s
  for _ in $(seq 100); do [ "$(windows | wc -l)" -eq "$1" ] && return 0; sleep 0.05; done
  return 1
}

# close_and_wait <limit ms>: closes the main window as a window manager would, and
# fails unless the program ends within the limit with status 0 (elapsed_ms).
close_and_wait() {
  local start
  start=$(date +%s%N)
  python3 "$close_window" "$main"
  for _ in $(seq 100); do kill -0 "$window_pid" 2>/dev/null || break; sleep 0.02; done
  kill -0 "$window_pid" 2>/dev/null && fail "the program still runs 2 s after its window was closed"
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  wait "$window_pid" || fail "the program exited with status $? after its window was closed"
  [ "$elapsed_ms" -le "$1" ] || fail "the program took ${elapsed_ms} ms to end after its window was closed"
}

# icmp_out <node> <field>: a counter of the node's /proc/net/snmp "Icmp:" lines, such as
# OutTimeExcds (time-exceeded sent) or OutEchoReps (echo replies sent).
icmp_out() {
  ip netns exec "ortb-$1" awk -v field="$2" \
    '/^Icmp:/ { if (!n++) { for (i = 2; i <= NF; i++) if ($i == field) c = i } else print $c }' /proc/net/snmp
}

# Echo requests leaving the host namespace, either family, counted by nftables.
count_host_probes() {
  ip netns exec ortb-host nft -f - <<'EOF'
table inet ortbe2e {
  counter probes {}
  chain output {
    type filter hook output priority 0; policy accept;
    icmp type echo-request counter name probes
    icmpv6 type echo-request counter name probes
  }
}
EOF
}
host_probes() {
  ip netns exec ortb-host nft list counter inet ortbe2e probes | awk '$1 == "packets" { print $2 }'
}

# wait_for_rise <value> <command...>: waits up to 3 s for the command's output to rise
# above the value (read before the action that should raise it); returns 1 if it did not.
wait_for_rise() {
  local before=$1
  shift
  for _ in $(seq 60); do [ "$("$@")" -gt "$before" ] && return 0; sleep 0.05; done
  return 1
}

# copied_row <key>: the address of the row that <key> (Home, End...) moves the selection
# to in the hop list, through the list's menu (Menu, then its first entry); the list has
# the focus. Prints "(no menu)" when the menu did not open.
copied_row() {
  # An empty clipboard first, so that what is read was copied now. xclip serves it from
  # the background until the window takes the clipboard over.
  printf '' | xclip -selection clipboard -i >/dev/null 2>&1
  xdotool key "$1"
  xdotool key Menu
  # Keys sent before the menu is up would move the list's selection instead.
  local menu="" text=""
  for _ in $(seq 60); do
    menu=$(xdotool search --onlyvisible --class '^Orbitrace$' 2>/dev/null | grep -vx "$main" || true)
    [ -n "$menu" ] && break
    sleep 0.05
  done
  [ -n "$menu" ] || { echo "(no menu)"; return; }
  xdotool key Down Return
  for _ in $(seq 60); do
    xdotool search --onlyvisible --class '^Orbitrace$' 2>/dev/null | grep -qx "$menu" || break
    sleep 0.05
  done
  for _ in $(seq 40); do
    text=$(timeout 1 xclip -o -selection clipboard 2>/dev/null || true)
    [ -n "$text" ] && break
    sleep 0.05
  done
  echo "$text"
}
