#!/usr/bin/env bash
# format.sh [--check]: formats the project's C++ sources with its .clang-format (clang-format-14),
# or with --check changes nothing and fails, listing the files, when any would change.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
  bad=()
  for f in "${files[@]}"; do
    clang-format-14 --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
  if [ "${#bad[@]}" -gt 0 ]; then
    printf 'format.sh: not formatted: %s\n' "${bad[@]}" >&2
    echo "format.sh: run bash scripts/format.sh to format them" >&2
    exit 1
  fi
  echo "format.sh: ${#files[@]} files formatted"
else
  clang-format-14 -i "${files[@]}"
fi
