#!/usr/bin/env bash
# Times whole runs of tintsep against common image tools on one photographic-like picture, side by
# side (alternating, median of the runs), and prints each time, the ratios and tintsep's peak
# memory: bench/compare.sh [BUILD_DIR]   (default build/release, built when missing)
#   RUNS=N   runs per command (default 3)   QUICK=1   a 2048 x 2048 picture instead of 8192 x 8192
#   CASES="bmp png"   which cases to run    TINTSEP=PATH   the tintsep binary to time
#
# The commands, each tool's own way of writing the four plates as greyscale files:
#   BMP in, BMP plates: tintsep separate --format bmp; ImageMagick convert IN -colorspace CMYK
#     -separate BMP3:OUT-%d.bmp.
#   PNG in, PNG plates, each tool's defaults: tintsep separate; ImageMagick convert IN -colorspace
#     CMYK -separate OUT-%d.png; GraphicsMagick, which has no -separate: gm convert IN -colorspace
#     CMYK -channel Cyan OUT-C.png, once per ink (four decodes); libvips: vips colourspace IN T.v
#     cmyk (its ICC transform to CMYK, into its own uncompressed format), then vips extract_band
#     T.v OUT-B.png B for each band; Pillow: Image.open(IN).convert("CMYK").split(), each saved as
#     PNG. None of them computes tintsep's rule; each does the nearest thing it offers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/release}
runs=${RUNS:-3}
cases=${CASES:-bmp png}
side=8192
[ "${QUICK:-0}" = 1 ] && side=2048
out="$root/bench/out"
mkdir -p "$out"

# The tools, from Debian's packages.
"$root/scripts/setup.sh" --test imagemagick graphicsmagick libvips-tools python3-pil time
# The packages' own programs, not whatever else is first on PATH.
im=$(command -v convert-im6.q16 || echo /usr/bin/convert)
gm=/usr/bin/gm
vips=/usr/bin/vips
python=/usr/bin/python3
timer=/usr/bin/time

tintsep=${TINTSEP:-$dir/bin/tintsep}
if [ ! -x "$tintsep" ]; then
  [ -z "${TINTSEP:-}" ] || { echo "compare.sh: no tintsep at $tintsep" >&2; exit 2; }
  dir=$("$root/scripts/build.sh" release tintsep)
  tintsep="$dir/bin/tintsep"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian's policy caps ImageMagick far below this picture and -limit cannot raise a policy
# ceiling: a policy of our own, found first through MAGICK_CONFIGURE_PATH.
mkdir -p "$work/policy"
cat >"$work/policy/policy.xml" <<'XML'
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="32GiB"/>
  <policy domain="resource" name="width" value="1MP"/>
  <policy domain="resource" name="height" value="1MP"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="64GiB"/>
</policymap>
XML
export MAGICK_CONFIGURE_PATH="$work/policy"

# The picture, made once: a fractal plasma, smoothed and enlarged, with fine grain like a
# photograph's, from fixed seeds.
picture="$out/picture-$side"
if [ ! -s "$picture.bmp" ] || [ ! -s "$picture.png" ]; then
  echo "making the ${side}x${side} test picture in $out (once)"
  "$im" -size $((side / 4))x$((side / 4)) -seed 11 plasma:fractal -blur 0x1.5 \
    -resize "${side}x${side}!" -seed 12 -attenuate 0.35 +noise Gaussian -type TrueColor \
    "BMP3:$picture.tmp.bmp"
  "$im" "$picture.tmp.bmp" "PNG24:$picture.tmp.png"
  mv "$picture.tmp.bmp" "$picture.bmp"
  mv "$picture.tmp.png" "$picture.png"
fi

pillow='import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
for i, plate in enumerate(Image.open(sys.argv[1]).convert("CMYK").split()):
    plate.save("%s/OUT-%d.png" % (sys.argv[2], i))'

# Prints the command line of tool $1 for case $2 writing into folder $3.
command_for() {
  local in="$picture.$2" d=$3
  case "$1:$2" in
    tintsep:bmp) echo "$tintsep separate --format bmp --yes -o $d $in" ;;
    tintsep:png) echo "$tintsep separate --yes -o $d $in" ;;
    ImageMagick:bmp) echo "$im $in -colorspace CMYK -separate BMP3:$d/OUT-%d.bmp" ;;
    ImageMagick:png) echo "$im $in -colorspace CMYK -separate $d/OUT-%d.png" ;;
    GraphicsMagick:png)
      echo "for ink in Cyan Magenta Yellow Black; do $gm convert $in -colorspace CMYK" \
        "-channel \$ink $d/OUT-\$ink.png || exit 1; done" ;;
    libvips:png)
      echo "$vips colourspace $in $d/T.v cmyk && for b in 0 1 2 3; do" \
        "$vips extract_band $d/T.v $d/OUT-\$b.png \$b || exit 1; done; rm -f $d/T.v" ;;
    Pillow:png) echo "$python -c '$pillow' $in $d" ;;
  esac
}

# Runs tool $1 on case $2 once; appends "seconds peak-KiB" to $work/$2-$1.times.
run_once() {
  local d="$work/out-$1"
  rm -rf "$d"
  mkdir -p "$d"
  if ! "$timer" -f '%e %M' -o "$work/last" sh -c "$(command_for "$1" "$2" "$d")" \
    >"$work/log" 2>&1; then
    echo "compare.sh: $1 failed on the $2 case:" >&2
    tail -5 "$work/log" >&2
    exit 1
  fi
  local files
  files=$(find "$d" -type f -name "*.$2" | wc -l)
  if [ "$files" -ne 4 ]; then
    echo "compare.sh: $1 wrote $files $2 files instead of 4 plates" >&2
    exit 1
  fi
  tail -1 "$work/last" >>"$work/$2-$1.times"
  rm -rf "$d"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

pixels=$((side * side))
limit_kib=$(((16 * pixels + 64 * 1024 * 1024) / 1024))
echo "picture ${side}x${side} ($pixels px), $runs runs per command, alternating; tintsep: $tintsep"
for c in $cases; do
  case $c in
    bmp) tools=(tintsep ImageMagick) target="tintsep at least 10 times faster than ImageMagick" ;;
    png) tools=(tintsep ImageMagick GraphicsMagick libvips Pillow)
      target="tintsep ahead of every one, at least twice as fast as the fastest" ;;
    *) echo "compare.sh: unknown case '$c' (bmp, png)" >&2; exit 2 ;;
  esac
  echo
  echo "== ${c^^} in, four ${c^^} plates out"
  cat "$picture.$c" >/dev/null  # every run, the first included, reads the picture from the cache
  for ((r = 1; r <= runs; ++r)); do
    for t in "${tools[@]}"; do
      run_once "$t" "$c"
      printf '  run %d  %-15s %8.2f s  peak %6d MiB\n' "$r" "$t" \
        "$(tail -1 "$work/$c-$t.times" | cut -d' ' -f1)" \
        "$(($(tail -1 "$work/$c-$t.times" | cut -d' ' -f2) / 1024))"
    done
  done
  own=$(cut -d' ' -f1 "$work/$c-tintsep.times" | median)
  printf '  %-15s %10s %12s %14s\n' tool "median s" "peak MiB" "time/tintsep"
  fastest=""
  for t in "${tools[@]}"; do
    m=$(cut -d' ' -f1 "$work/$c-$t.times" | median)
    peak=$(cut -d' ' -f2 "$work/$c-$t.times" | sort -n | tail -1)
    printf '  %-15s %10.2f %12d %14s\n' "$t" "$m" $((peak / 1024)) \
      "$(awk -v a="$m" -v b="$own" 'BEGIN { printf (b > 0 ? "%.1fx" : "-"), a / b }')"
    if [ "$t" != tintsep ] && { [ -z "$fastest" ] || awk -v a="$m" -v b="$fastest" 'BEGIN { exit !(a < b) }'; }; then
      fastest=$m
    fi
  done
  echo "  target: $target; the fastest other tool took $(awk -v a="$fastest" -v b="$own" \
    'BEGIN { printf "%.1f times", (b > 0 ? a / b : 0) }') tintsep's time"
  peak=$(cut -d' ' -f2 "$work/$c-tintsep.times" | sort -n | tail -1)
  verdict="within"
  [ "$peak" -le "$limit_kib" ] || verdict="OVER"
  echo "  tintsep peak memory $((peak / 1024)) MiB, limit 16 B/px + 64 MiB = $((limit_kib / 1024)) MiB: $verdict"
done
