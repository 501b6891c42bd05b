#!/usr/bin/env bash
# Runs clang-tidy-14 with the repository's .clang-tidy over the project's own sources (not the
# tests, fuzzers or benchmarks, nor generated files), compiled as the release build compiles them,
# and fails on any finding. Builds the release flavour first for its compile_commands.json. JOBS
# sets the parallelism (default: every processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" clang-tidy-14
jobs=${JOBS:-$(nproc)}
dir=$("$root/scripts/build.sh" release)
log="$dir/tidy.log"
# A regular expression over the database's absolute file names.
sources="^$root/(app|component|examples|formats|package|parallel|platform|separation)/.*(?<!_test)(?<!_fuzz)\.cpp$"
echo "tidy: checking the sources of $root (log: $log)" >&2
if run-clang-tidy-14 -quiet -p "$dir" -j "$jobs" "$sources" >"$log" 2>&1; then
  echo "tidy: no findings"
  exit 0
fi
# The findings' first lines, without the colours clang-tidy may give them.
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (warning|error): ' | sort -u >&2 ||
  tail -n 40 "$log" >&2
echo "tidy: the findings above (the whole log is $log)" >&2
exit 1
