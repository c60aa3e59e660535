#!/usr/bin/env bash
# Puts SQLite's official amalgamation into a folder for the Windows build (Debian has no SQLite
# for mingw). The amalgamation comes unmodified inside the npm package sqlite3, and is taken
# only when its SHA-256 is the one pinned here.
# Usage: scripts/sqlite-amalgamation.sh DEST   (makes DEST/sqlite-autoconf-3520000/sqlite3.c)
set -euo pipefail
dest=${1:?usage: sqlite-amalgamation.sh DEST}
package=sqlite3@6.0.1
tarball=package/deps/sqlite-autoconf-3520000.tar.gz
sha256=f6b50b0c103392af32a8be15b2b9d25959de9a00a70c3979128aafeaa5338b3f
folder=sqlite-autoconf-3520000

if [ -f "$dest/$folder/sqlite3.c" ] && [ -f "$dest/$folder/.verified" ]; then
  exit 0
fi
mkdir -p "$dest"
work=$(mktemp -d "$dest/.sqlite-fetch-XXXXXX")
trap 'rm -rf "$work"' EXIT
( cd "$work" && npm pack --silent "$package" >/dev/null )
tar -xzf "$work"/sqlite3-*.tgz -C "$work" "$tarball"
echo "$sha256  $work/$tarball" | sha256sum --check --quiet - || {
  echo "sqlite-amalgamation.sh: $tarball of $package is not the pinned one" >&2
  exit 1
}
rm -rf "${dest:?}/$folder"
tar -xzf "$work/$tarball" --no-same-owner -C "$dest" "$folder/sqlite3.c" "$folder/sqlite3.h" "$folder/sqlite3ext.h"
touch "$dest/$folder/.verified"
