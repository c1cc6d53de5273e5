#!/usr/bin/env bash
# Installs every Debian package the build, tests and benchmarks need (the
# comparison benchmarks' reference library: install-bench-deps.sh).
# Idempotent: does nothing (and says nothing) when all packages are present.
set -euo pipefail

packages=(
  build-essential clang cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libopenexr-dev libimath-dev zlib1g-dev libxml2-dev
  libjpeg-dev libpng-dev libtiff-dev liblua5.1-0-dev
  libegl-dev libegl-mesa0 libgl1-mesa-dri libgl-dev libopengl-dev libglu1-mesa-dev
)

exec "$(dirname "$0")/install-packages.sh" "${packages[@]}"
