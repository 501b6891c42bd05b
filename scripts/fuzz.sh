#!/usr/bin/env bash
# fuzz.sh BUILD_DIR SECONDS: runs the BMP reader's fuzzer from the committed and public seeds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
seconds=${2:-60}
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
seeds=("$root/testdata")
[ -d "$root/../shared/testdata/bmpsuite" ] && seeds+=("$root/../shared/testdata/bmpsuite")
find "${seeds[@]}" -name '*.bmp' -size -64k -exec cp -t "$corpus" {} + 2>/dev/null || true
"$dir/bin/bmp_fuzz" -max_total_time="$seconds" -rss_limit_mb=4096 -max_len=65536 \
  -timeout=10 -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
