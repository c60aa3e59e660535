#!/usr/bin/env bash
# The NelvoNet demo: installs what it needs, builds, makes a fresh demo prefix (an installed
# product with an empty staging folder), starts a web server on this computer that offers the
# update's files on a Hebrew download page, and opens NelvoNet on it. Without a display (or
# with --silent) it saves the files into the staging folder itself, as a user would, and runs
# NelvoNet --silent over them. Either way it ends with a summary of what changed.
# Usage: scripts/demo-net.sh [--silent]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

silent=no
case "${1:-}" in
  "") ;;
  --silent) silent=yes ;;
  *) echo "usage: scripts/demo-net.sh [--silent]" >&2; exit 2 ;;
esac

# The programs as they are installed: a build of their own without the test switches
# (NELVO_TEST_HOOKS), of only what the demo runs. scripts/test.sh builds the tests in build/.
build=$here/build-release
"$here/scripts/setup.sh" --target NelvoNet --target nelvo-net-demo --target nelvo-demo-server --target nelvo-demo --target nelvo-sign "$build" -DNELVO_TEST_HOOKS=OFF -DNELVO_BUILD_TESTS=OFF

demo=$build/demo-net
prefix=$demo/prefix
site=$demo/site
settings=$demo/nelvo.ini
# The database password of the demo's invoices databases; NelvoNet reads it from the
# settings file and never shows it.
password=K7vQ
mkdir -p "$demo"

# The vendor signs the release with a key of its own, made afresh for each demo; the site
# offers the manifest and its signature beside the files, and NelvoNet applies nothing that
# this key did not sign.
key=$demo/vendor.key
rm -f "$key"
public_key=$("$build/signing/nelvo-sign" keygen "$key")
"$build/demo/nelvo-net-demo" make "$prefix" "$site" --password "$password" --sign "$key"

# The vendor's web server, on 127.0.0.1 only, at a free port it prints on its first line.
: > "$demo/server.out"
"$build/demo/nelvo-demo-server" serve "$site" > "$demo/server.out" 2> "$demo/server.err" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
url=
for _ in $(seq 1 100); do
  url=$(head -n 1 "$demo/server.out")
  [ -n "$url" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "demo-net.sh: the demo web server did not start:" >&2
  cat "$demo/server.err" >&2
  exit 1
fi

# DownloadHost names its scheme: plain http is taken only because the value says so and the
# server is on this computer. A host without a scheme is reached over https.
printf '[Nelvo]\nInvoicesPassword=%s\nDownloadHost=%s\nUpdatePublicKey=%s\n' "$password" "$url" "$public_key" > "$settings"

export WINEPREFIX=$prefix
export NELVO_CONFIG=$settings
net=$build/netupdater/NelvoNet
staging="$prefix/drive_c/Program Files/VORTELAN/Nelvo"

status=0
if [ "$silent" = no ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  if [ "$(id -u)" -eq 0 ]; then
    # The browser engine refuses to run as root with its sandbox; the demo page is local.
    export QTWEBENGINE_DISABLE_SANDBOX=1
  fi
  cat <<EOF

NelvoNet opens its download window on the demo's page: $url/download.html
Click each file on the page (the list of files and its signature too); the save dialog proposes the staging folder
"C:\\Program Files\\VORTELAN\\Nelvo": press "שמור". When the files are saved, close the
window: NelvoNet asks whether to install the newer program (answer "אישור"), rebuilds the
databases, and reports "פעולה עברה בהצלחה" for the companies and "עדכון בוצע בהצלחה" at the end.
  WINEPREFIX=$WINEPREFIX
  NELVO_CONFIG=$NELVO_CONFIG
EOF
  "$net" || status=$?
else
  if [ "$silent" = no ]; then
    cat <<EOF

No display (\$DISPLAY and \$WAYLAND_DISPLAY are empty), so NelvoNet's window cannot open here.
On a desktop, run scripts/demo-net.sh there and the download window opens on the demo's page.
Instead, the files are saved from the page into the staging folder, as the user would, and
NelvoNet --silent applies them.
EOF
  fi
  echo
  echo "Saving the update's files from $url/download.html into the staging folder:"
  "$build/demo/nelvo-demo-server" fetch "$url/download.html" "$staging"
  cat <<EOF

Running NelvoNet --silent on the demo prefix.
  WINEPREFIX=$WINEPREFIX
  NELVO_CONFIG=$NELVO_CONFIG

Transcript (each message the windows would show, with the answer given):
EOF
  timeout 600 "$net" --silent || status=$?
  echo "NelvoNet --silent ended with exit status $status."
fi

echo
echo "What changed:"
echo
"$build/demo/nelvo-demo" summary "$prefix"
exit "$status"
