#!/usr/bin/env bash
# Installs the Debian packages that only the comparison benchmarks use (a
# reference ray caster to measure against). Never needed by the build, the
# main job or the tests; the comparison programs are built only when these
# are present. Idempotent.
set -euo pipefail

packages=(libembree-dev)

exec "$(dirname "$0")/install-packages.sh" "${packages[@]}"
