#!/usr/bin/env bash
# The window stays alive while a name is looked up from a name server that never
# answers, under a virtual X display with no window manager, in the testbed
# (silent-resolver: the lookup waits out the resolver's time-outs, 8 s or more):
#   1. Enter on a host name sends its query to the silent name server;
#   2. the window answers a ping (as a window manager sends one) within 0.5 s meanwhile;
#   3. closing the window during the lookup ends the program within 1.5 s.
# window-resolver-e2e.sh <orbitrace program>. Needs root (network namespaces); exits 77
# (skipped) without it.
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "${BASH_SOURCE[0]}")/window-e2e-lib.sh"

name=host.example
queries=/run/orbitrace-testbed/resolver.log

e2e_begin silent-resolver
new_config "$work/config"
start_window "$work/config"
xdotool windowfocus --sync "$main"
# The check below means something only if an idle window passes it.
python3 "$ping_window" "$main" 2000 || fail "the idle window does not answer a ping"

xdotool type --delay 20 "$name"
xdotool key Return
for _ in $(seq 40); do grep -qx "$name" "$queries" && break; sleep 0.025; done
grep -qx "$name" "$queries" || fail "no query for $name reached the silent name server"

# Both checks run, so that a failure tells all that is wrong.
problems=()
python3 "$ping_window" "$main" 500 ||
  problems+=("the window did not answer a ping within 0.5 s during the lookup (its events are not served)")
if [ "$(windows | wc -l)" -ne 1 ]; then
  problems+=("a message box opened before the name server could answer")
fi
start=$(date +%s%N)
python3 "$close_window" "$main"
for _ in $(seq 100); do kill -0 "$window_pid" 2>/dev/null || break; sleep 0.02; done
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
if kill -0 "$window_pid" 2>/dev/null; then
  problems+=("the program still runs ${elapsed_ms} ms after its window was closed during the lookup")
elif [ "$elapsed_ms" -gt 1500 ]; then
  problems+=("the program took ${elapsed_ms} ms to end after its window was closed during the lookup")
elif ! wait "$window_pid"; then
  problems+=("the program exited with a failure after its window was closed during the lookup")
fi
if [ ${#problems[@]} -gt 0 ]; then
  joined=$(printf '%s; ' "${problems[@]}")
  fail "${joined%; }"
fi
echo "ok: the window answered during the lookup, and closed during it, the program ended in ${elapsed_ms} ms"
