#!/usr/bin/env bash
# Builds the Debian package from a build without the test switches, unpacks it into a
# throwaway root and checks it as a user would meet it: the programs start, find a product
# installed in a Bottles prefix without WINEPREFIX (as when started from the desktop menu),
# ignore the test switches, and lintian reports no error.
# Usage: scripts/test-deb.sh [release-build-dir]   (default build-release, shared with the demo)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-release}

"$here/scripts/setup.sh" "$build" -DNELVO_TEST_HOOKS=OFF -DNELVO_BUILD_TESTS=OFF
if grep -q '^NELVO_TEST_HOOKS:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "test-deb.sh: $build obeys the test switches; it must not be packaged" >&2
  exit 1
fi
rm -f "$build"/nelvo_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/nelvo_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "test-deb.sh: no $deb" >&2; ls "$build"/*.deb >&2 || true; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "test-deb.sh: $*" >&2; exit 1; }

echo "== $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends

# Depends comes from the libraries the programs link (dpkg-shlibdeps).
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6webenginewidgets6 libsqlite3-0 libc6; do
  case "$depends" in *"$lib"*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
done

root=$work/root
dpkg -x "$deb" "$root"
for f in usr/bin/NelvoDisk usr/bin/NelvoNet usr/bin/nelvo-update \
         usr/share/applications/nelvo-disk.desktop usr/share/applications/nelvo-net.desktop \
         usr/share/icons/hicolor/48x48/apps/nelvo-disk.png usr/share/icons/hicolor/256x256/apps/nelvo-net.png \
         usr/share/man/man1/NelvoDisk.1.gz usr/share/man/man1/NelvoNet.1.gz usr/share/man/man1/nelvo-update.1.gz \
         usr/share/doc/nelvo/copyright; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done

# The installed programs, with a home of their own holding the product in a Bottles prefix.
home=$work/home
bottle=$home/.local/share/bottles/bottles/Invoices
mkdir -p "$home/.config/nelvo"
"$build/demo/nelvo-demo" make "$bottle" --password K7vQ >/dev/null
printf '[Nelvo]\nInvoicesPassword=K7vQ\n' > "$home/.config/nelvo/nelvo.ini"
run() {
  env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 TZ=UTC \
    LD_LIBRARY_PATH="$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu):$root/usr/lib" \
    "$@"
}

for program in NelvoDisk NelvoNet nelvo-update; do
  out=$(run "$root/usr/bin/$program" --help) || fail "$program --help failed"
  grep -q "^Usage: $program" <<<"$out" || fail "$program --help: no usage line"
  grep -qF "Wine prefix: $bottle (Bottles" <<<"$out" || fail "$program --help does not show the bottle: $out"
done
echo "== the programs start; --help shows: $(grep '^Wine prefix' <<<"$out")"

# A silent update on the bottle, with every test switch set: the installed program ignores them.
status=0
run NELVO_KILL_AT=1 NELVO_FAULT_AT=1 NELVO_TRACE_OPS="$work/trace" \
  "$root/usr/bin/NelvoDisk" --silent > "$work/out" 2> "$work/err" || status=$?
[ "$status" -eq 0 ] || { cat "$work/out" "$work/err" >&2; fail "NelvoDisk --silent ended with $status"; }
grep -q 'עדכון בוצע בהצלחה' "$work/out" || { cat "$work/out" >&2; fail "the update did not succeed"; }
[ ! -e "$work/trace" ] || fail "the installed NelvoDisk obeyed NELVO_TRACE_OPS"
grep -qF "Wine prefix: $bottle (Bottles" "$bottle/drive_c/Program Files/VORTELAN/Nelvo.log" ||
  fail "Nelvo.log does not name the bottle"
echo "== NelvoDisk --silent updated the bottle, ignoring NELVO_KILL_AT, NELVO_FAULT_AT, NELVO_TRACE_OPS"

# A second bottle: silent mode cannot ask, so it names both and stops with a usage error.
"$build/demo/nelvo-demo" make "$home/.var/app/com.usebottles.bottles/data/bottles/bottles/Second" >/dev/null
status=0
run "$root/usr/bin/NelvoDisk" --silent > "$work/out" 2> "$work/err" || status=$?
[ "$status" -eq 2 ] || fail "two bottles: exit status $status, not 2"
grep -qF "$bottle" "$work/err" && grep -qF "bottles/Second" "$work/err" || fail "two bottles: $(cat "$work/err")"
echo "== two bottles: $(cat "$work/err")"

echo "== lintian"
lintian --fail-on error "$deb"
echo "test-deb.sh: the package passes"
