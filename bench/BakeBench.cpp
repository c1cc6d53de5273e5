// The occlusion-bake benchmark: bakes the ambient occlusion of the
// displaced sphere of the benchmark scene into a 1024 x 1024 texture, 64
// cosine-weighted rays per texel up to distance 1, on every logical
// processor, and prints one line (an optional argument sets a smaller
// texture side, for runs under an instruction counter):
//   bake <seconds> s covered <texels> mean <occlusion>
// with the wall time of the bake alone, the texels a target triangle covers
// and their mean baked value (1 unoccluded, 0 fully occluded). Other
// messages are silenced, errors excepted.
#include "BakeScene.h"
#include "OcclusionBake.h"

#include "core/CpuTopology.h"
#include "core/Log.h"
#include "frame/Frame.h"
#include "frontend/RenderServices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr long kMinSide = 16;
constexpr long kMaxSide = 4096;

} // namespace

int main(int argc, char** argv) {
    long side = 1024;
    if (argc > 1) {
        char* end = nullptr;
        side = std::strtol(argv[1], &end, 10);
        if (end == argv[1] || *end != '\0' || side < kMinSide || side > kMaxSide) {
            std::fprintf(stderr, "texture side '%s' is not a whole number from %ld to %ld\n", argv[1], kMinSide,
                         kMaxSide);
            return 2;
        }
    }
    const int resolution = static_cast<int>(side);
    kx::MessageLog::instance().setTypeEnabled(kx::PROGRESS | kx::WARNING | kx::INFO | kx::BENCH, false);
    nimbal::BakeScene scene(256, 128);
    const kx::RenderServices services;
    nimbal::OcclusionBakeRequest request;
    request.target = nimbal::BakeScene::targetName();
    request.cameraName = nimbal::BakeScene::cameraName();
    request.resolution = resolution;
    request.raysPerSide = 8;
    request.maxDistance = 1.0f;
    request.threads = std::max(kx::processLogicalCount(), 1u);
    kx::Frame frame(kx::Vec2<int>(resolution, resolution));
    double seconds = 0;
    if (nimbal::bakeOcclusion(scene.getScene(), request, services.services(), frame, seconds) != kx::kFrontEndDone) {
        std::fprintf(stderr, "bake failed\n");
        return 1;
    }
    const kx::Region all{0, 0, resolution, resolution, true};
    std::vector<kx::Color> texels(size_t(resolution) * resolution);
    std::vector<float> z(texels.size());
    if (!frame.readColorRegion("occlusion", all, texels.data(), -1) || !frame.readFloatRegion("Z", all, z.data(), -1)) {
        std::fprintf(stderr, "bake layers missing\n");
        return 1;
    }
    size_t covered = 0;
    double sum = 0;
    for (size_t i = 0; i < texels.size(); ++i) {
        if (!(z[i] >= 0.0f)) continue;
        ++covered;
        sum += texels[i].r;
    }
    std::printf("bake %.3f s covered %zu mean %.6f\n", seconds, covered, covered ? sum / double(covered) : 0.0);
    return 0;
}
