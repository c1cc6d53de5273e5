// The occlusion-bake benchmark: bakes the ambient occlusion of the
// displaced sphere of the benchmark scene into a 1024 x 1024 texture, 64
// cosine-weighted rays per texel up to distance 1, on every logical
// processor, and prints one line:
//   bake <seconds> s covered <texels> mean <occlusion>
// Usage: nimbal_bench_bake [side] [--threads N] [--texels FILE]
// with a smaller texture side for runs under an instruction counter, N
// render threads in place of one per logical processor (to match the cores
// a run is pinned to), and the baked texels written to FILE as raw 32-bit
// floats, row by row (uncovered texels 0), so that two builds' bakes can be
// compared bit for bit.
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
#include <cstring>
#include <vector>

namespace {

constexpr long kMinSide = 16;
constexpr long kMaxSide = 4096;
constexpr long kMaxThreads = 1024;

// A whole number from `lo` to `hi`, or false.
bool readWhole(const char* text, long lo, long hi, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= lo && value <= hi;
}

int usage() {
    std::fprintf(stderr, "usage: nimbal_bench_bake [side] [--threads N] [--texels FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    long side = 1024;
    long threads = std::max(kx::processLogicalCount(), 1u);
    const char* texelFile = nullptr;
    bool sideGiven = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0) {
            if (i + 1 >= argc) return usage();
            if (!readWhole(argv[++i], 1, kMaxThreads, threads)) {
                std::fprintf(stderr, "thread count '%s' is not a whole number from 1 to %ld\n", argv[i], kMaxThreads);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--texels") == 0) {
            if (i + 1 >= argc) return usage();
            texelFile = argv[++i];
        } else if (!sideGiven) {
            sideGiven = true;
            if (!readWhole(argv[i], kMinSide, kMaxSide, side)) {
                std::fprintf(stderr, "texture side '%s' is not a whole number from %ld to %ld\n", argv[i], kMinSide,
                             kMaxSide);
                return 2;
            }
        } else {
            return usage();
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
    request.threads = static_cast<uint32_t>(threads);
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
    if (texelFile) {
        std::vector<float> values(texels.size());
        for (size_t i = 0; i < texels.size(); ++i) values[i] = z[i] >= 0.0f ? texels[i].r : 0.0f;
        std::FILE* out = std::fopen(texelFile, "wb");
        const bool written = out && std::fwrite(values.data(), sizeof(float), values.size(), out) == values.size();
        if ((out && std::fclose(out) != 0) || !written) {
            std::fprintf(stderr, "cannot write the texels to '%s'\n", texelFile);
            return 1;
        }
    }
    std::printf("bake %.3f s covered %zu mean %.6f\n", seconds, covered, covered ? sum / double(covered) : 0.0);
    return 0;
}
