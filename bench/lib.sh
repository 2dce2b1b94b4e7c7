# The benchmarks' shared steps; sourced by them, not run. Expects $top (the source tree).

# need_root_and_runs <script> <runs> <most runs>: the testbed needs root, and a run
# count is a number within bounds.
need_root_and_runs() {
  [ "$(id -u)" -eq 0 ] || { echo "$1: needs root (network namespaces)" >&2; exit 2; }
  [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] && [ "$2" -le "$3" ] ||
    { echo "$1: runs must be 1 to $3" >&2; exit 2; }
}

# hold_testbed <script> <scenario>: takes the testbed's lock for the rest of the run,
# so that no test of another process replaces the scenario under it, and brings the
# scenario up. The caller's clean-up takes it down.
hold_testbed() {
  exec 9>/run/lock/orbitrace-testbed.lock
  flock -w 300 9 || { echo "$1: another testbed run holds the lock" >&2; exit 1; }
  export ORTB_LOCKED=1
  "$top/tests/testbed/testbed.sh" up "$2" >/dev/null
}

# start_loopback_server <server binary> <data dir> <work dir>: orbitrace-server on a
# free loopback port, its output in the work dir; sets server_pid (for the caller's
# clean-up) and base (its URL) once it listens.
start_loopback_server() {
  "$1" --listen 127.0.0.1:0 --data "$2" >"$3/stdout" 2>"$3/stderr" &
  server_pid=$!
  for _ in $(seq 1 300); do
    grep -q '^listening on ' "$3/stdout" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$3/stderr" >&2; exit 1; }
    sleep 0.1
  done
  base=$(sed -n 's/^listening on //p' "$3/stdout")
  case "$base" in
    http://127.0.0.1:*) ;;
    *) echo "the server did not start (${base:-no address})" >&2; cat "$3/stderr" >&2; exit 1 ;;
  esac
}
