#!/usr/bin/env bash
# Times whole runs of tintsep against common image tools and against the floor (the least work any
# tool must do, done the fastest way we know: bench_floor), side by side (the tools take turns,
# median of the runs), warm and cold, and prints per case each tool's time, peak memory and ratios:
#   bench/compare.sh [BUILD_DIR]   (default build/release, built when missing)
#   RUNS=N         runs per command and state (default 3)
#   PEER_RUNS=N    runs of the other tools, which are many times slower (default RUNS; 0: none)
#   SYNC=1         tintsep with --sync, every file on the disk before its rename (as floor-fsync)
#   QUICK=1        a 2048 x 2048 picture instead of 8192 x 8192 (and a batch of 16, not 64)
#   CASES="..."    of bmp png jpeg tiff profile batch (default all)
#   STATES="..."   of warm cold (default both)
#   CPUS=LIST      run every command under taskset -c LIST (default: every CPU)
#   PAUSE=S        seconds of rest before each cold run (default 6)
#   TINTSEP=PATH   the tintsep binary to time
# Warm: each timed run of tintsep and the floor follows an untimed run of the same command at once
# (of the other tools too with WARM_PEERS=1; they take seconds, so it matters less to them). Cold:
# each run comes after a pause, in which the memory that the run before freed goes back to the host
# (on these machines it then comes back slowly), and writes into a folder never used before. The
# picture is in the page cache in both states.
#
# The commands, each tool's own way of writing the four plates as greyscale files, PNG at zlib
# level 1 for every tool (comparable compression):
#   BMP in, BMP plates: tintsep separate --format bmp; ImageMagick convert IN -colorspace CMYK
#     -separate BMP3:OUT-%d.bmp; GraphicsMagick, which has no -separate: gm convert IN -colorspace
#     CMYK -channel Cyan OUT-C.bmp, once per ink (four decodes); libvips: vips colourspace IN T.v
#     cmyk (its ICC transform, into its own uncompressed format), then vips extract_band T.v
#     OUT-B.bmp B per band (BMP through its ImageMagick saver); Pillow: Image.open(IN)
#     .convert("CMYK").split(), each plate saved.
#   PNG in, PNG plates: the same with -quality 15 (ImageMagick, GraphicsMagick), [compression=1]
#     (libvips), compress_level=1 (Pillow).
#   JPEG in, PNG plates (tintsep writes no JPEG plates): as PNG.
#   TIFF in (uncompressed), TIFF plates: tintsep --format tiff (Deflate level 1); ImageMagick and
#     GraphicsMagick -compress Zip -quality 10; libvips [compression=deflate]; Pillow
#     compression="tiff_adobe_deflate".
#   Profile: the BMP picture through Ghostscript's default_cmyk.icc from sRGB, perceptual, BMP
#     plates: tintsep separate --profile; ImageMagick -profile srgb.icc -profile default_cmyk.icc
#     -separate; libvips icc_transform --input-profile srgb.icc, then extract_band per band.
#   Batch: 64 PNG pictures of 2048 x 2048 in, PNG plates: tintsep separate -j CORES; ImageMagick
#     and libvips one picture per process through xargs -P CORES, one thread each.
# None of the peers computes tintsep's rule; each does the nearest thing it offers.
# The floor: bench_floor bmp (map the picture, fallocate and map the four plates, separate into
# them on every core) for BMP; bench_floor png (inflate at once with libdeflate, unfilter, separate,
# deflate the four plates as tintsep does on every core) for PNG. None for JPEG, TIFF and batch.
# floor-fsync: the same, each plate file fsynced before it is closed, as tintsep --sync does before
# it commits (SYNC=1); the peers do not sync. decode, for PNG and JPEG: the decode floor, bench_floor
# png-decode (inflating the image data with ISA-L on one thread, streaming) or jpeg-decode
# (libjpeg-turbo on one thread), into memory touched before its clock starts; its time is that
# clock's, not the process's, and tintsep/decode sets the whole run beside it. tintsep-unsynced:
# tintsep under eatmydata, whose syncs return at once, to be set beside the floor and the peers
# (its files are not safe from a crash).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/release}
runs=${RUNS:-3}
peer_runs=${PEER_RUNS:-$runs}
cases=${CASES:-bmp png jpeg tiff profile batch}
states=${STATES:-warm cold}
pause=${PAUSE:-6}
side=8192
batch=64
[ "${QUICK:-0}" = 1 ] && side=2048 batch=16
out="$root/bench/out"
mkdir -p "$out"

# The tools, from Debian's packages.
"$root/scripts/setup.sh" --test imagemagick graphicsmagick libvips-tools python3-pil eatmydata
# The packages' own programs, not whatever else is first on PATH.
im=$(command -v convert-im6.q16 || echo /usr/bin/convert)
gm=/usr/bin/gm
vips=/usr/bin/vips
python=/usr/bin/python3

tintsep=${TINTSEP:-$dir/bin/tintsep}
floor=$dir/bin/bench_floor
measure=$dir/bin/bench_measure
if [ ! -x "$tintsep" ] || [ ! -x "$floor" ] || [ ! -x "$measure" ]; then
  [ -z "${TINTSEP:-}" ] || [ -x "$tintsep" ] ||
    { echo "compare.sh: no tintsep at $tintsep" >&2; exit 2; }
  built=$("$root/scripts/build.sh" release tintsep bench_floor bench_measure)
  [ -n "${TINTSEP:-}" ] || tintsep="$built/bin/tintsep"
  floor=$built/bin/bench_floor
  measure=$built/bin/bench_measure
fi

pin=()
cpus=${CPUS:-}
if [ -n "$cpus" ]; then
  pin=(taskset -c "$cpus")
  cores=$(taskset -c "$cpus" nproc)
else
  cores=$(nproc)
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

# The pictures, made once: a fractal plasma, smoothed and enlarged, with fine grain like a
# photograph's, from fixed seeds; the batch's are tiles of it, turned and mirrored.
picture="$out/picture-$side"
make_picture() {
  echo "making the ${side}x${side} test pictures in $out (once)"
  "$im" -size $((side / 4))x$((side / 4)) -seed 11 plasma:fractal -blur 0x1.5 \
    -resize "${side}x${side}!" -seed 12 -attenuate 0.35 +noise Gaussian -type TrueColor \
    "BMP3:$picture.tmp.bmp"
  "$im" "$picture.tmp.bmp" "PNG24:$picture.tmp.png"
  "$im" "$picture.tmp.bmp" -quality 90 "JPEG:$picture.tmp.jpeg"
  "$im" "$picture.tmp.bmp" -compress None "TIFF:$picture.tmp.tiff"
  for e in bmp png jpeg tiff; do mv "$picture.tmp.$e" "$picture.$e"; done
}
[ -s "$picture.bmp" ] && [ -s "$picture.png" ] && [ -s "$picture.jpeg" ] && [ -s "$picture.tiff" ] ||
  make_picture
batchdir="$out/batch-$side-$batch"
if [ ! -s "$batchdir/$((batch - 1)).png" ] && [[ " $cases " == *" batch "* ]]; then
  echo "making $batch pictures of 2048x2048 in $batchdir (once)"
  mkdir -p "$batchdir"
  tiles=$(((side / 2048) * (side / 2048)))
  for ((i = 0; i < batch; ++i)); do
    t=$((i % tiles))
    turn=( "" "-rotate 90" "-flip" "-flop" )
    # shellcheck disable=SC2086  # the turn is split on purpose
    "$im" "$picture.bmp" -crop "2048x2048+$((t % (side / 2048) * 2048))+$((t / (side / 2048) * 2048))" \
      +repage ${turn[$((i / tiles % 4))]} "PNG24:$batchdir/$i.png"
  done
fi

pillow='import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
ext, opts = sys.argv[3], {"png": {"compress_level": 1}, "bmp": {},
                          "tiff": {"compression": "tiff_adobe_deflate"}}[sys.argv[3]]
for i, plate in enumerate(Image.open(sys.argv[1]).convert("CMYK").split()):
    plate.save("%s/OUT-%d.%s" % (sys.argv[2], i, {"tiff": "tif"}.get(ext, ext)), **opts)'

# The plates' file type of case $1.
plates_of() { case $1 in bmp | profile) echo bmp ;; tiff) echo tif ;; *) echo png ;; esac; }
icc=/usr/share/color/icc/ghostscript

# Prints the command line of tool $1 for case $2 writing into folder $3.
command_for() {
  local in="$picture.$2" d=$3 ext
  [ "$2" = profile ] && in="$picture.bmp"
  ext=$(plates_of "$2")
  local imopt="" vopt="" pext=$ext
  case $ext in
    png) imopt="-quality 15" vopt="[compression=1]" ;;
    tif) imopt="-compress Zip -quality 10" vopt="[compression=deflate]" pext=tiff ;;
  esac
  local fmt="" ; [ "$ext" = bmp ] && fmt="BMP3:"
  case "$1" in
    floor) echo "$floor $2 $in $d" ;;
    floor-fsync) echo "$floor $2-fsync $in $d" ;;
    decode) echo "$floor $2-decode $in" ;;
    tintsep | tintsep-unsynced)
      [ "$1" = tintsep-unsynced ] && printf 'eatmydata '
      case $2 in
        bmp) echo "$tintsep separate --format bmp --yes -o $d $in" ;;
        profile) echo "$tintsep separate --format bmp --yes --profile $icc/default_cmyk.icc -o $d $in" ;;
        tiff) echo "$tintsep separate --format tiff --yes -o $d $in" ;;
        batch) echo "$tintsep separate --yes -j $cores -o $d $batchdir/*.png" ;;
        *) echo "$tintsep separate --yes -o $d $in" ;;
      esac | { [ "${SYNC:-0}" = 1 ] && sed 's/ separate / separate --sync /' || cat; } ;;
    ImageMagick)
      if [ "$2" = profile ]; then
        echo "$im $in -profile $icc/srgb.icc -profile $icc/default_cmyk.icc -separate $fmt$d/OUT-%d.bmp"
      elif [ "$2" = batch ]; then
        echo "ls $batchdir/*.png | MAGICK_THREAD_LIMIT=1 xargs -P $cores -I{} sh -c" \
          "'n=\$(basename {} .png); $im {} -colorspace CMYK -separate -quality 15 $d/\$n-%d.png'"
      else
        echo "$im $in -colorspace CMYK -separate $imopt $fmt$d/OUT-%d.$ext"
      fi ;;
    GraphicsMagick)
      echo "for ink in Cyan Magenta Yellow Black; do $gm convert $in -colorspace CMYK" \
        "-channel \$ink $imopt $fmt$d/OUT-\$ink.$ext || exit 1; done" ;;
    libvips)
      if [ "$2" = profile ]; then
        echo "$vips icc_transform $in $d/T.v $icc/default_cmyk.icc --input-profile $icc/srgb.icc" \
          "--intent perceptual && for b in 0 1 2 3; do $vips extract_band $d/T.v $d/OUT-\$b.bmp \$b ||" \
          "exit 1; done; rm -f $d/T.v"
      elif [ "$2" = batch ]; then
        echo "ls $batchdir/*.png | VIPS_CONCURRENCY=1 xargs -P $cores -I{} sh -c" \
          "'n=\$(basename {} .png); $vips colourspace {} $d/\$n.v cmyk && for b in 0 1 2 3; do" \
          "$vips extract_band $d/\$n.v \"$d/\$n-\$b.png[compression=1]\" \$b || exit 1; done;" \
          "rm -f $d/\$n.v'"
      else
        echo "$vips colourspace $in $d/T.v cmyk && for b in 0 1 2 3; do" \
          "$vips extract_band $d/T.v \"$d/OUT-\$b.$ext$vopt\" \$b || exit 1; done; rm -f $d/T.v"
      fi ;;
    Pillow) echo "$python -c '$pillow' $in $d $pext" ;;
  esac
}

# Runs tool $1 on case $2 once in state $3 (warm: twice, timing the second); appends "seconds
# peak-RSS-KiB peak-anonymous-KiB" to $work/$2-$3-$1.times.
run_once() {
  if [ "$3" = warm ] && [ -z "${warming:-}" ] && { [[ $1 == tintsep* ]] || [[ $1 == floor* ]] ||
    [ "$1" = decode ] || [ -n "${WARM_PEERS:-}" ]; }; then
    warming=1 run_once "$1" "$2" "$3"
    sed -i '$d' "$work/$2-$3-$1.times"
  fi
  local d
  d=$(mktemp -d "$work/out-$1-XXXXXX")
  [ "$3" = cold ] && sleep "$pause"
  local cmd
  cmd=$(command_for "$1" "$2" "$d")
  # Our own programs replace the shell, so that their own memory is measured.
  { [[ $1 == tintsep* ]] || [[ $1 == floor* ]] || [ "$1" = decode ]; } && cmd="exec $cmd"
  if ! "${pin[@]}" "$measure" "$work/last" sh -c "$cmd" >"$work/log" 2>&1; then
    echo "compare.sh: $1 failed on the $2 case:" >&2
    tail -5 "$work/log" >&2
    exit 1
  fi
  local files want=4 ext
  ext=$(plates_of "$2")
  [ "$2" = batch ] && want=$((4 * batch))
  [ "$1" = decode ] && want=0
  files=$(find "$d" -type f -name "*.$ext" | wc -l)
  if [ "$files" -ne "$want" ]; then
    echo "compare.sh: $1 wrote $files .$ext files instead of $want plates" >&2
    exit 1
  fi
  # The decode floor's own clock replaces the process's time.
  [ "$1" = decode ] && sed -i "s/^[^ ]*/$(tail -1 "$work/log")/" "$work/last"
  cat "$work/last" >>"$work/$2-$3-$1.times"
  rm -rf "$d"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

pixels=$((side * side))
echo "picture ${side}x${side} ($pixels px), $runs runs per command and state ($peer_runs of the" \
  "other tools), taking turns;" \
  "$cores cores${cpus:+ (taskset -c $cpus)}; cold runs after ${pause} s of rest" \
  "${SYNC:+; tintsep --sync}"
echo "tintsep: $tintsep"
for c in $cases; do
  case $c in
    png) tools=(decode floor floor-fsync tintsep tintsep-unsynced ImageMagick GraphicsMagick libvips
                Pillow) ;;
    bmp) tools=(floor floor-fsync tintsep tintsep-unsynced ImageMagick GraphicsMagick libvips
                Pillow) ;;
    jpeg) tools=(decode tintsep ImageMagick GraphicsMagick libvips Pillow) ;;
    tiff) tools=(tintsep ImageMagick GraphicsMagick libvips Pillow) ;;
    batch | profile) tools=(tintsep ImageMagick libvips) ;;
    *) echo "compare.sh: unknown case '$c' (bmp png jpeg tiff profile batch)" >&2; exit 2 ;;
  esac
  if [ "$peer_runs" = 0 ]; then
    own_tools=()
    for t in "${tools[@]}"; do
      [[ $t == tintsep* ]] || [[ $t == floor* ]] || [ "$t" = decode ] && own_tools+=("$t")
    done
    tools=("${own_tools[@]}")
  fi
  for s in $states; do
    echo
    if [ "$c" = batch ]; then
      echo "== batch: $batch PNG pictures of 2048x2048 in, PNG plates out, $s"
      cat "$batchdir"/*.png >/dev/null
    else
      echo "== ${c^^} in, four $(plates_of "$c" | tr a-z A-Z) plates out, $s"
      # Every run, the first included, reads the picture from the cache.
      cat "$picture.${c/profile/bmp}" >/dev/null
    fi
    for ((r = 1; r <= runs; ++r)); do
      for t in "${tools[@]}"; do
        [[ $t == tintsep* ]] || [[ $t == floor* ]] || [ "$t" = decode ] || ((r <= peer_runs)) ||
          continue
        run_once "$t" "$c" "$s"
      done
    done
    own=$(cut -d' ' -f1 "$work/$c-$s-tintsep.times" | median)
    if [ "$c" = batch ]; then
      printf '  %-15s %9s %9s %12s %10s\n' tool "median s" "Mpx/s" "peak RSS MiB" "tool/tintsep"
    else
      printf '  %-15s %9s %14s %14s %14s\n' tool "median s" "peak RSS MiB" "peak anon MiB" "time/tintsep"
    fi
    fastest="" fastest_tool=""
    for t in "${tools[@]}"; do
      f="$work/$c-$s-$t.times"
      m=$(cut -d' ' -f1 "$f" | median)
      peak=$(cut -d' ' -f2 "$f" | sort -n | tail -1)
      # The peers' own process is often a shell: their anonymous memory is not known.
      anon=-1
      [[ $t == tintsep* ]] || [[ $t == floor* ]] || [ "$t" = decode ] &&
        anon=$(cut -d' ' -f3 "$f" | sort -n | tail -1)
      if [ "$c" = batch ]; then
        printf '  %-15s %9.2f %9.0f %12d %10s\n' "$t" "$m" \
          "$(awk -v m="$m" -v p=$((batch * 2048 * 2048)) 'BEGIN { print p / m / 1e6 }')" \
          $((peak / 1024)) "$(ratio "$m" "$own")"
      else
        printf '  %-15s %9.3f %14d %14s %14s\n' "$t" "$m" $((peak / 1024)) \
          "$([ "$anon" -ge 0 ] && echo $((anon / 1024)) || echo -)" "$(ratio "$m" "$own")"
      fi
      [ "$t" = floor ] && floor_time=$m
      [ "$t" = floor-fsync ] && sync_time=$m
      [ "$t" = decode ] && decode_time=$m
      if [[ $t != tintsep* ]] && [[ $t != floor* ]] && [ "$t" != decode ] &&
        { [ -z "$fastest" ] || awk -v a="$m" -v b="$fastest" 'BEGIN { exit !(a < b) }'; }; then
        fastest=$m fastest_tool=$t
      fi
    done
    line="  tintsep/floor $( [[ " ${tools[*]} " == *" floor "* ]] && ratio "$own" "$floor_time" || echo -)"
    [[ " ${tools[*]} " == *" decode "* ]] && line+=", tintsep/decode $(ratio "$own" "$decode_time")"
    [[ " ${tools[*]} " == *" floor-fsync "* ]] && line+=", tintsep/floor-fsync $(ratio "$own" "$sync_time")"
    [[ " ${tools[*]} " == *" tintsep-unsynced "* ]] &&
      unsynced=$(cut -d' ' -f1 "$work/$c-$s-tintsep-unsynced.times" | median) &&
      line+=", tintsep-unsynced/floor $(ratio "$unsynced" "$floor_time")"
    for t in "${tools[@]}"; do
      [[ $t == tintsep* ]] || [[ $t == floor* ]] || [ "$t" = decode ] && continue
      m=$(cut -d' ' -f1 "$work/$c-$s-$t.times" | median)
      line+=", tintsep/$t $(ratio "$own" "$m")"
    done
    [ -n "$fastest" ] && line+="; fastest peer $fastest_tool, $(ratio "$fastest" "$own") x tintsep's time"
    echo "$line"
  done
done
