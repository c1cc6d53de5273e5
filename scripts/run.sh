#!/usr/bin/env bash
# Installs dependencies, builds optimised and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBAL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs"
# Until the first render exists the main job is the benchmark suite.
for b in build/release/bench/nimbal_bench_*; do
  [ -x "$b" ] && "$b"
done
