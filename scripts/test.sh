#!/usr/bin/env bash
# Sets up, then builds and runs every test twice (optimised, then under ASan+UBSan), then a
# bounded fuzz run of the BMP reader.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
status=0
for flavour in release asan; do
  echo "== tests, $flavour build"
  dir=$("$root/scripts/build.sh" "$flavour")
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure || status=1
done
echo "== fuzzing the BMP reader (bounded)"
dir=$("$root/scripts/build.sh" fuzz bmp_fuzz)
"$root/scripts/fuzz.sh" "$dir" "${FUZZ_SECONDS:-60}" || status=1
exit $status
