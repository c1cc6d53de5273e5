#!/usr/bin/env bash
# Installs dependencies, builds optimised and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBAL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs"
# The main job, under the host stand-in: vexa-host loads the plug-in library
# (banner, start-up script, registrations) on the example scene, then
# main-render.vel renders it through the plug-in's commands into its
# workspace nimbal-output/: an interactive render (the render view saved as
# nimbal-output/view.png, the image nimbal-output/images/main.png), a batch
# render of the beauty and albedo passes
# (nimbal-output/images/masterLayer_beauty/main.png and
# nimbal-output/images/masterLayer_tpAlbedo/main.png), then texture bakes
# of the sphere's full shading and albedo under nimbal-output/bakes/ (OpenEXR
# and PNG), then a vertex bake of the sphere's shading into its colour set
# "vertexBake" and the point-cloud file
# nimbal-output/vertexbake/bakeTargetShape_beauty.pc, shown on the sphere in
# a batch render through a kxrPolyColorPerVertex material
# (nimbal-output/vertexbake/images/main.png), then the sphere's ambient
# occlusion baked through a kxrOccSampler
# (nimbal-output/bakes/bakeTargetShape_occlusion.exr and .png). The engine's example app
# (build/release/apps/nimbal_render/nimbal_render) is a developer program
# and no longer part of the main job.
mkdir -p nimbal-output
build/release/host/app/vexa-host --png nimbal-output/view.png build/release/plug-ins/libnimbal.so \
    host/scenes/main.vel -c 'source "host/scenes/main-render.vel"'
