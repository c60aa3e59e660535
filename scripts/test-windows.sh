#!/usr/bin/env bash
# The Windows job: builds the Qt-free half with mingw-w64 and runs its tests under Wine.
# Usage: scripts/test-windows.sh [build-dir]   (default: build-windows beside the sources)
set -euo pipefail
# The whole job without the randomised address layout of Linux processes (setarch -R, inherited
# by Wine and every test program): now and then that layout puts a mapping where Wine must place
# its shared user data, and the program ends at once, before any code of ours runs ("failed to
# map the shared user data: c0000018", hidden by WINEDEBUG=-all): a test that fails in 0.05 s
# with no output.
if [ -z "${NELVO_FIXED_LAYOUT:-}" ]; then
  export NELVO_FIXED_LAYOUT=1
  exec setarch "$(uname -m)" -R "$0" "$@"
fi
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
# A screen of the job's own for the windows of NelvoDisk's tests (Xvfb at a free display number,
# with openbox so that the windows get frames as on a desktop): nothing shows on the user's.
rm -f "$build/xvfb.display"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$build/xvfb.display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$build/xvfb.display" ] && break; sleep 0.1; done
[ -s "$build/xvfb.display" ] || { echo "test-windows.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$build/xvfb.display")"
openbox >/dev/null 2>&1 &
openbox=$!
trap 'kill $openbox $xvfb 2>/dev/null || true' EXIT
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
trap 'exec 3>&-; wineserver -k 2>/dev/null || true; rm -f "$keeper"; kill $openbox $xvfb 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 cmd.exe /c exit </dev/null >/dev/null 2>&1
# The desktop's own program (explorer.exe) starts with the first window: start it here too, so
# that it does not hold the output of the first windowed test program.
/usr/lib/wine/wine64 rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1

cd "$build"
ctest --output-on-failure -j 2 --timeout 600

# The programs for 32-bit Windows, where Jet 4's Access driver lives: compiled, not run (a 64-bit
# Wine alone cannot run them; their tests are the 64-bit build's). SQLite's checked amalgamation
# is the 64-bit build's. Both NelvoDisk.exe builds then go into one folder and zip with the
# README's Windows section.
i686="$build-i686"
mkdir -p "$i686"
[ -d "$i686/sqlite-autoconf-3520000" ] || cp -a "$build/sqlite-autoconf-3520000" "$i686/"
"$here/scripts/setup.sh" --windows32 --target NelvoDisk --target nelvo-update "$i686" -DNELVO_BUILD_TESTS=OFF \
  -DNELVO_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
"$here/scripts/windows-package.sh" "$build/NelvoDisk-windows" "$build/diskupdater_win/NelvoDisk.exe" \
  "$i686/diskupdater_win/NelvoDisk.exe" "$build/console/nelvo-update.exe" "$i686/console/nelvo-update.exe"
echo "Windows job: $(( $(date +%s) - start )) s"
