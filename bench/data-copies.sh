#!/usr/bin/env bash
# What serving the data from private copies costs orbitrace-server. Starts each server
# binary on the data, runs times, and prints the means of: the time from start to
# "listening on" (the data is read by then), VmRSS and VmHWM then, the copies it maps
# (their pages are all in memory, whatever RSS shows: written, never faulted in), and
# the machine's shared memory (Shmem, where the copies live) before and after; then the
# time a reload (SIGHUP) takes and the highest Shmem seen during it, when old and new
# copies are both held. A benchmark, not a test.
#   bench/data-copies.sh [runs (5)] [server binary...]
# The default binary is build/bin/orbitrace-server; name an older build beside it to
# compare. ORBITRACE_DATA_DIR picks the data (default data/). Shmem is the machine's:
# other programs that allocate shared memory meanwhile skew it.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/bench/lib.sh"
runs=${1:-5}
shift || true
servers=("$@")
[ ${#servers[@]} -gt 0 ] || servers=("$top/build/bin/orbitrace-server")
data=${ORBITRACE_DATA_DIR:-$top/data}
max_runs=100
[[ "$runs" =~ ^[0-9]+$ ]] && [ "$runs" -ge 1 ] && [ "$runs" -le "$max_runs" ] ||
  { echo "data-copies.sh: runs must be 1 to $max_runs" >&2; exit 2; }
for server in "${servers[@]}"; do
  [ -x "$server" ] || { echo "data-copies.sh: no server at $server; build it first" >&2; exit 2; }
done

with_work_dir

kib() { awk -v k="$1" '$1 == k ":" { print $2 }' "$2"; }
ms_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }

# The bytes of the server's memfd mappings, each copy once however it is split.
mapped_copies() {
  local range perms offset device inode path start end total=0
  declare -A seen=()
  while read -r range perms offset device inode path; do
    case "$path" in /memfd:orbitrace:*) ;; *) continue ;; esac
    start=${range%-*} end=${range#*-}
    seen[$inode]=$(( ${seen[$inode]:-0} + 16#$end - 16#$start ))
  done <"/proc/$server_pid/maps"
  for inode in "${!seen[@]}"; do total=$(( total + seen[$inode] )); done
  echo $(( total / 1024 ))
}

# One run of server; prints "start_ms rss_kib hwm_kib copies_kib shmem_delta_kib
# reload_ms reload_shmem_peak_delta_kib".
one_run() {
  local server=$1 line shmem_before started start_ms rss hwm copies shmem_after
  rm -f "$work/out" "$work/err"
  mkfifo "$work/out"
  exec 3<>"$work/out"
  shmem_before=$(kib Shmem /proc/meminfo)
  started=$EPOCHREALTIME
  "$server" --listen 127.0.0.1:0 --data "$data" >"$work/out" 2>"$work/err" &
  server_pid=$!
  read -r -t 60 -u 3 line || { echo "data-copies.sh: $server did not start" >&2; cat "$work/err" >&2; exit 1; }
  start_ms=$(ms_since "$started")
  case "$line" in "listening on "*) ;; *) echo "data-copies.sh: $line" >&2; exit 1 ;; esac
  rss=$(kib VmRSS "/proc/$server_pid/status")
  hwm=$(kib VmHWM "/proc/$server_pid/status")
  copies=$(mapped_copies)
  shmem_after=$(kib Shmem /proc/meminfo)

  # The reload ends with the map data's line; Shmem is sampled until then.
  local peak=$shmem_after now reloaded=0
  started=$EPOCHREALTIME
  kill -HUP "$server_pid"
  for _ in $(seq 1 3000); do
    now=$(kib Shmem /proc/meminfo)
    [ "$now" -gt "$peak" ] && peak=$now
    if grep -qE '^reload: (the map data files are unchanged|maps now from|new map data refused)' "$work/err"; then
      reloaded=1
      break
    fi
    sleep 0.005
  done
  [ "$reloaded" -eq 1 ] || { echo "data-copies.sh: no reload within 15 s" >&2; cat "$work/err" >&2; exit 1; }
  echo "$start_ms $rss $hwm $copies $(( shmem_after - shmem_before )) $(ms_since "$started") $(( peak - shmem_before ))"
  kill -TERM "$server_pid"
  wait "$server_pid" || true
  server_pid=
  exec 3<&-
}

echo "data: $data ($(du -shL "$data/geolite2/GeoLite2-City.mmdb" | cut -f1) database," \
  "$(du -chL "$data"/asn/asn-ipv?.csv | tail -1 | cut -f1) network tables); means of $runs runs each," \
  "one build after the other; times by bash's EPOCHREALTIME (1 µs clock) to 1 ms; a shared machine"
printf '%-44s %8s %8s %8s %8s %8s %9s %12s\n' server "start" VmRSS VmHWM copies "Shmem+" reload "reload Shmem+"
for server in "${servers[@]}"; do
  # Not through a pipe: one_run runs in this shell, where the clean-up sees its server.
  : >"$work/runs"
  for _ in $(seq 1 "$runs"); do one_run "$server" >>"$work/runs"; done
  awk -v name="$server" '{ for (i = 1; i <= NF; ++i) sum[i] += $i }
      END { printf "%-44s %6.0fms %6.0fMB %6.0fMB %6.0fMB %6.0fMB %7.0fms %10.0fMB\n", substr(name, length(name) - 43),
            sum[1] / NR, sum[2] / NR / 1024, sum[3] / NR / 1024, sum[4] / NR / 1024, sum[5] / NR / 1024,
            sum[6] / NR, sum[7] / NR / 1024 }' "$work/runs"
done
