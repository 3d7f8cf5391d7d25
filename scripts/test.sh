#!/usr/bin/env bash
# Sets up, builds and runs every test. The last lines are CTest's summary.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELQUIST_BUILD_DIR:-$root/build}"
bash "$root/scripts/build.sh"
cd "$build"
exec ctest --output-on-failure -j "$(nproc)" "$@"
