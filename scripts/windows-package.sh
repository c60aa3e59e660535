#!/usr/bin/env bash
# Puts NelvoDisk.exe and nelvo-update.exe for both Windows architectures and the README's
# Windows section into one folder, and zips it beside the folder.
# Usage: scripts/windows-package.sh FOLDER X86_64-EXE I686-EXE [X86_64-CONSOLE-EXE I686-CONSOLE-EXE]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
folder=$1
rm -rf "$folder"
mkdir -p "$folder/x86_64" "$folder/i686"
cp "$2" "$folder/x86_64/NelvoDisk.exe"
cp "$3" "$folder/i686/NelvoDisk.exe"
# The console updater, for access-check on the user's computer.
if [ $# -ge 5 ]; then
  cp "$4" "$folder/x86_64/nelvo-update.exe"
  cp "$5" "$folder/i686/nelvo-update.exe"
fi
# The section, from its heading to the next one of the same level; CR LF for Notepad.
awk '/^## Windows$/ {on = 1; print; next} on && /^## / {exit} on' "$here/README.md" | sed 's/$/\r/' >"$folder/README-Windows.txt"
[ -s "$folder/README-Windows.txt" ] || { echo "windows-package.sh: README.md has no Windows section" >&2; exit 1; }
(cd "$(dirname "$folder")" && cmake -E tar cf "$(basename "$folder").zip" --format=zip "$(basename "$folder")")
echo "Nelvo for Windows: $folder.zip"
