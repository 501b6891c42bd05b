#!/usr/bin/env bash
# InstallTest.sh BUILD_DIR: installs the build into a temporary prefix, moves the tree elsewhere
# (it must not care where it lives), and uses it as a user and as a C++ developer would: the tool,
# its man page and completion, the palette through the package runtime, pkg-config, and the
# consumer example built against the installed CMake package and, with g++, through pkg-config alone.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "InstallTest: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/prefix"
prefix=$work/prefix

for f in bin/tintsep lib/tintsep/libvcl40.so.1 lib/tintsep/libTintsep.so.1 \
         lib/tintsep/libTintsepFormats.so.1 lib/tintsep/libTintsepParallel.so.1 \
         include/tintsep/Dvcmyk.h include/tintsep/vcl/Graphics.h include/tintsep/Formats.h \
         include/tintsep/Tintsep.h lib/cmake/Tintsep/TintsepConfig.cmake \
         lib/pkgconfig/tintsep.pc share/man/man1/tintsep.1 \
         share/bash-completion/completions/tintsep share/doc/tintsep/LICENSE; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
# The stand-in's headers only under vcl/, so that none shadows a system header; none of the
# library's internal ones.
for f in include/tintsep/Windows.h include/tintsep/vcl/System.h include/tintsep/vcl/BmpCodec.h \
         include/tintsep/vcl/PixelStore.h include/tintsep/System.h include/tintsep/BmpCodec.h; do
  [ ! -e "$prefix/$f" ] || fail "$f is installed"
done
for module in libvcl40 libTintsep libTintsepFormats; do
  soname=$(readelf -d "$prefix/lib/tintsep/$module.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "$module.so.1" ] || fail "$module: SONAME '$soname', not $module.so.1"
done
for f in bin/tintsep lib/tintsep/libTintsep.so.1 lib/tintsep/libTintsepFormats.so.1; do
  runpath=$(readelf -d "$prefix/$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [[ $runpath == '$ORIGIN'* ]] || fail "$f: run path '$runpath' is not relative"
done
# An empty entry in a run path is the current folder: a library planted there would be loaded.
for f in "$prefix/bin/tintsep" "$prefix"/lib/tintsep/*.so.1 "$build/bin/tintsep" "$build"/bin/*.so.1; do
  runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [[ ":$runpath:" != *::* ]] || fail "$f: run path '$runpath' has an empty entry"
done

# The tool, found through its relative run path and nothing else.
grep -q "tintsep separate" <<<"$(env -u LD_LIBRARY_PATH "$prefix/bin/tintsep" --help)" ||
  fail "tintsep --help"
grep -q TDvCMYKImage <<<"$(env -u LD_LIBRARY_PATH "$prefix/bin/tintsep" palette)" ||
  fail "tintsep palette does not find the package in lib/tintsep/"
grep -q "tintsep separate" <<<"$(man -l "$prefix/share/man/man1/tintsep.1" 2>"$work/man.err")" ||
  fail "man -l tintsep.1"
if [ -s "$work/man.err" ]; then cat "$work/man.err" >&2; fail "man -l warns"; fi
completion=$(bash -c "source '$prefix/share/bash-completion/completions/tintsep' &&
  COMP_WORDS=(tintsep separate --no-c) COMP_CWORD=2 && _tintsep && echo \${COMPREPLY[*]}")
[ "$completion" = "--no-clobber" ] || fail "the completion gives '$completion' for --no-c"
if grep -q '^TINTSEP_DOCS:BOOL=ON' "$build/CMakeCache.txt"; then
  [ -e "$prefix/share/doc/tintsep/html/index.html" ] || fail "the API reference is not installed"
fi

# The consumer example, against the installed package only: through pkg-config and nothing else,
# as another build system would, then through the CMake package.
read -ra pc_flags < <(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs tintsep)
g++ -o "$work/consumer-pc" "$root/examples/consumer/main.cpp" "${pc_flags[@]}" 2>"$work/pc.log" ||
  { cat "$work/pc.log" >&2; fail "the consumer does not build with pkg-config's flags"; }
mkdir "$work/plates-pc"
env -u LD_LIBRARY_PATH "$work/consumer-pc" "$root/testdata/formats/palette.tif" "$work/plates-pc" \
  >"$work/consumer-pc.out" || fail "the consumer built with pkg-config's flags does not run"
cmake -S "$root/examples/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer" -j 2 >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log" >&2; fail "the consumer example does not build"; }
mkdir "$work/plates"
env -u LD_LIBRARY_PATH "$work/consumer/consumer" "$root/testdata/formats/palette.tif" \
  "$work/plates" | tee "$work/consumer.out"
grep -q '^Convert: The Imge will convert to "24 bit color" format -> OK$' "$work/consumer.out" ||
  fail "the consumer's answerer was not asked"
for ink in C M Y K; do
  identify -format '%m %[colorspace] %z\n' "$work/plates/$ink.png" | grep -q '^PNG Gray 8$' ||
    fail "the consumer's plate $ink.png"
  cmp -s "$work/plates/$ink.png" "$work/plates-pc/$ink.png" ||
    fail "the consumers built by pkg-config and by CMake differ in $ink.png"
done
echo "InstallTest: installed, relocated and used"
