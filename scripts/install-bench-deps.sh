#!/usr/bin/env bash
# Installs the libraries that only the comparison benchmarks in bench/ use
# (the texture system and the kd-tree they are measured against). The build,
# the tests and the other benchmarks never need them; bench/ builds the
# comparison programs only when they are found.
set -euo pipefail

exec "$(dirname "$0")/install-packages.sh" libopenimageio-dev libnanoflann-dev
