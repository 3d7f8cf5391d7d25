#!/usr/bin/env bash
# Sets up and builds if needed, then runs the command-line converter:
#   scripts/run.sh convert ARCHIVE.olm --format eml --output DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELQUIST_BUILD_DIR:-$root/build}"
bash "$root/scripts/build.sh" >/dev/null 2>"$build.log" || { cat "$build.log" >&2; exit 1; }
if [ -x "$build/velquist" ]; then
  exec "$build/velquist" "$@"
fi
echo "velquist: the command-line converter is not built yet" >&2
exit 64
