#!/usr/bin/env bash
# build.sh <build dir> [cmake options...]: configures when the directory is new or the
# options differ from the last ones given (run.sh and test.sh share build/ with other
# options), then builds incrementally.
# BUILD_TARGETS="a b" builds only those targets.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$1; shift
options="$*"
last="$dir/.orbitrace-build-options"
if [ ! -f "$dir/build.ninja" ] || { [ $# -gt 0 ] && [ "$(cat "$last" 2>/dev/null)" != "$options" ]; }; then
  cmake -S "$top" -B "$dir" -G Ninja "$@"
  printf '%s' "$options" > "$last"
fi
# Paths relative to the checkout, so that ccache finds its results in any clone.
export CCACHE_BASEDIR="$top"
export CCACHE_NOHASHDIR=1
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
