#!/usr/bin/env bash
# Sets up, builds and runs Orbitrace's command-line trace: scripts/run.sh [options] TARGET
# (see orbitrace-trace --help). Sending ICMP probes needs CAP_NET_RAW or a
# net.ipv4.ping_group_range that includes your group (see README).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/scripts/setup.sh" >&2
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
exec "$top/build/bin/orbitrace-trace" "$@"
