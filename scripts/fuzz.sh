#!/usr/bin/env bash
# fuzz.sh BUILD_DIR SECONDS FUZZER PATTERN...: runs one of the readers' fuzzers for a bounded time,
# seeded with the committed and public test files whose names match the patterns. RSS_LIMIT_MB
# (default 4096) is the memory a run may take before it counts as a finding; FUZZ_FLAGS adds
# libFuzzer flags. Findings are written to build/fuzz-findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
seconds=$2
fuzzer=$3
shift 3
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
seeds=("$root/testdata")
[ -d "$root/../shared/testdata" ] && seeds+=("$root/../shared/testdata")
names=()
for pattern in "$@"; do names+=(${names:+-o} -name "$pattern"); done
find "${seeds[@]}" -type f \( "${names[@]}" \) -size -64k -exec cp -t "$corpus" {} + 2>/dev/null || true
echo "$fuzzer: $(ls "$corpus" | wc -l) seeds, $seconds s"
findings=$root/build/fuzz-findings
mkdir -p "$findings"
# shellcheck disable=SC2086  # FUZZ_FLAGS is split on purpose
"$dir/bin/$fuzzer" -max_total_time="$seconds" -rss_limit_mb="${RSS_LIMIT_MB:-4096}" -max_len=65536 \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/" ${FUZZ_FLAGS:-} "$corpus" 2>&1 |
  tail -n 6
