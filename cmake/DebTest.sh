#!/usr/bin/env bash
# DebTest.sh: builds the Debian packages from a copy of the sources (dpkg-buildpackage, so that
# the dependencies are dpkg-shlibdeps's), checks them with lintian, unpacks them into a temporary
# root (dpkg -x) and uses them from there: the tool, and the consumer example through pkg-config
# and through the CMake package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "DebTest: $*" >&2; exit 1; }

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
project=$(sed -n 's/^project(Tintsep VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ "$version" = "$project" ] || fail "debian/changelog says $version, CMakeLists.txt $project"

# The sources as git knows them (with what is changed but not yet committed), or else the tree
# without its builds.
src=$work/tintsep-$version
mkdir "$src"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    (cd "$root" && xargs -0 sh -c 'for f; do [ ! -e "$f" ] || printf "%s\0" "$f"; done' -) |
    tar -C "$root" --null -T - -cf - | tar -C "$src" -xf -
else
  tar -C "$root" --exclude=./build --exclude=./out --exclude=./.git -cf - . | tar -C "$src" -xf -
fi

(cd "$src" && dpkg-buildpackage -b -us -uc -j"${JOBS:-$(nproc)}") >"$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log" >&2; fail "dpkg-buildpackage failed (its log's end above)"; }
arch=$(dpkg --print-architecture)
deb=$work/tintsep_${version}_${arch}.deb
dev=$work/tintsep-dev_${version}_${arch}.deb
[ -f "$deb" ] && [ -f "$dev" ] || { ls "$work" >&2; fail "no tintsep_${version}_${arch}.deb and -dev"; }

# lintian: no error and no warning (an override says why, beside it in debian/).
lintian --fail-on error,warning --display-info "$work/tintsep_${version}_${arch}.changes" \
  >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian"; }
cat "$work/lintian.log"

# The dependencies are the shared libraries' own, computed, not written by hand.
depends=$(dpkg-deb -f "$deb" Depends)
echo "DebTest: tintsep depends on $depends"
for lib in libc6 libstdc++6 libspng0 libtiff6 libjpeg62-turbo libpng16-16 libgif7 libwebp7 \
           libwebpdemux2; do
  [[ $depends == *"$lib "* ]] || fail "tintsep does not depend on $lib: $depends"
done
[[ $(dpkg-deb -f "$dev" Depends) == "tintsep (= $version)"* ]] || fail "tintsep-dev's Depends"

sysroot=$work/root
dpkg -x "$deb" "$sysroot"
dpkg -x "$dev" "$sysroot"
usr=$sysroot/usr
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for f in bin/tintsep "lib/$multiarch/tintsep/libTintsep.so" share/man/man1/tintsep.1.gz \
         share/bash-completion/completions/tintsep share/doc/tintsep/copyright \
         share/doc/tintsep/html/index.html include/tintsep/Dvcmyk.h \
         "lib/$multiarch/cmake/Tintsep/TintsepConfig.cmake" "lib/$multiarch/pkgconfig/tintsep.pc"; do
  [ -e "$usr/$f" ] || fail "$f is not in the packages"
done

grep -q TDvCMYKImage <<<"$(env -u LD_LIBRARY_PATH "$usr/bin/tintsep" palette)" ||
  fail "the packaged tintsep palette does not find its package"
env -u LD_LIBRARY_PATH "$usr/bin/tintsep" separate -q -o "$work" "$root/testdata/sample/chart.png" ||
  fail "the packaged tintsep separate"
[ -s "$work/chart-K.png" ] || fail "the packaged tintsep wrote no chart-K.png"

read -ra pc_flags < <(PKG_CONFIG_PATH=$usr/lib/$multiarch/pkgconfig pkg-config --cflags --libs tintsep)
g++ -o "$work/consumer-pc" "$root/examples/consumer/main.cpp" "${pc_flags[@]}" 2>"$work/pc.log" ||
  { cat "$work/pc.log" >&2; fail "the consumer does not build with the package's pkg-config"; }
cmake -S "$root/examples/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$usr" \
  -DCMAKE_BUILD_TYPE=Release >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer" -j 2 >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log" >&2; fail "the consumer does not build with the package's CMake package"; }
for consumer in "$work/consumer-pc" "$work/consumer/consumer"; do
  rm -rf "$work/plates" && mkdir "$work/plates"
  env -u LD_LIBRARY_PATH "$consumer" "$root/testdata/formats/palette.tif" "$work/plates" >/dev/null ||
    fail "$consumer does not run against the unpacked packages"
  identify -format '%m %[colorspace] %z\n' "$work/plates/K.png" | grep -q '^PNG Gray 8$' ||
    fail "$consumer's plate K.png"
done
echo "DebTest: tintsep_${version}_${arch}.deb and tintsep-dev built, clean under lintian, unpacked and used"
