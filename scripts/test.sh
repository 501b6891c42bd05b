#!/usr/bin/env bash
# test.sh [lint|release|asan|tsan|fuzz|package|win32]...: sets up, then runs the sections named
# (every one by default), in this order, each ending with its time: lint checks the sources'
# formatting and runs clang-tidy (tidy.sh); release and asan build and run every test (optimised,
# then under ASan+UBSan) but the Debian packages'; tsan the tool's, the formats' and the
# parallel-for's tests under ThreadSanitizer; fuzz a bounded fuzz run of each picture reader, of
# the form readers and of the tool's form path (each replaying its committed findings first);
# package builds and checks the Debian packages (the release build's ctest test debian_package);
# win32 the 32-bit Windows build's tests under Wine. Every build's warnings are errors (see
# build.sh). The last line is the totals.
# shellcheck disable=SC2317  # the sections' functions are called by name
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
all=(lint release asan tsan fuzz package win32)
for section in "$@"; do
  case " ${all[*]} " in
    *" $section "*) ;;
    *) echo "test.sh: unknown section '$section' (${all[*]})" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || set -- "${all[@]}"
chosen=" $* "
"$root/scripts/setup.sh" --win32
jobs=${JOBS:-$(nproc)}
status=0
passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# A second copy of these tests running at the same time in this tree shares its build folders and
# Wine's prefix: it waits on each one's lock (taken in one order) while this copy builds and runs it.
locks="$root/build/locks"
mkdir -p "$locks"
# count: adds the last ctest summary in $log to the totals.
count() {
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
}
# The peers the tests compare with, live: only where the file's format fixes the answer (what
# it does not fix is a committed record, such as testdata/bmpsuite-q.digests).
echo "== peers"
dpkg-query -W -f '${Package} ${Version}\n' imagemagick libtiff-tools libimage-exiftool-perl \
  liblcms2-2 liblcms2-utils webp libpng16-16 libjpeg62-turbo icoutils lintian wine bash zsh fish |
  sort -u
# want SECTION: whether the section was asked for.
want() { [[ "$chosen" == *" $1 "* ]]; }
# pass_if COMMAND...: runs the command, counting it as one test passed or failed.
pass_if() {
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    status=1
  fi
}
lint() {
  echo "== formatting (clang-format, dry run)"
  pass_if "$root/scripts/format.sh" --check
  echo "== clang-tidy (tidy.sh)"
  # It builds the release build for its compile database.
  local start=$SECONDS
  exec {held}>"$locks/release"
  flock "$held"
  pass_if "$root/scripts/tidy.sh"
  exec {held}>&-
  echo "tidy: $((SECONDS - start)) s"
}
# ctest_in FLAVOUR CTEST-ARGS...: builds the flavour under its lock and runs its tests.
ctest_in() {
  local flavour=$1 dir
  shift
  exec {held}>"$locks/$flavour"
  flock "$held"
  dir=$("$root/scripts/build.sh" "$flavour")
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@" | tee "$log" || status=1
  exec {held}>&-
  count
}
# The Debian packages' test is a section of its own (package).
release() {
  echo "== tests, release build"
  ctest_in release -E '^debian_package$'
}
asan() {
  echo "== tests, asan build"
  ctest_in asan
}
tsan() {
  echo "== tests, tsan build (where the threads are: the tool, the formats, the parallel-for)"
  exec {held}>"$locks/tsan"
  flock "$held"
  if dir=$("$root/scripts/build.sh" tsan); then
    # Each process's reports go to a file, those of the tool run by the tests too (they read its
    # stderr as output): any report fails the section, beside the tests it failed.
    reports=$(mktemp -d)
    # Not the Ctrl-C-at-the-question test: ThreadSanitizer defers signal handlers, and was seen to
    # drop the SIGINT that comes as the question is printed (the tool sat in its poll, its handler
    # never run, its mask clear). The release and ASan builds run it.
    TSAN_OPTIONS="log_path=$reports/report ${TSAN_OPTIONS:-}" \
      ctest --test-dir "$dir" -j "$jobs" -L '^(app|formats|parallel)_' \
      -E '^RobustnessTest\.CtrlCAtTheQuestionStopsAtOnce$' --output-on-failure |
      tee "$log" || status=1
    count
    if compgen -G "$reports/report.*" >/dev/null; then
      cat "$reports"/report.*
      echo "ThreadSanitizer reported the races above"
      failed=$((failed + 1))
      status=1
    fi
    rm -rf "$reports"
  else
    failed=$((failed + 1))
    status=1
  fi
  exec {held}>&-
}
fuzz() {
  echo "== fuzzing the picture and form readers (bounded)"
  # Inputs per fuzzer: about 40 s each on one core of this machine; FUZZ_SCALE multiplies them.
  scale=${FUZZ_SCALE:-1}
  exec {held}>"$locks/fuzz"
  flock "$held"
  if dir=$("$root/scripts/build.sh" fuzz bmp_fuzz picture_fuzz form_fuzz picture_memory_fuzz \
      form_separate_fuzz profile_fuzz); then
    for run in "80000 bmp_fuzz *.bmp" "80000 picture_fuzz *.png *.jpg *.tif" \
      "400000 form_fuzz *.dfm" "30000 form_separate_fuzz *.dfm" \
      "12000 profile_fuzz *.icc *.png *.jpg *.webp *.tif"; do
      set -f
      # shellcheck disable=SC2086  # the patterns are split on purpose, unexpanded
      set -- $run
      runs=$(($1 * scale))
      shift
      if "$root/scripts/fuzz.sh" "$dir" "$runs" "$@"; then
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
    # build: such inputs are set aside (fork mode, timeouts ignored), not counted as findings. Fork
    # mode hands its jobs slices of time, so this run alone is not the same inputs on every machine.
    set -f
    if RSS_LIMIT_MB=2560 FUZZ_FLAGS="-fork=1 -ignore_timeouts=1 -ignore_ooms=0 -ignore_crashes=0" \
        "$root/scripts/fuzz.sh" "$dir" $((80000 * scale)) \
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
  exec {held}>&-
}
# The packages are built from a copy of the sources, not from the release build: its folder is
# locked only while it is brought up to date, for its test list. A second copy waits on package.
package() {
  echo "== tests, Debian packages (ctest test debian_package)"
  local dir
  exec {held_package}>"$locks/package"
  flock "$held_package"
  exec {held}>"$locks/release"
  flock "$held"
  dir=$("$root/scripts/build.sh" release)
  exec {held}>&-
  ctest --test-dir "$dir" -R '^debian_package$' --output-on-failure | tee "$log" || status=1
  exec {held_package}>&-
  count
}
win32() {
  echo "== tests, win32 build under Wine"
  # The win32 build builds the release build's tool first.
  exec {held_release}>"$locks/release" {held}>"$locks/win32"
  flock "$held_release"
  flock "$held"
  dir=$("$root/scripts/build.sh" win32) && built=1 || built=0
  exec {held_release}>&-
  if [ "$built" = 1 ]; then
    # One virtual display at 24 bits for the whole run, Wine's prefix made inside it, and Wine's
    # server stopped before the display goes.
    export WINEPREFIX="$root/build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
      [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
      ctest --test-dir "$1" -j "$2" --output-on-failure; rc=$?
      wineserver -k 2>/dev/null || true
      exit $rc' win32-tests "$dir" "$jobs" {held}>&- | tee "$log" || status=1
    count
  else
    failed=$((failed + 1))
    status=1
  fi
  exec {held}>&-
}
for section in "${all[@]}"; do
  want "$section" || continue
  start=$SECONDS
  "$section"
  echo "== $section: $((SECONDS - start)) s"
done
echo "tests: $passed passed, $failed failed"
exit $status
