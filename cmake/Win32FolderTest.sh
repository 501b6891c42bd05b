#!/usr/bin/env bash
# Win32FolderTest.sh BUILD TOOL FORM: installs the Windows build into a folder, copies only that
# folder into a fresh Wine prefix (no compiler runtime anywhere else) and runs the example there:
# it must exit 0 with the plates the Linux build's tool makes of the same form, byte for byte. The
# ZIP that cpack makes holds the same files.
set -euo pipefail
build=$1 tool=$2 form=$3
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/Tintsep" >/dev/null
for f in plates_example.exe designer.exe vcl40.bpl Tintsep.bpl LICENSE.txt README.txt; do
  [ -f "$work/Tintsep/$f" ] || { echo "the folder has no $f" >&2; exit 1; }
done
wineboot -i >/dev/null 2>&1
wineserver -w
cp -r "$work/Tintsep" "$WINEPREFIX/drive_c/Tintsep"
mkdir "$WINEPREFIX/drive_c/out" "$work/expected"
status=0
(cd "$WINEPREFIX/drive_c" && wine 'C:\Tintsep\plates_example.exe' --yes 'C:\out' >/dev/null) ||
  status=$?
[ "$status" = 0 ] || { echo "plates_example exited with $status in the fresh prefix" >&2; exit 1; }
"$tool" separate --format bmp --yes --quiet -o "$work/expected" "$form"
for ink in C M Y K; do
  cmp "$WINEPREFIX/drive_c/out/Image1-$ink.bmp" "$work/expected/PlatesForm-Image1-$ink.bmp"
done

(cd "$work" && cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/zip" >/dev/null)
zip=$(ls "$work"/zip/Tintsep-*-win32.zip)
mkdir "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip")
diff -r "$work/Tintsep" "$work/unzipped/$(basename "$zip" .zip)"
echo "the folder runs on its own"
