#!/usr/bin/env bash
# Runs the separation benchmark on one CPU and prints its table, then the pass (which streams where
# the plates exceed the cache), its row kernel with ordinary and with streaming stores, the four-way
# copy both ways and the scalar rule, with the pass's ratio to each copy: bench/separation.sh BUILD_DIR [benchmark flags]
# CPU=N picks the CPU (default: the last one), REPETITIONS=N the runs per benchmark (median kept).
set -euo pipefail
dir=${1:?usage: bench/separation.sh BUILD_DIR [benchmark flags]}
shift
bin="$dir/bin/bench_separation"
[ -x "$bin" ] || { echo "separation.sh: no benchmark at $bin (build target bench_separation)" >&2; exit 2; }
cpu=${CPU:-$(($(nproc) - 1))}
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$cpu")
json=$(mktemp)
trap 'rm -f "$json"' EXIT

"${pin[@]}" "$bin" --benchmark_repetitions="${REPETITIONS:-9}" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json "$@"

# The JSON report has one "name" line, then its counters, per benchmark: keep the medians.
awk -v cpu="${pin[*]:+CPU $cpu}" '
  /"name":/ { name = $0; sub(/.*"name": *"/, "", name); sub(/".*/, "", name) }
  /"items_per_second":/ && name ~ /_median$/ {
    rate = $0; sub(/.*: */, "", rate); sub(/,.*/, "", rate)
    base = name; sub(/_median$/, "", base); rates[base] = rate + 0
  }
  END {
    printf "\nseparation pass, one thread%s, medians in Mpx/s (copy: the same bytes, no arithmetic)\n", cpu == "" ? "" : " (" cpu ")"
    printf "%-6s %8s %8s %10s %8s %12s %8s %12s %12s\n", "side", "pass", "cached", "streaming",
           "copy", "copy stream", "scalar", "pass/copy", "pass/stream"
    n = split("8192 2048 1024", sides, " ")
    for (i = 1; i <= n; ++i) {
      s = sides[i]; p = rates["BM_Pass/" s]; c = rates["BM_FourWayCopy/" s]
      cs = rates["BM_FourWayCopyStreaming/" s]; r = rates["BM_PassScalar/" s]
      if (p == 0) continue
      printf "%-6s %8.0f %8.0f %10.0f %8.0f %12.0f %8.0f %12s %12s\n", s, p / 1e6,
             rates["BM_PassCached/" s] / 1e6, rates["BM_PassStreaming/" s] / 1e6, c / 1e6,
             cs / 1e6, r / 1e6, c ? sprintf("%.3f", p / c) : "-", cs ? sprintf("%.3f", p / cs) : "-"
    }
  }' "$json"
