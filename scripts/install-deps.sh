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

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
