#!/usr/bin/env bash
# mutants.sh [NAME...]: measures the tests by planting small faults, one at a time, in a
# scratch copy of the committed tree, and says for each whether a covering test failed
# (killed) or all passed (survived). Not part of CI: run it before calling an issue that
# touches one of these areas done, and give its totals.
#
# The copy is HEAD of this checkout (git archive; MUTANTS_REV names another commit),
# kept in $MUTANTS_DIR/tree and built in $MUTANTS_DIR/build with ccache, so a later run
# rebuilds only what changed. Per fault:
#   1. the line is looked up in the copy: not there (or there twice) is "stale", and
#      the fault must be brought up to date;
#   2. the line is replaced, the covering targets built and the covering tests run;
#   3. the file is put back as it was.
# Before any fault, the covering tests must pass on the unchanged copy: a fault whose
# tests already fail (or do not build) is "invalid", not killed.
# Each fault's test output is kept in $MUTANTS_DIR/logs/NAME.log.
# MUTANTS_OVERLAY="path ..." copies those files of the working tree over HEAD's (or
# "path=file", that file), to try a test before it is committed. The netns tests need
# root, as in CI.
set -euo pipefail
top=${MUTANTS_CHECKOUT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
work=${MUTANTS_DIR:-/tmp/orbitrace-mutants}
tree=$work/tree
build=$work/build
log=$work/last-run.log
# Bounds: one fault's build, and one fault's tests.
build_limit=${MUTANTS_BUILD_SECONDS:-1200}
test_limit=${MUTANTS_TEST_SECONDS:-900}

# The faults: name, file, the line as it reads (leading blanks aside), what it becomes,
# the targets to build, ctest's selection of the tests that cover it and, for a line
# the file holds more than once, the text of a line before it (its first match after
# that line is the one).
names=() files=() befores=() afters=() targets=() selections=() anchors=()
fault() {
  names+=("$1") files+=("$2") befores+=("$3") afters+=("$4") targets+=("$5") selections+=("$6")
  anchors+=("${7:-}")
}

# -- issue 28's survivors
fault state-reached-on-any-answer orbitrace/engine/Core.Watch.State.cpp \
  'const bool EndAnswered = Last && Last->Result == prSuccess;' \
  'const bool EndAnswered = Last && Last->Result != prNone;' \
  'test_engine_units test_engine_threads' '-R ^(RouteState|WatchThread)\.'
fault verdicts-beyond-length orbitrace/engine/Core.Watch.State.cpp \
  'return JudgeHops(std::vector<THopStats>(FHops.begin(), FHops.begin() + FLength), End());' \
  'return JudgeHops(std::vector<THopStats>(FHops.begin(), FHops.end()), End());' \
  'test_engine_units test_engine_threads' '-R ^(RouteState|WatchThread|JudgeHops)'
fault udp-port-unreachable-from-anyone common/IPUtil.Linux.UdpFlowChannel.cpp \
  'Report.Offender == FDest, RttUs(Probe->Sent, &Report));' \
  'true, RttUs(Probe->Sent, &Report));' \
  'test_transport_probe test_transport_packet' '-R ^Transport' \
  'void TUdpFlowChannel::DeliverReport(const TQueuedReport& Report) {'
fault send-time-wrong-clock common/IPUtil.Linux.ProbeSocket.cpp \
  'clock_gettime(CLOCK_REALTIME, &Time.Real);' \
  'clock_gettime(CLOCK_MONOTONIC, &Time.Real);' \
  'test_transport_probe test_transport_packet' '-R ^Transport'
fault printable-c1-boundary orbitrace/engine/Core.PrintableText.cpp \
  'return CodePoint < 0x20 || (CodePoint >= 0x7F && CodePoint <= 0x9F) || CodePoint == 0x2028 ||' \
  'return CodePoint < 0x20 || (CodePoint >= 0x7F && CodePoint < 0x9F) || CodePoint == 0x2028 ||' \
  'test_engine_units test_trace_text test_watch_report' '-R ^(PrintableText|TraceFormat|Watch)'
fault header-count-off-by-one services/ServiceFront.cpp \
  'if (Headers > static_cast<int>(L.MaxHeaderCount))' \
  'if (Headers > static_cast<int>(L.MaxHeaderCount) + 1)' \
  'test_services' '-R ^FrontLimits\.'
fault distance-latitude-term orbitrace/engine/Core.Routing.Summary.cpp \
  'std::cos(R1) * std::cos(R2) * std::sin(DLambda / 2) * std::sin(DLambda / 2);' \
  'std::cos(R1) * std::cos(R1) * std::sin(DLambda / 2) * std::sin(DLambda / 2);' \
  'test_engine_units' '-R ^(Summary|RouteState|Plausibility)\.'
# -- a place from a host name must agree with the route's times
fault name-hint-against-light-speed orbitrace/engine/Core.Routing.NameHints.cpp \
  'const double Reach = kFibreKmPerMs * ((Rtt + 1.0) + (Other.Rtt + 1.0));' \
  'const double Reach = 2 * kFibreKmPerMs * ((Rtt + 1.0) + (Other.Rtt + 1.0));' \
  'test_engine_units' '-R ^NameHints\.'
# -- the verdicts' thresholds and the CSV's formula quoting
fault verdict-significance orbitrace/engine/Core.Watch.Verdict.cpp \
  'constexpr double kAlpha = 0.01;' \
  'constexpr double kAlpha = 0.05;' \
  'test_engine_units test_watch_report' '-R ^(JudgeHops|RouteState|Watch)'
fault verdict-negligible-rise orbitrace/engine/Core.Watch.Verdict.cpp \
  'constexpr double kNegligible = 0.01;' \
  'constexpr double kNegligible = 0.001;' \
  'test_engine_units test_watch_report' '-R ^(JudgeHops|RouteState|Watch)'
fault loss-bound-two-sided orbitrace/engine/Core.Watch.LossTest.cpp \
  'constexpr double kZ95 = 1.6448536269514722;' \
  'constexpr double kZ95 = 1.959963984540054;' \
  'test_engine_units' '-R ^(LossTest|JudgeHops)'
fault csv-formula-tab-and-return orbitrace/frontend/Trace.WatchReport.cpp \
  'constexpr std::string_view kFormulaStarts = "=+-@\t\r";' \
  'constexpr std::string_view kFormulaStarts = "=+-@";' \
  'test_watch_report' '-R ^Watch'
# -- kinds the suite already caught
fault stats-mean-divisor orbitrace/engine/Core.Watch.Stats.cpp \
  'FMeanUs += Delta / static_cast<double>(FReceived);' \
  'FMeanUs += Delta / static_cast<double>(FReceived + 1);' \
  'test_engine_units' '-R ^HopStats\.'
fault stats-population-deviation orbitrace/engine/Core.Watch.Stats.cpp \
  'return FReceived < 2 ? 0 : std::sqrt(FM2 / static_cast<double>(FReceived - 1));' \
  'return FReceived < 2 ? 0 : std::sqrt(FM2 / static_cast<double>(FReceived));' \
  'test_engine_units' '-R ^HopStats\.'
fault stats-percentile-rank orbitrace/engine/Core.Watch.Stats.cpp \
  'const size_t Rank = std::max<size_t>(1, static_cast<size_t>(std::ceil(Clamped / 100 * Sorted.size())));' \
  'const size_t Rank = std::max<size_t>(1, static_cast<size_t>(std::floor(Clamped / 100 * Sorted.size())));' \
  'test_engine_units' '-R ^HopStats\.'
fault plausibility-reach-without-slack orbitrace/engine/Core.Routing.Plausibility.cpp \
  'return kFibreKmPerMs * ((A.Rtt + 1.0) + (B.Rtt + 1.0));' \
  'return kFibreKmPerMs * (A.Rtt + B.Rtt);' \
  'test_engine_units' '-R ^(Plausibility|RouteState)\.'
fault plausibility-double-reach orbitrace/engine/Core.Routing.Plausibility.cpp \
  'if (DistanceKm(Located[J], Located[K]) > ReachKm(Located[J], Located[K])) {' \
  'if (DistanceKm(Located[J], Located[K]) > 2 * ReachKm(Located[J], Located[K])) {' \
  'test_engine_units' '-R ^(Plausibility|RouteState)\.'
fault map-one-path-too-many services/map/MapQuery.cpp \
  'if (Query.Paths.size() == kMaxPaths)' \
  'if (Query.Paths.size() > kMaxPaths)' \
  'test_map_query' '-R ^MapQuery\.'
fault map-points-at-the-limit services/map/MapQuery.cpp \
  'if (PathPoints > kMaxPathPoints)' \
  'if (PathPoints >= kMaxPathPoints)' \
  'test_map_query' '-R ^MapQuery\.'
fault trace-goes-on-past-unreachable orbitrace/engine/Core.Routing.Threads.cpp \
  'return Result == prNone || Result == prExpired;' \
  'return Result != prSuccess;' \
  'test_engine_threads' '-R ^(RoutingThread|ParallelTrace)\.'
fault trace-stops-before-hop-limit orbitrace/engine/Core.Routing.Threads.cpp \
  'for (FTtl = 1; FTtl <= kMaxTtl; ++FTtl) {' \
  'for (FTtl = 1; FTtl < kMaxTtl; ++FTtl) {' \
  'test_engine_threads' '-R ^(RoutingThread|ParallelTrace)\.'

# -- the monitor's: a history batch written outside a transaction, an alert told twice
fault history-batch-outside-transaction orbitrace/history/History.Db.cpp \
  'FDb.Exec("BEGIN IMMEDIATE");' \
  'FDb.Exec("BEGIN IMMEDIATE; COMMIT");' \
  'test_history' '-R ^History(Store|Writer|Retention)'
fault alert-fires-again-instead-of-resolving orbitrace/frontend/Trace.Alerts.cpp \
  'Rule.Firing = !Rule.Firing;' \
  'Rule.Firing = true;' \
  'test_watch_alerts' '-R ^Alert'

wanted=("$@")
is_wanted() {
  [ ${#wanted[@]} -eq 0 ] && return 0
  local w
  for w in "${wanted[@]}"; do [ "$w" = "$1" ] && return 0; done
  return 1
}

mkdir -p "$work/logs"
rm -f "$work"/logs/*.log "$work/test.log"
exec > >(tee "$log") 2>&1
rev=${MUTANTS_REV:-HEAD}
echo "== mutants: $(date -u '+%F %T') UTC, $rev = $(git -C "$top" rev-parse --short "$rev")"

# The scratch copy: HEAD, written over the last one with only the changed files
# touched (new mtimes), so the build stays incremental.
rm -rf "$work/head"
mkdir -p "$work/head" "$tree"
git -C "$top" archive "$rev" | tar -x -C "$work/head"
for entry in ${MUTANTS_OVERLAY:-}; do
  path=${entry%%=*} from=$top/${entry%%=*}
  [ "$entry" = "$path" ] || from=${entry#*=}
  mkdir -p "$work/head/$(dirname "$path")"
  cp "$from" "$work/head/$path"
done
python3 - "$work/head" "$tree" <<'PY'
import filecmp, os, shutil, sys
src, dst = sys.argv[1:3]
keep = set()
for root, dirs, files in os.walk(src):
    rel = os.path.relpath(root, src)
    os.makedirs(os.path.join(dst, rel), exist_ok=True)
    for name in files:
        a, b = os.path.join(root, name), os.path.normpath(os.path.join(dst, rel, name))
        keep.add(b)
        if os.path.islink(a) or not os.path.isfile(b) or not filecmp.cmp(a, b, shallow=False):
            if os.path.lexists(b):
                os.remove(b)
            shutil.copy2(a, b, follow_symlinks=False)
            if not os.path.islink(b):
                os.utime(b)  # newer than what was built from the old one
for root, dirs, files in os.walk(dst):
    dirs[:] = [d for d in dirs if os.path.join(root, d) != os.path.join(dst, "data")]
    for name in files:
        b = os.path.normpath(os.path.join(root, name))
        if b not in keep:
            os.remove(b)
PY
rm -rf "$work/head"
# data/ is downloaded, never committed: the services' tests read it from the copy.
[ -d "$top/data" ] && [ ! -e "$tree/data" ] && ln -s "$top/data" "$tree/data"

export CCACHE_BASEDIR=$tree CCACHE_NOHASHDIR=1
[ "$(id -u)" -eq 0 ] && export ORBITRACE_REQUIRE_NETNS_TESTS=1
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBITRACE_TESTS=ON > "$work/configure.log"
fi

build_targets() {  # <targets...>
  local args=() t
  for t in "$@"; do args+=(--target "$t"); done
  timeout "$build_limit" cmake --build "$build" -j "$(nproc)" "${args[@]}" > "$work/build.log" 2>&1
}

run_tests() {  # <selection>: ctest's own status
  # shellcheck disable=SC2086 # the selection is ctest's words
  timeout "$test_limit" ctest --test-dir "$build" --timeout 300 --output-on-failure $1 > "$work/test.log" 2>&1
}

failed_tests() {
  grep -E '^[[:space:]]+[0-9]+ - ' "$work/test.log" | sed -E 's/^[[:space:]]+[0-9]+ - ([^ ]+).*/\1/' |
    head -n 3 | paste -sd ' ' -
}

# Replaces the line in place, keeping its indent: exit 3 when it is not there exactly
# once (or, with an anchor, when the anchor is not there exactly once or nothing
# matches after it).
plant() {  # <file> <before> <after> <anchor>
  python3 - "$1" "$2" "$3" "$4" <<'PY'
import sys
path, before, after, anchor = sys.argv[1:5]
with open(path, encoding="utf-8") as f:
    lines = f.read().split("\n")
hits = [i for i, line in enumerate(lines) if line.strip() == before.strip()]
if anchor:
    marks = [i for i, line in enumerate(lines) if anchor.strip() in line]
    hits = [i for i in hits if len(marks) == 1 and i > marks[0]][:1]
if len(hits) != 1:
    sys.exit(3)
line = lines[hits[0]]
lines[hits[0]] = line[: len(line) - len(line.lstrip())] + after.strip()
with open(path, "w", encoding="utf-8") as f:
    f.write("\n".join(lines))
PY
}

killed=0 survived=0 stale=0 invalid=0
results=()
declare -A baseline=()
for i in "${!names[@]}"; do
  name=${names[$i]} file=${files[$i]}
  is_wanted "$name" || continue
  start=$SECONDS
  # shellcheck disable=SC2206 # a list of target names
  these=(${targets[$i]})
  key="${targets[$i]}|${selections[$i]}"
  if [ -z "${baseline[$key]:-}" ]; then
    if build_targets "${these[@]}" && run_tests "${selections[$i]}"; then
      baseline[$key]=pass
    else
      baseline[$key]=fail
      echo "-- baseline fails for ${selections[$i]}:"; tail -n 30 "$work/test.log" "$work/build.log" 2>/dev/null
    fi
  fi
  if [ "${baseline[$key]}" != pass ]; then
    verdict="invalid (the covering tests fail without the fault)"; invalid=$((invalid + 1))
  else
    status=3
    if [ -f "$tree/$file" ]; then
      cp "$tree/$file" "$work/original"
      status=0
      plant "$tree/$file" "${befores[$i]}" "${afters[$i]}" "${anchors[$i]}" || status=$?
    fi
    if [ "$status" -eq 3 ]; then
      verdict="stale (the line is not in $file as listed)"; stale=$((stale + 1))
    elif [ "$status" -ne 0 ]; then
      verdict="invalid (could not plant it)"; invalid=$((invalid + 1))
    elif ! build_targets "${these[@]}"; then
      verdict="invalid (does not build)"; invalid=$((invalid + 1))
    elif run_tests "${selections[$i]}"; then
      verdict="SURVIVED"; survived=$((survived + 1))
    else
      verdict="killed by $(failed_tests)"; killed=$((killed + 1))
    fi
    if [ "$status" -ne 3 ]; then
      cp "$work/original" "$tree/$file"
      # Another fault's tests may run these binaries too: never with this fault in them.
      build_targets "${these[@]}" || { echo "the unchanged copy no longer builds"; exit 1; }
    fi
  fi
  cp "$work/test.log" "$work/logs/$name.log" 2>/dev/null || true
  line=$(printf '%-36s %s (%ss)' "$name" "$verdict" $((SECONDS - start)))
  echo "$line"
  results+=("$line")
done

counted=$((killed + survived))
echo "== results"
printf '%s\n' "${results[@]}"
if [ "$counted" -gt 0 ]; then
  echo "== $killed killed, $survived survived of $counted ($((100 * killed / counted))% killed); $stale stale, $invalid invalid"
else
  echo "== no fault measured; $stale stale, $invalid invalid"
fi
[ "$stale" -eq 0 ] && [ "$invalid" -eq 0 ]
