#!/usr/bin/env bash
# Sets up and builds if needed, then runs the command-line converter:
#   scripts/run.sh convert ARCHIVE.olm --format eml --output DIR
# A Ctrl-C, SIGTERM or SIGHUP before the converter runs (while it is built)
# cancels as a first one in the converter does: nothing is converted and the
# run ends with 1, not by the signal. From exec on the converter takes them.
trap 'echo "velquist: cancelled before the conversion began; nothing was written" >&2; exit 1' INT TERM HUP
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELQUIST_BUILD_DIR:-$root/build}"
if [ ! -x "$build/velquist" ]; then
  echo "velquist: setting up and building (the first run takes a few minutes)..." >&2
fi
# Only the converter's target: a test that does not compile must not stop it.
VELQUIST_NINJA_FLAGS="velquist ${VELQUIST_NINJA_FLAGS:-}" \
  bash "$root/scripts/build.sh" >/dev/null 2>"$build.log" || { cat "$build.log" >&2; exit 1; }
if [ -x "$build/velquist" ]; then
  exec "$build/velquist" "$@"
fi
echo "velquist: the command-line converter is not built yet" >&2
exit 64
