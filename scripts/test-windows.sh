#!/usr/bin/env bash
# The Windows job: builds the Qt-free half with mingw-w64 and runs its tests under Wine.
# Usage: scripts/test-windows.sh [build-dir]   (default: build-windows beside the sources)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-windows}
build=$(mkdir -p "$build" && cd "$build" && pwd)
start=$(date +%s)

# The Qt-free half (libraries, nelvo-update) and its tests, optimised as shipped but without
# debugging data, which doubles the compiler's time here.
"$here/scripts/setup.sh" --windows "$build" -DNELVO_TEST_HOOKS=ON -DNELVO_BUILD_TESTS=ON -DNELVO_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"

# Wine of the build folder's own, never ~/.wine; quiet; Hebrew, so that Windows' ANSI code page
# is 1255 as on the product's computers, from a locale made here (the system is not changed).
export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LOCPATH="$build/locale"
if [ ! -d "$LOCPATH/he_IL.UTF-8" ]; then
  mkdir -p "$LOCPATH"
  localedef -i he_IL -f UTF-8 "$LOCPATH/he_IL.UTF-8"
fi
{ export LC_ALL=he_IL.UTF-8; } 2>/dev/null  # this shell does not know the locale; Wine does
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # A 64-bit Wine alone reports the 32-bit half missing; the prefix is made all the same. The
  # start goes on in the background: wait for it, or the first test program would.
  /usr/lib/wine/wine64 wineboot --init || true
  wineserver -w
  [ -f "$WINEPREFIX/system.reg" ] || { echo "test-windows.sh: Wine made no prefix" >&2; exit 1; }
fi
# One Wine server for the whole run instead of one per test program, and one Windows program
# that lives as long as the run (a cmd.exe reading from a pipe that we hold open): Wine's own
# background programs then start once, with no output of ours, instead of with each test
# program's, whose output ctest would wait on until they end. Both stop on the way out.
wineserver -p
keeper="$build/wine-keeper.fifo"
rm -f "$keeper"
mkfifo "$keeper"
/usr/lib/wine/wine64 cmd.exe <"$keeper" >/dev/null 2>&1 &
exec 3>"$keeper"
trap 'exec 3>&-; wineserver -k 2>/dev/null || true; rm -f "$keeper"' EXIT
/usr/lib/wine/wine64 cmd.exe /c exit </dev/null >/dev/null 2>&1

cd "$build"
ctest --output-on-failure -j 2 --timeout 600
echo "Windows job: $(( $(date +%s) - start )) s"
