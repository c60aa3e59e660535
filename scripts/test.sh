#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
# A build made for testing: the crash and fault tests steer the programs through the test
# switches NELVO_KILL_AT, NELVO_FAULT_AT and NELVO_TRACE_OPS, which only such a build obeys.
# A warning in the product fails the build here.
"$here/scripts/setup.sh" "$build" -DNELVO_TEST_HOOKS=ON -DNELVO_BUILD_TESTS=ON \
  -DNELVO_WERROR=ON
# The layout of the sources, as .clang-format pins it (setup.sh installs clang-format).
"$here/scripts/check-format.sh"
export QT_QPA_PLATFORM=offscreen
# The full-disk tests mount a small tmpfs of their own. Where that is possible they must run,
# not skip; in CI (CI=true) a machine where it is not possible fails them, saying why.
probe=$(mktemp -d)
if mount -t tmpfs -o size=64k nelvo-probe "$probe" 2>/dev/null; then
  umount "$probe"
  export NELVO_REQUIRE_SMALL_DISK=1
else
  echo "note: cannot mount a small tmpfs here (run as root to do so): the full-disk tests will skip" \
    "(in CI, with CI=true, they fail)" >&2
fi
rmdir "$probe"
# The browser engine's sandbox cannot run as root; tests only.
export QTWEBENGINE_DISABLE_SANDBOX=1
cd "$build"
ctest --output-on-failure -j 2 --timeout 600

# The Qt-free half built for Windows and tested under Wine.
"$here/scripts/test-windows.sh" "${build}-windows"

# The Debian package, from the build without the test switches that the demo uses.
"$here/scripts/test-deb.sh" "${build}-release"

# The fuzz targets: a clang build of their own with the sanitizers, each target run for a
# few seconds from a fixed seed.
fuzz_build=${build}-fuzz
cmake -S "$here" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DNELVO_BUILD_FUZZERS=ON -DNELVO_BUILD_GUI=OFF -DNELVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$fuzz_build" -j "$(nproc)" --target fuzz_profile fuzz_connect fuzz_path fuzz_manifest
cd "$fuzz_build"
ctest --output-on-failure -j 2 --timeout 600
