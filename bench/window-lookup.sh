#!/usr/bin/env bash
# window-lookup.sh [program] [runs]: what a user feels while a name server does not
# answer (the testbed's silent-resolver scenario: a name server that reads queries and
# never replies, timeout:4 attempts:2). Per run: Enter on a host name, then
#   1. the window's answer time to a ping (the _NET_WM_PING a window manager sends), and
#   2. the time from closing the window during the lookup to the program's end;
# and, for scale, the ping's answer time from the idle window before Enter. Ping times
# count from the ping's send; the close, from the close request.
# Prints each run and the median and worst of both. A benchmark, not a test: needs root;
# the window runs under Xvfb inside the testbed's host namespace.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=$(realpath "${1:-$top/build/bin/orbitrace}")
runs=${2:-5}
[[ "$runs" =~ ^[0-9]+$ ]] && [ "$runs" -ge 1 ] && [ "$runs" -le 50 ] || { echo "runs: 1 to 50" >&2; exit 2; }
source "$top/tests/gui/window-e2e-lib.sh"

queries=/run/orbitrace-testbed/resolver.log
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

e2e_begin silent-resolver
pings=() closes=() idles=()
for run in $(seq "$runs"); do
  name="host$run.example"
  new_config "$work/config$run"
  start_window "$work/config$run"
  xdotool windowfocus --sync "$main"
  idles+=("$(python3 "$ping_window" "$main" 10000)") || fail "the idle window did not answer a ping within 10 s"
  xdotool type --delay 20 "$name"
  xdotool key Return
  for _ in $(seq 80); do grep -qx "$name" "$queries" && break; sleep 0.025; done
  grep -qx "$name" "$queries" || fail "no query for $name reached the silent name server"
  ping_ms=$(python3 "$ping_window" "$main" 10000) || fail "no answer to a ping within 10 s"
  close_and_wait 10000
  pings+=("$ping_ms") closes+=("$elapsed_ms")
  echo "run $run: ping answered in ${idles[-1]} ms idle, ${ping_ms} ms during the lookup; closed, the program ended in ${elapsed_ms} ms"
done
printf 'ping, idle window: median %s ms\n' "$(printf '%s\n' "${idles[@]}" | median)"
printf 'ping during a lookup: median %s ms, worst %s ms\n' \
  "$(printf '%s\n' "${pings[@]}" | median)" "$(printf '%s\n' "${pings[@]}" | sort -g | tail -n 1)"
printf 'close during a lookup to the end: median %s ms, worst %s ms\n' \
  "$(printf '%s\n' "${closes[@]}" | median)" "$(printf '%s\n' "${closes[@]}" | sort -g | tail -n 1)"
