#!/usr/bin/env bash
# Installs dependencies, builds optimised and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBAL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs"
# The main job, under the host stand-in: vexa-host loads the plug-in library
# on the example scene host/scenes/main.vel (lit by a sun with ray-traced
# shadows), then host/scenes/main-render.vel writes under nimbal-output/:
# - kxrBatchRenderCmd: images/masterLayer_beauty/main.png and
#   images/masterLayer_tpAlbedo/main.png;
# - kxrTextureBakeCmd -sh 1 (OpenEXR and PNG): the lightmaps
#   bakes/floorShape_beauty.* (the floor with the objects' shadows),
#   bakes/bakeTargetShape_beauty.* and the two tpAlbedo maps;
# - kxrVertexBakeCmd -sh 1: the sphere's colour set "vertexBake",
#   vertexbake/bakeTargetShape_beauty.pc, shown by a batch render in
#   vertexbake/images/main.png;
# - kxrTextureBakeCmd through a kxrOccSampler:
#   bakes/bakeTargetShape_occlusion.png;
# - kxrRenderCmd last: images/main.png, and the render view saved by --png
#   as view.png.
# The engine's example app (build/release/apps/nimbal_render/nimbal_render)
# is a developer program and no longer part of the main job.
mkdir -p nimbal-output
build/release/host/app/vexa-host --png nimbal-output/view.png build/release/plug-ins/libnimbal.so \
    host/scenes/main.vel -c 'source "host/scenes/main-render.vel"'
