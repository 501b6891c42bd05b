#!/usr/bin/env bash
# Remakes the committed table of what ImageMagick decodes of BMP Suite's questionable files, whose
# reading their format does not fix (cut RLE, undefined pixels, unusual headers): the tests compare
# our decoding with this table, never with whatever ImageMagick is installed. Prints the lines
# that differ from the committed table; --write replaces it. MAGICK names the convert to ask
# (default: convert on PATH) and PEER_VERSION how to call it in the table's heading (default: the
# installed Debian package's version).
#
# The committed table came from Debian's imagemagick 8:6.9.11.60+dfsg-1.6+deb12u11, unpacked
# beside the system's with dpkg -x and run with LD_LIBRARY_PATH and MAGICK_CODER_MODULE_PATH set to
# the unpacked tree: its security update deb12u17 refuses q/pal4rlecut.bmp and q/pal8rlecut.bmp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
table="$root/testdata/bmpsuite-q.digests"
magick=${MAGICK:-convert}
files=(
  q/pal1p1.bmp q/pal8offs.bmp q/pal8os2sp.bmp q/pal4rletrns.bmp q/pal4rlecut.bmp
  q/pal8rletrns.bmp q/pal8rlecut.bmp q/rgb24prof.bmp q/rgb24lprof.bmp q/rgba16-5551.bmp
  q/rgba32h56.bmp q/rgb24largepal.bmp q/rgb32fakealpha.bmp q/rgb16faketrns.bmp q/rgb32h52.bmp
  q/rgb32-xbgr.bmp q/rgba32-1.bmp q/rgba32-2.bmp
)
# Debian's revision tells security updates apart, which ImageMagick's own version does not.
version=${PEER_VERSION:-"ImageMagick $(dpkg-query -W -f '${Version}' imagemagick 2>/dev/null)"}
new=$(mktemp)
trap 'rm -f "$new"' EXIT
{
  echo "# BMP Suite's questionable files as $version decoded them:"
  echo "# file, width, height, FNV-1a 64 of the red, green, blue bytes from the top row down."
  echo "# Made by scripts/peer-digests.sh; readers disagree on these files, so this is a record."
  for f in "${files[@]}"; do
    # The size from the same decoding as the pixels; a warning (a cut file) is not a refusal.
    size=$("$magick" "$root/testdata/bmpsuite/$f" -format '%w %h' info: 2>/dev/null || true)
    digest=$({ "$magick" "$root/testdata/bmpsuite/$f" -depth 8 rgb:- 2>/dev/null || true; } | python3 -c '
import sys
h = 0xcbf29ce484222325
for b in sys.stdin.buffer.read():
    h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
print("%016x" % h)')
    if [ -n "$size" ]; then echo "$f $size $digest"; else echo "$f refused"; fi
  done
} >"$new"
if [ -f "$table" ]; then
  diff <(grep -v '^#' "$table") <(grep -v '^#' "$new") && echo "no pixel changes from the table" ||
    echo "(< committed, > $version)"
fi
if [ "${1:-}" = --write ]; then cp "$new" "$table" && echo "wrote $table"; fi
