#!/usr/bin/env bash
# The main job: sets up, builds, and runs the separation benchmark.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir=$("$root/scripts/build.sh" release bench_separation)
"$dir/bin/bench_separation"
