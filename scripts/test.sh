#!/usr/bin/env bash
# Runs the whole test suite on a Debian 12 machine, installing what is missing first:
#   1. the format check, the main build and every test (the network-namespace tests
#      need root and skip with their reason without it; run as root, as in CI, they
#      must run: a test that would skip fails instead);
#   2. the unit, service and window tests again under AddressSanitizer + UBSan;
#   3. the engine tests under ThreadSanitizer;
#   4. every libFuzzer target for a short, bounded time (none built, or one missing,
#      fails the stage).
# STAGES="main asan tsan fuzz" picks stages; FUZZ_SECONDS sets each fuzzer's time.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
stages=${STAGES:-main asan tsan fuzz}
fuzz_seconds=${FUZZ_SECONDS:-20}

bash scripts/setup.sh --tests

has_stage() { [[ " $stages " == *" $1 "* ]]; }

# Root can make the namespaces, so a netns test that skips here hides a fault.
if [ "$(id -u)" -eq 0 ]; then
  export ORBITRACE_REQUIRE_NETNS_TESTS=1
fi

if has_stage main; then
  echo "== format, main build and all tests"
  scripts/check-format.sh
  scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBITRACE_TESTS=ON
  ctest --test-dir build --output-on-failure --timeout 300
fi

if has_stage asan; then
  echo "== unit, service and window tests under AddressSanitizer + UBSan"
  BUILD_TARGETS="tests_unit tests_services tests_gui" scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug "-DORBITRACE_SANITIZE=address,undefined"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure --timeout 300 -L 'unit|services|gui'
fi

if has_stage tsan; then
  echo "== engine tests under ThreadSanitizer"
  BUILD_TARGETS="tests_engine test_transport_probe" scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug \
    -DORBITRACE_SANITIZE=thread
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure --timeout 300 -L engine
  # The UDP flow channel is read by several probing threads at once: its real sockets on
  # the testbed (they skip, or fail as root, like every netns test).
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure --timeout 300 -L netns -R '^Transport'
fi

if has_stage fuzz; then
  echo "== fuzz targets, ${fuzz_seconds}s each"
  CC=clang CXX=clang++ BUILD_TARGETS=fuzzers scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBITRACE_FUZZ=ON -DORBITRACE_TESTS=OFF
  # Every target the CMake files declare must have been built: a stage that runs
  # none passes nothing.
  listed=$(grep -rhoE --include=CMakeLists.txt --exclude-dir='build*' --exclude-dir=.git \
             'orbitrace_add_fuzzer\([[:space:]]*[A-Za-z0-9_]+' . | sed -E 's/.*\([[:space:]]*//' | sort -u)
  if [ -z "$listed" ]; then
    echo "fuzz: no fuzz target declared in the CMake files"; exit 1
  fi
  missing=0
  for name in $listed; do
    if [ ! -x "build-fuzz/bin/$name" ]; then echo "fuzz: $name was not built"; missing=$((missing + 1)); fi
  done
  [ "$missing" -eq 0 ] || { echo "fuzz: not built: $missing of the declared targets"; exit 1; }
  passed=0 failed=0
  for fuzzer in build-fuzz/bin/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    corpus="build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds="tests/fuzz-seeds/$name"
    args=("$corpus")
    [ -d "$seeds" ] && args+=("$seeds")
    if "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=0 "${args[@]}" \
        > "build-fuzz/$name.log" 2>&1; then
      echo "fuzz: $name ok ($(grep -c '' "$corpus"/* 2>/dev/null | wc -l) inputs in corpus)"
      passed=$((passed + 1))
    else
      echo "fuzz: $name FAILED"; tail -n 40 "build-fuzz/$name.log"
      failed=$((failed + 1))
    fi
  done
  echo "fuzz: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
fi
