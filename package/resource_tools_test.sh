#!/usr/bin/env bash
# Reads the package's resources back with independent tools:
#   resource_tools_test.sh WINDRES Tintsep.res MAINICON.ico TDVCMYKIMAGE.bmp
set -uo pipefail
windres=$1 res=$2 ico=$3 bmp=$4
status=0
expect() {  # expect WHAT TEXT PATTERN: the fixed-string PATTERN must occur in TEXT
  if ! grep -qF -- "$3" <<<"$2"; then
    echo "FAIL: $1: no '$3' in:" >&2
    echo "$2" >&2
    status=1
  fi
}

rc=$("$windres" -i "$res" -O rc 2>&1) || { echo "FAIL: windres cannot read $res: $rc" >&2; exit 1; }
expect "bitmap" "$rc" '"TDVCMYKIMAGE" 2 /* RT_BITMAP */'
expect "icon group" "$rc" '"MAINICON" 14 /* RT_GROUP_ICON */'
expect "icon group entry" "$rc" '"\040\040\020\000", 1, 4,'
expect "version" "$rc" '1 VERSIONINFO'
expect "file version" "$rc" 'FILEVERSION 1, 0, 0, 0'
expect "product version" "$rc" 'PRODUCTVERSION 1, 0, 0, 0'
expect "string table" "$rc" 'BLOCK "042904E8"'
expect "FileVersion" "$rc" 'VALUE "FileVersion", "1.0.0.0"'
expect "ProductVersion" "$rc" 'VALUE "ProductVersion", "1.0.0.0"'
expect "translation" "$rc" 'VALUE "Translation", 0x429, 1256'
for key in CompanyName FileDescription InternalName LegalCopyright LegalTrademarks \
           OriginalFilename ProductName Comments; do
  expect "$key" "$rc" "VALUE \"$key\", \"\""
done
values=$(grep -c 'VALUE "' <<<"$rc")
[ "$values" -eq 11 ] || { echo "FAIL: $values version values, expected 10 strings and Translation" >&2; status=1; }
expect "package description" "$rc" '"PACKAGEINFO" RCDATA'
expect "package options" "$rc" '"PACKAGEOPTIONS" RCDATA'

err=$(mktemp)
list=$(icotool -l "$ico" 2>"$err")
if [ -s "$err" ]; then echo "FAIL: icotool: $(cat "$err")" >&2; status=1; fi
rm -f "$err"
expect "icon" "$list" '--width=32 --height=32 --bit-depth=4 --palette-size=16'
[ "$(wc -l <<<"$list")" -eq 1 ] || { echo "FAIL: icon file holds more than one image: $list" >&2; status=1; }

kind=$(file -b "$bmp")
expect "glyph" "$kind" 'PC bitmap, Windows 3.x format, 24 x 24 x 4'
# ImageMagick: a Windows 3 BMP, 24 x 24, 4 bits, a 16-entry colour table.
seen=$(identify "$bmp" 2>&1)
for part in ' BMP3 24x24 ' ' 4-bit ' ' 16c '; do expect "glyph" "$seen" "$part"; done
exit $status
