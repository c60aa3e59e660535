#!/usr/bin/env bash
# Installs what building and testing Nelvo needs on Debian, then configures and builds.
# Usage: scripts/setup.sh [--target T]... [build-dir [cmake options...]]
#   --target T   build only T (and what it needs); repeatable. Default: everything.
# The build keeps the options it was configured with, except those given here.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
targets=()
while [ $# -gt 0 ] && [ "$1" = --target ]; do
  targets+=(--target "$2")
  shift 2
done
build=${1:-$here/build}
[ $# -gt 0 ] && shift

packages=(build-essential cmake ninja-build pkg-config
  libsqlite3-dev sqlite3 libssl-dev libsodium-dev libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev libgl-dev
  fonts-dejavu-core fonts-noto-core fonts-liberation2 xvfb xauth
  libxcb1-dev qt6-translations-l10n openbox x11-utils imagemagick
  clang libclang-rt-14-dev lintian)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
