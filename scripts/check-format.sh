#!/usr/bin/env bash
# Checks that every C++ file of the repository is laid out as .clang-format says;
# --fix rewrites the ones that are not. Layout differs between clang-format versions, so the
# check is made with the version that Debian 12 ships (14); another version only warns.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
fix=0
[ "${1:-}" = --fix ] && fix=1
if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
version=$(clang-format --version | sed -n 's/.*version \([0-9]*\).*/\1/p')
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if [ "$fix" = 1 ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if clang-format --dry-run --Werror "${files[@]}" 2>/tmp/check-format.$$; then
  rm -f /tmp/check-format.$$
  exit 0
fi
listed=$(grep -o '^[^:]*:[0-9]*:[0-9]*: error' /tmp/check-format.$$ | cut -d: -f1 | sort -u)
rm -f /tmp/check-format.$$
if [ "$version" != 14 ]; then
  echo "check-format: clang-format $version lays out differently from 14; not checked. Files it would change:" >&2
  echo "$listed" >&2
  exit 0
fi
echo "check-format: these files are not laid out as .clang-format says (scripts/check-format.sh --fix):" >&2
echo "$listed" >&2
exit 1
