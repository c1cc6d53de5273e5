#!/usr/bin/env bash
# Installs every Debian package the build, tests and benchmarks need.
# Idempotent: does nothing (and says nothing) when all packages are present.
set -euo pipefail

packages=(
  build-essential clang cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libopenexr-dev libimath-dev zlib1g-dev libxml2-dev
  libjpeg-dev libpng-dev libtiff-dev liblua5.1-0-dev
)

exec "$(dirname "$0")/install-packages.sh" "${packages[@]}"
