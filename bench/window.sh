#!/usr/bin/env bash
# window.sh [build dir] [runs]: what a person waits for and what the window costs.
#   1. first paint: from the start to the window's first paint, with the embedded
#      services (no ORBITRACE_*_URL), median over the runs, by two clocks: the
#      program's own under ORBITRACE_TIMING, which counts from the process's start time
#      as the kernel keeps it, in 10 ms ticks (so it is shown to 10 ms), and this
#      script's, bash's EPOCHREALTIME (1 µs) from just before the launch to the report's
#      arrival on a pipe, which also counts ip netns exec;
#   2. peak memory: the window's peak resident size (VmHWM) once a trace of the
#      testbed's route with the embedded services has ended, then once a hop's map has
#      come (see press_and_settle for how the end is known);
#   3. orbitrace-trace's default run against one with the services set (startup.sh).
# A benchmark, not a test: needs root; the window runs under Xvfb inside the testbed's
# host namespace, the only place its probes may go.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
testbed_bench window.sh 10 100 "$@"
display=:78

need_tools window.sh "$build/bin/orbitrace" Xvfb xdotool xdpyinfo
with_work_dir
hold_testbed window.sh all-answer
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
also_stop=("$xvfb_pid")
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

window_pid=
# start_window <stderr>: the window with the embedded services; ip netns exec and env
# exec it in turn, so window_pid is the window itself.
start_window() {
  ip netns exec "$host" env -u ORBITRACE_GEO_URL -u ORBITRACE_MAP_URL ORBITRACE_TIMING=1 \
    "$build/bin/orbitrace" >/dev/null 2>"$1" &
  window_pid=$!
  also_stop=("$xvfb_pid" "$window_pid")
}
stop_window() {
  kill "$window_pid" 2>/dev/null || true
  wait "$window_pid" 2>/dev/null || true
  window_pid=
  also_stop=("$xvfb_pid")
}

# 1. First paint.
: >"$work/paint"
for run in $(seq "$runs"); do
  rm -f "$work/fifo"
  mkfifo "$work/fifo"
  exec 3<>"$work/fifo"
  started=$EPOCHREALTIME
  start_window "$work/fifo"
  own=
  for _ in $(seq 200); do  # lines, each within 20 s
    read -r -t 20 -u 3 line || break
    case "$line" in *"first paint "*) arrived=$EPOCHREALTIME; own=$(sed -n 's/.*first paint \([0-9.]*\) ms.*/\1/p' <<<"$line"); break ;; esac
  done
  stop_window
  exec 3<&-
  [ -n "$own" ] || { echo "window.sh: no first paint reported in run $run" >&2; exit 1; }
  echo "$own $started $arrived" >>"$work/paint"
done
median_column() {  # median_column <file> <awk expression of a line>
  awk "{ printf \"%.6f\\n\", $2 }" "$1" | sort -g |
    awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
own=$(median_column "$work/paint" '$1')
wall=$(median_column "$work/paint" '($3 - $2) * 1000')
echo "first paint (embedded services), median of $runs runs (a shared machine: other builds may run meanwhile):"
awk -v o="$own" -v w="$wall" 'BEGIN {
  printf "  program'\''s clock (from the process start, 10 ms ticks): %.0f ms\n", int(o / 10 + 0.5) * 10
  printf "  script'\''s clock (launch to report, 1 µs clock, incl. ip netns exec): %.1f ms\n", w }'

# press_and_settle <what> <most seconds> <key>...: presses the keys in the window and
# returns once its GUI thread, having taken them, has not woken for 1 s. The keys start
# the work in the handler of the key press itself (a trace, a hop's map), and the
# activity indicator turns a frame every 80 ms until that work ends; with the focus in
# the hop list no text cursor blinks, and an idle window does not wake at all. So a
# thread asleep that long has no work under way. The wakings are the kernel's count of
# the main thread's context switches (/proc/<pid>/status).
context_switches() {
  awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n }' "/proc/$window_pid/status"
}
press_and_settle() {
  local what=$1 most=$2 before now last quiet=0 started=$EPOCHREALTIME
  shift 2
  before=$(context_switches)
  xdotool key "$@"
  for _ in $(seq 50); do
    now=$(context_switches)
    [ "$now" -gt "$before" ] && break
    sleep 0.1
  done
  [ "$now" -gt "$before" ] || { echo "window.sh: the window did not take the keys for $what" >&2; exit 1; }
  last=$now
  for _ in $(seq $(( most * 10 ))); do
    sleep 0.1
    now=$(context_switches)
    if [ "$now" = "$last" ]; then quiet=$(( quiet + 1 )); else quiet=0; last=$now; fi
    if [ "$quiet" -ge 10 ]; then
      awk -v s="$started" -v e="$EPOCHREALTIME" -v w="$what" \
        'BEGIN { printf "  %s: over within %.1f s of the key (polled every 0.1 s)\n", w, e - s - 1 }'
      return 0
    fi
  done
  echo "window.sh: $what did not end within $most s" >&2
  exit 1
}
memory() {
  awk -v at="$1" '/^VmHWM|^VmRSS/ { v[$1] = $2 } END { printf "  %s: VmHWM %.1f MB, VmRSS %.1f MB\n", at, v["VmHWM:"] / 1024, v["VmRSS:"] / 1024 }' \
    "/proc/$window_pid/status"
}

# 2. Peak memory once a trace has ended, and once a hop's map has come.
echo "window memory (embedded services; one run):"
start_window "$work/trace.log"
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Orbitrace$' | head -n 1)
xdotool windowfocus --sync "$window"
xdotool type --delay 10 "$target"
press_and_settle "the trace to $target" 60 Return Tab  # Tab: into the hop list
memory "after the trace"
press_and_settle "the second hop's map" 30 Down Down
memory "after a hop's map"
stop_window

# 3. The command line's default run against one with the services set.
flock -u 9
"$top/tests/testbed/testbed.sh" down >/dev/null
testbed_held=
unset ORTB_LOCKED
bash "$top/bench/startup.sh" "$build" "$runs"
