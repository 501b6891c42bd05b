#!/usr/bin/env bash
# Installs from Debian 12's packages what the project builds and runs with; with --test first,
# also what the tests, the fuzzers and the benchmarks use; and any packages named as arguments.
# Idempotent.
set -euo pipefail
packages=(
  build-essential cmake pkg-config libhwy-dev
  libspng-dev libpng-dev libjpeg62-turbo-dev libtiff-dev zlib1g-dev
  python3 binutils-mingw-w64-x86-64
)
if [ "${1:-}" = --test ]; then
  shift
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev
    imagemagick libtiff-tools icoutils file man-db libdeflate-dev
  )
fi
packages+=("$@")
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
