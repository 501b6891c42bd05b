#!/usr/bin/env bash
# layers.sh PLATFORM_DIR: checks that each room of the stand-in includes only its own headers and
# those of the rooms below it (base = os + runtime + cursor < streaming, graphics < controls), and
# nothing of the project outside platform/. The build keeps the order too (a room's include roots
# are its own and its lower rooms'); this check also names the file and the line.
set -euo pipefail
dir=$1
cd "$dir"
rank() {
  case "$1" in
    os | runtime | cursor) echo 0 ;;
    streaming | graphics) echo 1 ;;
    controls) echo 2 ;;
    *) echo -1 ;;
  esac
}
level() {
  case "$1" in
    os | runtime | cursor) echo base ;;
    *) echo "$1" ;;
  esac
}
# The room of a header as included ("vcl/Graphics.h", "internal/BmpCodec.h", "win32/Win32.h").
declare -A home
for room in os runtime cursor streaming graphics controls; do
  while IFS= read -r header; do
    home[${header#"$room"/}]=$room
  done < <(find "$room" -name '*.h' \( -path '*/vcl/*' -o -path '*/internal/*' -o -path '*/win32/*' \))
done
status=0
checked=0
for room in os runtime cursor streaming graphics controls; do
  while IFS= read -r source; do
    checked=$((checked + 1))
    while IFS=: read -r line include; do
      name=$(sed -E 's/^#include "([^"]+)".*/\1/' <<<"$include")
      # A file beside the source (os/win32's own Win32.h).
      [ -f "$(dirname "$source")/$name" ] && continue
      target=${home[$name]:-}
      if [ -z "$target" ]; then
        echo "$source:$line: includes \"$name\", which is not a header of the stand-in" >&2
        status=1
      elif [ "$(level "$target")" != "$(level "$room")" ] &&
        [ "$(rank "$target")" -ge "$(rank "$room")" ]; then
        echo "$source:$line: the $room room includes \"$name\" from the $target room above it" >&2
        status=1
      fi
    done < <(grep -n '^#include "' "$source" | sed -E 's/^([0-9]+):/\1:/')
  done < <(find "$room" \( -name '*.cpp' -o -name '*.h' \) ! -name '*_test.cpp' ! -name '*_fuzz.cpp')
done
echo "layers: $checked files checked"
exit $status
