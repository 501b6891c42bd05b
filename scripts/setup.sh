#!/usr/bin/env bash
# Installs what the project builds and tests with, from Debian 12's packages, and any packages
# named as arguments (the benchmarks' tools). With --win32 first, also the 32-bit Windows cross
# compiler, GoogleTest's sources and Wine under a virtual X display, for the Windows build's
# tests. Idempotent.
set -euo pipefail
win32=0
if [ "${1:-}" = --win32 ]; then
  win32=1
  shift
fi
packages=(
  "$@"
  build-essential cmake pkg-config clang-14 libclang-rt-14-dev
  libhwy-dev libgtest-dev libgmock-dev libbenchmark-dev
  libspng-dev libpng-dev libjpeg62-turbo-dev libtiff-dev zlib1g-dev
  python3 imagemagick binutils-mingw-w64-x86-64 icoutils file
)
if ((win32)); then
  packages+=(g++-mingw-w64-i686-posix googletest dpkg-dev wine wine32:i386 wine64 xvfb xauth
             xdotool)
fi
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
