#!/usr/bin/env bash
# Sets up, then builds and runs every test twice (optimised, then under ASan+UBSan), then a
# bounded fuzz run of each picture reader.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --test
jobs=$(nproc)
status=0
passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for flavour in release asan; do
  echo "== tests, $flavour build"
  dir=$("$root/scripts/build.sh" "$flavour")
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure | tee "$log" || status=1
  # "N% tests passed, F tests failed out of T"
  summary=$(grep -E 'tests failed out of' "$log" | tail -n 1)
  if [ -n "$summary" ]; then
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
    t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
    passed=$((passed + t - f))
    failed=$((failed + f))
  else
    status=1
  fi
done
echo "== fuzzing the picture readers (bounded)"
seconds=${FUZZ_SECONDS:-45}
if dir=$("$root/scripts/build.sh" fuzz bmp_fuzz picture_fuzz picture_memory_fuzz); then
  for run in "bmp_fuzz *.bmp" "picture_fuzz *.png *.jpg *.tif"; do
    set -f
    # shellcheck disable=SC2086  # the patterns are split on purpose, unexpanded
    if "$root/scripts/fuzz.sh" "$dir" "$seconds" $run; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      status=1
    fi
    set +f
  done
  # Pictures up to the default pixel limit, with memory as the property: a small file must not
  # make a reader take memory for the picture it only claims. A tiny file may still hold a huge
  # picture (a sparse or fax-compressed TIFF), which takes a minute to decode in this instrumented
  # build: such inputs are set aside (fork mode, timeouts ignored), not counted as findings.
  set -f
  if RSS_LIMIT_MB=2560 FUZZ_FLAGS="-fork=1 -ignore_timeouts=1 -ignore_ooms=0 -ignore_crashes=0" \
      "$root/scripts/fuzz.sh" "$dir" "${MEMORY_FUZZ_SECONDS:-40}" \
      picture_memory_fuzz *.png *.jpg *.tif; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    status=1
  fi
  set +f
else
  failed=$((failed + 1))
  status=1
fi
echo "tests: $passed passed, $failed failed"
exit $status
