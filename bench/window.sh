#!/usr/bin/env bash
# window.sh [build dir] [runs]: what a person waits for and what the window costs.
#   1. first paint: from the process's start to the window's first paint, with the
#      embedded services (no ORBITRACE_*_URL), as the program reports it under
#      ORBITRACE_TIMING; mean, min and max over the runs;
#   2. peak memory: the window's peak resident size (VmHWM) after tracing the testbed's
#      route with the embedded services and selecting a hop (one more map);
#   3. orbitrace-trace's default run against one with the services set (startup.sh).
# A benchmark, not a test: needs root; the window runs under Xvfb inside the testbed's
# host namespace, the only place its probes may go.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-10}
host=ortb-host
display=:78
max_runs=100

need_root_and_runs window.sh "$runs" "$max_runs"
[ -x "$build/bin/orbitrace" ] || { echo "window.sh: $build/bin/orbitrace is missing; build it first" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=
window_pid=
cleanup() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  "$top/tests/testbed/testbed.sh" down >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

hold_testbed window.sh all-answer
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

start_window() {  # start_window <log>: the window with the embedded services
  ip netns exec "$host" env -u ORBITRACE_GEO_URL -u ORBITRACE_MAP_URL ORBITRACE_TIMING=1 \
    "$build/bin/orbitrace" 2>"$1" &
  window_pid=$!
}
stop_window() { kill "$window_pid" 2>/dev/null || true; wait "$window_pid" 2>/dev/null || true; window_pid=; }

# 1. First paint.
times=()
for run in $(seq "$runs"); do
  start_window "$work/paint.$run"
  for _ in $(seq 100); do grep -qs 'first paint' "$work/paint.$run" && break; sleep 0.05; done
  stop_window
  t=$(sed -n 's/.*first paint \([0-9.]*\) ms.*/\1/p' "$work/paint.$run")
  [ -n "$t" ] || { echo "window.sh: no first paint reported" >&2; cat "$work/paint.$run" >&2; exit 1; }
  times+=("$t")
done
printf '%s\n' "${times[@]}" | awk -v runs="$runs" '
  { sum += $1; if (NR == 1 || $1 < min) min = $1; if ($1 > max) max = $1 }
  END { printf "first paint (embedded services): mean %.1f ms, min %.1f, max %.1f over %d runs\n", sum / NR, min, max, runs }'

# 2. Peak memory after a trace with the embedded services.
start_window "$work/trace.log"
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Orbitrace$' | head -n 1)
xdotool windowfocus --sync "$window"
xdotool type --delay 10 '203.0.113.10'
xdotool key Return
sleep 4
xdotool key Tab Down Down
sleep 2
pid=$(pgrep -n -x orbitrace)
awk '/^VmHWM|^VmRSS/ { printf "window after a trace: %s %.1f MB\n", $1, $2 / 1024 }' "/proc/$pid/status"
stop_window

# 3. The command line's default run against one with the services set.
flock -u 9
"$top/tests/testbed/testbed.sh" down >/dev/null
unset ORTB_LOCKED
bash "$top/bench/startup.sh" "$build" "$runs"
