#!/usr/bin/env bash
# Installs the Debian packages that only the comparison benchmarks in bench/
# use (the ray caster, texture system, kd-tree and baker they are measured
# against). Never needed by the build, the main job or the tests; bench/
# builds the comparison programs only when they are found. Idempotent.
set -euo pipefail

packages=(libembree-dev libopenimageio-dev libnanoflann-dev blender python3-numpy)

exec "$(dirname "$0")/install-packages.sh" "${packages[@]}"
