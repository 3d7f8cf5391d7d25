#!/usr/bin/env bash
# Sets up and builds if needed, then runs the command-line converter:
#   scripts/run.sh convert ARCHIVE.olm --format eml --output DIR
# A Ctrl-C, SIGTERM or SIGHUP before the converter runs (while it is built)
# cancels as a first one in the converter does: nothing is converted and the
# run ends with 1, not by the signal. From exec on the converter takes them.
# The build (cmake, ninja and the compilers ninja runs) is stopped whole and
# at once: its process group is sent SIGTERM, which ninja passes on to its
# compilers before it ends. Whatever is still there a few seconds later is
# killed, so nothing of the build outlives the script. The build is the only
# process the script starts in the background: $! is its process and its
# group from the moment it is started (none yet, nothing to stop).
stop_build() {
  local group="${!:-}" tries
  [ -n "$group" ] || return 0
  kill -TERM -- "-$group" 2>/dev/null || return 0
  wait "$group" 2>/dev/null || true
  for tries in $(seq 50); do
    build_running "$group" || return 0
    sleep 0.1
  done
  kill -KILL -- "-$group" 2>/dev/null || true
}
# True while a process of the group $1 is alive (an ended one that nobody has
# reaped yet does not count). Read with builtins only: no process is started
# for each one looked at.
build_running() {
  local group="$1" stat line
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    # The fields after the command's closing parenthesis: state, parent, group.
    set -- ${line##*) }
    [ "${3:-}" = "$group" ] && [ "${1:-}" != Z ] && return 0
  done
  return 1
}
trap 'stop_build; echo "velquist: cancelled before the conversion began; nothing was written" >&2; exit 1' INT TERM HUP
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELQUIST_BUILD_DIR:-$root/build}"
if [ ! -x "$build/velquist" ]; then
  echo "velquist: setting up and building (the first run takes a few minutes)..." >&2
fi
# Set-up runs in the foreground: an installer may ask for a password on the
# terminal, and a package is never cut off halfway through its installation.
bash "$root/scripts/setup.sh" >/dev/null 2>"$build.log" || { cat "$build.log" >&2; exit 1; }
# The build runs in the background, in a process group of its own (job
# control on while it starts): bash holds a trapped signal until its
# foreground child ends, which for a build is minutes, while a wait is cut
# short at once; and the build's own group is one the trap can stop whole.
# Only the converter's target: a test that does not compile must not stop it.
set -m
VELQUIST_SETUP_DONE=1 VELQUIST_NINJA_FLAGS="velquist ${VELQUIST_NINJA_FLAGS:-}" \
  bash "$root/scripts/build.sh" >/dev/null 2>>"$build.log" &
set +m
wait "$!" || { cat "$build.log" >&2; exit 1; }
if [ -x "$build/velquist" ]; then
  exec "$build/velquist" "$@"
fi
echo "velquist: the command-line converter is not built yet" >&2
exit 64
