#!/usr/bin/env bash
# The demo: installs what it needs, builds, makes a fresh demo prefix (an installed product
# and an update package) and runs NelvoDisk on it: its window when there is a display,
# otherwise NelvoDisk --silent with the transcript and a summary of what changed.
# Usage: scripts/demo.sh [net]   ("net": the NelvoNet demo, scripts/demo-net.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = net ]; then
  if [ -x "$here/scripts/demo-net.sh" ]; then
    shift
    exec "$here/scripts/demo-net.sh" "$@"
  fi
  echo "demo.sh: the NelvoNet demo (scripts/demo-net.sh) is not there yet" >&2
  exit 2
fi
if [ $# -gt 0 ]; then
  echo "usage: scripts/demo.sh [net]" >&2
  exit 2
fi

# The programs as they are installed: a build of their own without the test switches
# (NELVO_TEST_HOOKS), of only what the demo runs. scripts/test.sh builds the tests in build/.
build=$here/build-release
"$here/scripts/setup.sh" --target NelvoDisk --target nelvo-demo --target nelvo-sign "$build" -DNELVO_TEST_HOOKS=OFF -DNELVO_BUILD_TESTS=OFF

demo=$build/demo
prefix=$demo/prefix
settings=$demo/nelvo.ini
# The database password of the demo's invoices databases; NelvoDisk reads it from the
# settings file and never shows it.
password=K7vQ

# The vendor signs the release with a key of its own, made afresh for each demo; NelvoDisk
# applies nothing that this key did not sign.
key=$demo/vendor.key
mkdir -p "$demo"
rm -f "$key"
public_key=$("$build/signing/nelvo-sign" keygen "$key")
"$build/demo/nelvo-demo" make "$prefix" --password "$password" --delay 2 --sign "$key"
printf '[Nelvo]\nInvoicesPassword=%s\nUpdatePublicKey=%s\n' "$password" "$public_key" > "$settings"

export WINEPREFIX=$prefix
export NELVO_CONFIG=$settings
disk=$build/diskupdater/NelvoDisk

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  cat <<EOF

NelvoDisk opens on the demo prefix. Press "אישור" to start the update package
"Files.exe" (it unpacks the new release), answer the questions, then close the window.
  WINEPREFIX=$WINEPREFIX
  NELVO_CONFIG=$NELVO_CONFIG
EOF
  status=0
  "$disk" || status=$?
else
  cat <<EOF

No display: running NelvoDisk --silent on the demo prefix.
  WINEPREFIX=$WINEPREFIX
  NELVO_CONFIG=$NELVO_CONFIG

Transcript (each message the window would show, with the answer given):
EOF
  status=0
  timeout 600 "$disk" --silent || status=$?
  echo "NelvoDisk --silent ended with exit status $status."
fi

echo
echo "What changed:"
echo
"$build/demo/nelvo-demo" summary "$prefix"
exit "$status"
