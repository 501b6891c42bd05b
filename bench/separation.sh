#!/usr/bin/env bash
# Runs the separation benchmark on one CPU and prints its table, then the throughput ratios of the
# pass to the four-way copy and to the scalar rule: bench/separation.sh BUILD_DIR [benchmark flags]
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
    printf "\nseparation pass, one thread%s, medians in Mpx/s\n", cpu == "" ? "" : " (" cpu ")"
    printf "%-6s %10s %15s %10s %16s %12s\n", "side", "pass", "four-way copy", "scalar",
           "pass/four-way", "pass/scalar"
    n = split("8192 1024", sides, " ")
    for (i = 1; i <= n; ++i) {
      s = sides[i]; p = rates["BM_Pass/" s]; c = rates["BM_FourWayCopy/" s]
      r = rates["BM_PassScalar/" s]
      if (p == 0) continue
      printf "%-6s %10.0f %15.0f %10.0f %16s %12s\n", s, p / 1e6, c / 1e6, r / 1e6,
             c ? sprintf("%.3f", p / c) : "-", r ? sprintf("%.2f", p / r) : "-"
    }
  }' "$json"
