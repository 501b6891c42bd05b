#!/usr/bin/env bash
# Configures and builds one flavour: build.sh release|asan|tsan|fuzz|win32 [TARGET...]. Prints the
# build folder. asan is AddressSanitizer with UndefinedBehaviorSanitizer, tsan ThreadSanitizer;
# win32 cross-compiles for 32-bit Windows (the tests run under Wine). TINTSEP_TESTS=OFF configures
# the release build without the tests and benchmarks (and so without GoogleTest and Google
# Benchmark). JOBS sets the build's parallelism (default: every processor).
# Warnings are errors (TINTSEP_WARNINGS_AS_ERRORS) in every build with the tests, that is every
# flavour but a release build with TINTSEP_TESTS=OFF (what run.sh and users build, where a newer
# compiler's new warning must not stop the build); WERROR=0 or WERROR=1 overrides that.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
jobs=${JOBS:-$(nproc)}
werror=ON
[ "$flavour" != release ] || [ "${TINTSEP_TESTS:-ON}" = ON ] || werror=OFF
case "${WERROR:-}" in
  0) werror=OFF ;;
  1) werror=ON ;;
esac
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=Release -DTINTSEP_TESTS="${TINTSEP_TESTS:-ON}"
                 -DTINTSEP_BENCH="${TINTSEP_TESTS:-ON}") ;;
  asan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTSEP_SANITIZE=ON -DTINTSEP_BENCH=OFF) ;;
  # clang: GCC 12 warns of bounds it misreads in the code ThreadSanitizer instruments.
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTSEP_TSAN=ON -DTINTSEP_BENCH=OFF
              -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
  fuzz) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTSEP_SANITIZE=ON -DTINTSEP_FUZZ=ON
              -DTINTSEP_BENCH=OFF -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
  # The Linux build's tool first: it converts the example's form at build time, and with the
  # package beside it the tests check the Windows designer's forms against `tintsep design`.
  win32) tool="$("$root/scripts/build.sh" release tintsep Tintsep)/bin/tintsep"
         args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
               -DTINTSEP_HIGHWAY_SOURCE="$("$root/scripts/highway-source.sh" "$root/build/deps")"
               -DTINTSEP_HOST_TOOL="$tool") ;;
  *) echo "build.sh: unknown flavour '$flavour' (release, asan, tsan, fuzz, win32)" >&2; exit 2 ;;
esac
args+=(-DTINTSEP_WARNINGS_AS_ERRORS="$werror")
dir="$root/build/$flavour"
mkdir -p "$dir"
log="$dir/build.log"
targets=("${@:2}")
echo "building $flavour${2:+ (${targets[*]})} in $dir (log: $log)" >&2
# The log keeps the compiler's output; a failure shows its end.
if ! { cmake -S "$root" -B "$dir" "${args[@]}" && cmake --build "$dir" -j "$jobs" ${2:+--target "${targets[@]}"}; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "build.sh: the $flavour build failed; the whole log is $log" >&2
  exit 1
fi
echo "$dir"
