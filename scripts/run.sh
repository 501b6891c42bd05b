#!/usr/bin/env bash
# The main job: sets up, builds tintsep, and separates the bundled photograph and colour chart
# into plates, a CMYK TIFF and a preview sheet each, in out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir=$(TINTSEP_TESTS=OFF "$root/scripts/build.sh" release tintsep)
out="$root/out"
mkdir -p "$out"
"$dir/bin/tintsep" separate --preview --cmyk -o "$out" \
  "$root/testdata/sample/chelsea.png" "$root/testdata/sample/chart.png"
echo "Separated the samples into $out:"
for stem in chelsea chart; do
  echo "  $stem: $stem-C.png $stem-M.png $stem-Y.png $stem-K.png (plates, grey = ink)," \
    "$stem-cmyk.tif (CMYK TIFF), $stem-preview.png (look at this one)"
done
