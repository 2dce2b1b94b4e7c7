#!/usr/bin/env bash
# build.sh <build dir> [cmake options...]: configures (again only when options are given,
# which CMake keeps in the cache), then builds incrementally.
# BUILD_TARGETS="a b" builds only those targets.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$1; shift
if [ ! -f "$dir/build.ninja" ] || [ $# -gt 0 ]; then
  cmake -S "$top" -B "$dir" -G Ninja "$@"
fi
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
