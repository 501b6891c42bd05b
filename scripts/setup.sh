#!/usr/bin/env bash
# Installs what the project builds and tests with, from Debian 12's packages, and any packages
# named as arguments (the benchmarks' tools). Idempotent.
set -euo pipefail
packages=(
  "$@"
  build-essential cmake pkg-config clang-14 libclang-rt-14-dev
  libhwy-dev libgtest-dev libgmock-dev libbenchmark-dev
  libspng-dev libpng-dev libjpeg62-turbo-dev libtiff-dev zlib1g-dev
  python3 imagemagick binutils-mingw-w64-x86-64 icoutils file
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
