# The benchmarks' shared steps; sourced by them, not run. Expects $top (the source tree).

# need_root_and_runs <script> <runs> <most runs>: the testbed needs root, and a run
# count is a number within bounds.
need_root_and_runs() {
  [ "$(id -u)" -eq 0 ] || { echo "$1: needs root (network namespaces)" >&2; exit 2; }
  [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] && [ "$2" -le "$3" ] ||
    { echo "$1: runs must be 1 to $3" >&2; exit 2; }
}

# testbed_bench <script> <default runs> <most runs> [build dir] [runs]: the arguments
# every testbed benchmark takes; sets build, runs, target (the testbed's far end) and
# host (the namespace the tools run in).
testbed_bench() {
  build=$(cd "${4:-$top/build}" && pwd)
  runs=${5:-$2}
  target=203.0.113.10
  host=ortb-host
  need_root_and_runs "$1" "$runs" "$3"
}

# need_tools <script> <tool>...: each a path to an executable or a command on PATH.
need_tools() {
  local script=$1 tool
  shift
  for tool in "$@"; do
    case "$tool" in
      */*) [ -x "$tool" ] || { echo "$script: $tool is missing; build it first" >&2; exit 2; } ;;
      *) command -v "$tool" >/dev/null || { echo "$script: $tool is missing (scripts/setup.sh)" >&2; exit 2; } ;;
    esac
  done
}

# with_work_dir: a scratch folder ($work) and a clean-up on exit that stops what the
# run started (server_pid, the pids in also_stop, the testbed once held) and removes it.
with_work_dir() {
  work=$(mktemp -d)
  server_pid=
  also_stop=()
  testbed_held=
  trap bench_cleanup EXIT
}
bench_cleanup() {
  local pid
  for pid in "${also_stop[@]}" $server_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "$testbed_held" ]; then "$top/tests/testbed/testbed.sh" down >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}

# hold_testbed <script> <scenario>: takes the testbed's lock for the rest of the run,
# so that no test of another process replaces the scenario under it, and brings the
# scenario up. The clean-up of with_work_dir takes it down.
hold_testbed() {
  exec 9>/run/lock/orbitrace-testbed.lock
  flock -w 300 9 || { echo "$1: another testbed run holds the lock" >&2; exit 1; }
  export ORTB_LOCKED=1
  testbed_held=1
  "$top/tests/testbed/testbed.sh" up "$2" >/dev/null
}

# loopback_server_bench <script>: the set-up of a benchmark of orbitrace-server on
# loopback: server (ORBITRACE_SERVER, else the build's), data (ORBITRACE_DATA_DIR, else
# data/) and the scratch folder with its clean-up.
loopback_server_bench() {
  server=${ORBITRACE_SERVER:-$top/build/bin/orbitrace-server}
  data=${ORBITRACE_DATA_DIR:-$top/data}
  [ -x "$server" ] || { echo "$1: no server at $server; build first (scripts/build.sh build)" >&2; exit 1; }
  with_work_dir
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

# start_server_in_host <script> <port> [server argument...]: orbitrace-server inside
# the testbed's host namespace (whose loopback is its own), started directly so that
# server_pid is the server itself; returns once it has read its data and listens.
start_server_in_host() {
  local script=$1 port=$2
  shift 2
  ip netns exec "$host" "$build/bin/orbitrace-server" --listen "127.0.0.1:$port" "$@" \
    >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  for _ in $(seq 1 300); do
    grep -q '^listening on ' "$work/server.out" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^listening on http://127.0.0.1:' "$work/server.out" ||
    { echo "$script: orbitrace-server did not start" >&2; cat "$work/server.err" >&2; exit 1; }
}

# time_interleaved <rounds> <file> <name>...: runs the commands named (from the
# caller's associative array "commands": command lines split at spaces, run without a
# shell) one after the other, round after round (A, B, A, B ...), so that a busy spell
# of the shared machine falls on all of them alike rather than on one. Appends
# "name start end" (seconds, from bash's EPOCHREALTIME: 1 µs resolution) per run to the
# file. The caller's functions before_run and after_run, where defined, are called with
# the name around each run, outside the time taken. Exit statuses are not looked at:
# the callers check each command once before.
time_interleaved() {
  local rounds=$1 file=$2 name start end
  shift 2
  for _ in $(seq 1 "$rounds"); do
    for name in "$@"; do
      if declare -F before_run >/dev/null; then before_run "$name"; fi
      start=$EPOCHREALTIME
      ${commands[$name]} >/dev/null 2>&1 </dev/null || true
      end=$EPOCHREALTIME
      if declare -F after_run >/dev/null; then after_run "$name"; fi
      echo "$name $start $end" >>"$file"
    done
  done
}

# median_ms <file> <name>: the median wall time of that name's runs in a file of
# time_interleaved, in ms with one decimal (the middle two's mean for an even count).
median_ms() {
  awk -v n="$2" '$1 == n { printf "%.6f\n", ($3 - $2) * 1000 }' "$1" | sort -g |
    awk '{ v[NR] = $1 } END { if (!NR) exit 1; m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m }'
}

# spread_ms <file> <name>: "min–max" of that name's runs, in ms.
spread_ms() {
  awk -v n="$2" '$1 == n { t = ($3 - $2) * 1000; if (!c++ || t < lo) lo = t; if (t > hi) hi = t }
                 END { printf "%.1f–%.1f", lo, hi }' "$1"
}

# How every figure of time_interleaved is taken, for the scripts' headings.
interleaved_note() {
  echo "median of $1 interleaved runs each (A, B, A, B ...), wall time by bash's EPOCHREALTIME (1 µs clock)," \
    "printed to 0.1 ms; a shared machine: other builds may run meanwhile"
}
