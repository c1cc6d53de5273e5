// The vertex-colour bake of the main job: the lighting of one object of a
// scene baked into its vertices through the vertex-bake front-end, and the
// result written as a PLY mesh with vertex colours.
#pragma once

#include "frontend/HLRenderInterface.h"

#include <cstdint>
#include <string>

namespace kx {
class FloatArrayPointCloud;
class Instance;
class RunServices;
class Scene;
} // namespace kx

class RunStatistics;

namespace nimbal {

struct VertexColourBakeRequest {
    std::string target;     // the instance whose vertices are baked
    std::string cameraName; // any camera of the scene will do
    uint32_t threads = 1;
    RunStatistics* statistics = nullptr; // where the bake is recorded (null: not recorded)
};

// Bakes the beauty pass (the materials under the scene's lights) of the
// request's target, one sample per vertex, into `cloud` (array size 4):
// one point per host vertex. The status of the run.
[[nodiscard]] kx::FrontEndStatus bakeVertexColours(kx::Scene& scene, const VertexColourBakeRequest& request,
                                                   const kx::RunServices& services, kx::FloatArrayPointCloud& cloud);

// Writes `instance`'s triangles, with the baked points of `cloud` (one per
// host vertex, in host order) as vertices, to `path` as an ASCII PLY file:
// world positions, normals and 8-bit sRGB colours. False, after an ERROR,
// when the cloud does not match the instance or the file cannot be written.
[[nodiscard]] bool writeColouredPly(const std::string& path, const kx::FloatArrayPointCloud& cloud,
                                    const kx::Instance& instance);

} // namespace nimbal
