#!/usr/bin/env bash
# Installs dependencies, builds optimised and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBAL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs"
# The main job, first under the host stand-in: vexa-host loads the plug-in
# library (banner, start-up script, registrations) on the example scene,
# then main-render.vel renders it through the plug-in's commands into its
# workspace nimbal-output/: an interactive render (the render view saved as
# nimbal-output/view.png, the image nimbal-output/images/main.png) and a
# batch render of the beauty and albedo passes
# (nimbal-output/images/masterLayer_beauty/main.png and
# nimbal-output/images/masterLayer_tpAlbedo/main.png), then texture bakes
# of the sphere's full shading and albedo under nimbal-output/bakes/ (OpenEXR
# and PNG).
mkdir -p nimbal-output
build/release/host/app/vexa-host --png nimbal-output/view.png build/release/plug-ins/libnimbal.so \
    host/scenes/main.vel -c 'source "host/scenes/main-render.vel"'
# Then the engine's own example app: render the built-in example scene on all cores, with final
# gather and the irradiance cache, and write nimbal-output/beauty.exr and
# nimbal-output/beauty.png, then bake the occlusion texture of the bake
# benchmark's sphere into nimbal-output/occlusion.exr and
# nimbal-output/occlusion.png, then bake the direct lighting of the example
# scene's sphere into its vertex colours and write it as
# nimbal-output/vertexbake.ply.
build/release/apps/nimbal_render/nimbal_render "${1:-nimbal-output}"
