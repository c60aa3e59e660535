#!/usr/bin/env bash
# Installs what building and testing Nelvo needs on Debian, then configures and builds.
# Usage: scripts/setup.sh [--windows] [--target T]... [build-dir [cmake options...]]
#   --windows    the Qt-free half for Windows: mingw-w64, run under Wine (cmake/mingw-w64-x86_64.cmake)
#   --windows32  the same for 32-bit Windows (cmake/mingw-w64-i686.cmake), compiled only
#   --target T   build only T (and what it needs); repeatable. Default: everything.
# The build keeps the options it was configured with, except those given here.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
windows=false
toolchain=mingw-w64-x86_64
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --windows) windows=true; shift ;;
    --windows32) windows=true; toolchain=mingw-w64-i686; shift ;;
    --target) targets+=(--target "$2"); shift 2 ;;
    *) break ;;
  esac
done
build=${1:-$here/build}
[ $# -gt 0 ] && shift

packages=(build-essential cmake ninja-build pkg-config
  libsqlite3-dev sqlite3 libssl-dev libsodium-dev libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev libgl-dev
  fonts-dejavu-core fonts-noto-core fonts-liberation2 xvfb xauth
  libxcb1-dev qt6-translations-l10n openbox x11-utils imagemagick
  clang libclang-rt-14-dev clang-format lintian ccache
  unixodbc unixodbc-dev libsqliteodbc mdbtools odbc-mdbtools)
if $windows; then
  # The cross compilers (their -posix variants have std::thread), Wine to run the tests, the
  # Hebrew locale's sources for Wine's code page, libgcrypt for Ed25519, npm for SQLite.
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 wine locales
    libgcrypt-mingw-w64-dev g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if $windows; then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

cross=()
if $windows; then
  cross=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/$toolchain.cmake" -DNELVO_BUILD_GUI=OFF)
fi
# A compiler cache keyed on paths below the sources, so that a second clone or work tree of the
# same sources compiles from the cache too.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true
launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "${cross[@]}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
