#!/usr/bin/env bash
# highway-source.sh DIR: fetches Debian's source package of Highway (the version the Linux build
# uses) into DIR, once, and prints its source folder. apt runs on a private folder under DIR (its
# own deb-src list, lists and cache), so the system's apt setup is left as it is.
set -euo pipefail
dir=$(mkdir -p "$1" && cd "$1" && pwd)
version=1.0.3
src="$dir/highway-$version"
if [ ! -f "$src/CMakeLists.txt" ]; then
  # The Debian archive the system already uses.
  mirror=$(grep -hsE '^[[:space:]]*(URIs:|deb[[:space:]])' /etc/apt/sources.list \
             /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources |
           grep -oE 'https?://[^[:space:]]+' | grep -vE 'security|updates' |
           grep -E '/debian/?$' | head -n 1 || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  apt="$dir/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
  echo "deb-src ${mirror%/} bookworm main" >"$apt/sources.list"
  opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=1)
  apt-get "${opts[@]}" -qq update >&2
  # The same Debian revision as the installed libhwy-dev, when there is one.
  revision=$(dpkg-query -W -f='${Version}' libhwy-dev 2>/dev/null || true)
  (cd "$dir" && apt-get "${opts[@]}" -qq source "highway${revision:+=$revision}" >&2)
  [ -f "$src/CMakeLists.txt" ] || { echo "highway-source.sh: no $src after apt-get source" >&2; exit 1; }
fi
echo "$src"
