#!/usr/bin/env bash
# Sets up and builds if needed, then starts the desktop application:
#   scripts/run-app.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELQUIST_BUILD_DIR:-$root/build}"
if [ ! -x "$build/velquist-qt" ]; then
  echo "velquist-qt: setting up and building (the first run takes a few minutes)..." >&2
fi
# Only the application's target: a test that does not compile must not stop it.
VELQUIST_NINJA_FLAGS="velquist-qt ${VELQUIST_NINJA_FLAGS:-}" \
  bash "$root/scripts/build.sh" >/dev/null 2>"$build.log" || { cat "$build.log" >&2; exit 1; }
if [ ! -x "$build/velquist-qt" ]; then
  echo "velquist-qt: the desktop application is not built (is Qt 6 installed? see scripts/setup.sh)" >&2
  exit 64
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "velquist-qt: no display; start it from a desktop session, or under Xvfb (see README)" >&2
  exit 1
fi
exec "$build/velquist-qt" "$@"
