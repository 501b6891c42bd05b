#!/usr/bin/env bash
# Installs from Debian 12's packages what the project builds and runs with; with --test, also what
# the tests, the fuzzers and the benchmarks use (among them what builds the API reference and
# builds and checks the Debian packages); with --win32, also the 32-bit Windows cross
# compiler, GoogleTest's sources and Wine under a virtual X display, for the Windows build (which
# is its tests, and uses the Linux build's tool: --win32 includes --test); and any packages named
# after the options. Idempotent.
set -euo pipefail
packages=(
  build-essential cmake pkg-config libhwy-dev
  libspng-dev libdeflate-dev libpng-dev libjpeg62-turbo-dev libtiff-dev zlib1g-dev libisal-dev
  libgif-dev libwebp-dev liblcms2-dev
  python3 binutils-mingw-w64-x86-64
)
win32=0
while [ $# -gt 0 ]; do
  case "$1" in
    --test | --win32)
      packages+=(
        libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev
        imagemagick libtiff-tools libimage-exiftool-perl icoutils file man-db clang-format-14 webp
        doxygen dpkg-dev debhelper lintian git zsh fish
        liblcms2-utils libgs-common
      )
      if [ "$1" = --win32 ]; then
        win32=1
        packages+=(g++-mingw-w64-i686-posix googletest dpkg-dev wine wine32:i386 wine64 xvfb xauth)
      fi ;;
    *) break ;;
  esac
  shift
done
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # wine32 is the i386 build of Wine, which runs the 32-bit programs.
  if ((win32)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
