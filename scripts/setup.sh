#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent:
# when everything is already there it says nothing and touches nothing.
# With --sweep it also installs the one ZIP writer the damage sweep
# (bench/zip_damage_sweep.py) takes archives from that no test needs: jar.
set -euo pipefail

PACKAGES=(
  cmake ninja-build pkg-config g++
  libgtest-dev libgmock-dev
  libicu-dev libsqlite3-dev zlib1g-dev libminizip-dev libzstd-dev
  libpugixml-dev libgumbo-dev libcurl4-openssl-dev
  libglib2.0-dev libgmime-3.0-dev
  libjpeg62-turbo-dev libpng-dev libgif-dev
  libboost-dev libboost-filesystem-dev libboost-system-dev libboost-regex-dev
  libboost-iostreams-dev libboost-thread-dev
  python3 python3-vobject python3-icalendar python3-recurring-ical-events
  libical-dev libcctz-dev
  locales tzdata zip unzip libarchive-tools 7zip strace
  qt6-base-dev qt6-svg-dev fonts-dejavu-core
)
if [ "${1:-}" = "--sweep" ]; then
  PACKAGES+=(default-jdk-headless)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The locale tests run under a non-English locale; make sure one exists.
if command -v locale >/dev/null && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    $SUDO locale-gen >/dev/null 2>&1 || true
  fi
fi
