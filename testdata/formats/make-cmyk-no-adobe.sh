#!/usr/bin/env bash
# Makes cmyk-no-adobe.jpg beside this script: rgb.png's inks as ImageMagick separates them, stored
# inverted as Photoshop stores them, but without the Adobe marker that says so (libjpeg writes
# one for CMYK unless told not to; ImageMagick always does). Needs ImageMagick and libjpeg's
# headers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/write.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <jpeglib.h>
int main(int argc, char** argv) {
  const int width = atoi(argv[1]), height = atoi(argv[2]);
  unsigned char* inks = malloc((size_t)width * height * 4);
  if (fread(inks, 4, (size_t)width * height, stdin) != (size_t)width * height) return 1;
  for (size_t i = 0; i < (size_t)width * height * 4; ++i) inks[i] = 255 - inks[i];
  struct jpeg_compress_struct c;
  struct jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, stdout);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  c.write_Adobe_marker = FALSE;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = inks + (size_t)c.next_scanline * width * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return 0;
}
C
cc -O2 -o "$work/write" "$work/write.c" -ljpeg
convert "$here/rgb.png" -colorspace CMYK -depth 8 cmyk:- | "$work/write" 40 30 >"$here/cmyk-no-adobe.jpg"
