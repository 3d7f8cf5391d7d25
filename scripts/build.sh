#!/usr/bin/env bash
# Sets up (when something is missing), configures once and builds everything.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELQUIST_BUILD_DIR:-$root/build}"
# VELQUIST_SETUP_DONE: the caller has just run the set-up.
[ -n "${VELQUIST_SETUP_DONE:-}" ] || bash "$root/scripts/setup.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -- -k 0 ${VELQUIST_NINJA_FLAGS:-} >&2
