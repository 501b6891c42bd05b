#!/usr/bin/env bash
# fuzz.sh BUILD_DIR RUNS FUZZER PATTERN...: runs one fuzzer for RUNS inputs. First every
# committed finding of that fuzzer (testdata/fuzz/FUZZER/findings/: each input that ever found
# something) is replayed and must pass; then the fuzzer runs from a copy of its committed corpus
# (testdata/fuzz/FUZZER/, findings included) plus the committed and public test files whose names
# match the patterns. Anything it finds fails the run and is left in build/fuzz-findings/, to be
# committed as a finding and fixed, never retried. RSS_LIMIT_MB (default 4096) is the memory a run
# may take before it counts as a finding; FUZZ_FLAGS adds libFuzzer flags to the bounded run.
# The run is bounded by a count of inputs from a fixed seed (FUZZ_SEED, default 1), not by time,
# so that a commit fuzzes the same inputs on a slow machine as on a fast one: what it finds does
# not depend on the machine's speed or load.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
runs=$2
fuzzer=$3
shift 3
committed=$root/testdata/fuzz/$fuzzer
limits=(-rss_limit_mb="${RSS_LIMIT_MB:-4096}" -max_len=65536 -timeout=10)

mapfile -t regressions < <(find "$committed/findings" -type f 2>/dev/null | sort)
if [ "${#regressions[@]}" -gt 0 ]; then
  echo "$fuzzer: replaying ${#regressions[@]} committed findings"
  if ! out=$("$dir/bin/$fuzzer" "${limits[@]}" "${regressions[@]}" 2>&1); then
    tail -n 30 <<<"$out"
    echo "fuzz.sh: $fuzzer fails on a committed finding (above): the fault it found is back" >&2
    exit 1
  fi
fi

corpus=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$corpus" "$log"' EXIT
[ -d "$committed" ] && find "$committed" -type f ! -name README.md -exec cp -t "$corpus" {} +
seeds=("$root/testdata")
names=()
for pattern in "$@"; do names+=(${names:+-o} -name "$pattern"); done
find "${seeds[@]}" -path "$root/testdata/fuzz" -prune -o -type f \( "${names[@]}" \) -size -64k \
  -exec cp -t "$corpus" {} + 2>/dev/null || true
echo "$fuzzer: $(ls "$corpus" | wc -l) seeds, $runs inputs from seed ${FUZZ_SEED:-1}"
findings=$root/build/fuzz-findings
mkdir -p "$findings"
before=$(ls "$findings")
status=0
# shellcheck disable=SC2086  # FUZZ_FLAGS is split on purpose
"$dir/bin/$fuzzer" -runs="$runs" -seed="${FUZZ_SEED:-1}" "${limits[@]}" -print_final_stats=1 \
  -artifact_prefix="$findings/$fuzzer-" ${FUZZ_FLAGS:-} "$corpus" >"$log" 2>&1 || status=$?
tail -n 6 "$log"
new=$(comm -13 <(sort <<<"$before") <(ls "$findings" | sort))
# Inputs set aside as slow by -ignore_timeouts are not findings.
if [[ " ${FUZZ_FLAGS:-} " == *" -ignore_timeouts=1 "* ]]; then
  new=$(grep -v "^$fuzzer-timeout-" <<<"$new" || true)
fi
if [ "$status" -ne 0 ] || [ -n "$new" ]; then
  grep -m 1 -E 'ERROR|SUMMARY' "$log" >&2 || true
  echo "fuzz.sh: $fuzzer found a new fault; its input is in build/fuzz-findings/:" >&2
  sed 's/^/  /' <<<"$new" >&2
  echo "fuzz.sh: commit it to testdata/fuzz/$fuzzer/findings/ as a regression input and fix the" \
    "fault; do not run again hoping for green" >&2
  exit 1
fi
