#!/usr/bin/env bash
# Sets up, builds and runs Orbitrace:
#   scripts/run.sh                    opens the window;
#   scripts/run.sh [options] TARGET   traces from the terminal (see orbitrace-trace --help).
# Sending ICMP probes needs CAP_NET_RAW or a net.ipv4.ping_group_range that includes
# your group (see README).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/scripts/setup.sh" >&2
# The test suite is not built here: its libraries are the test command's set-up.
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBITRACE_TESTS=OFF >&2
if [ $# -eq 0 ]; then
  exec "$top/build/bin/orbitrace"
fi
exec "$top/build/bin/orbitrace-trace" "$@"
