#!/usr/bin/env bash
# Installs the Debian packages TALLOWAY needs to build, test, benchmark and package.
# Safe to run again: only missing packages are installed.
set -euo pipefail
PACKAGES=(cmake g++ make ninja-build pkg-config libgtest-dev libsqlite3-dev sqlite3 liblmdb-dev tmux
  libical-dev nlohmann-json3-dev
  libcairo2-dev fonts-dejavu-core poppler-utils
  dpkg-dev lintian file man-db groff bash-completion postgresql libpq-dev mold)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${missing[@]}"
fi
