// The camera-render benchmark: the example scene (final gather with the
// irradiance cache, Gauss filter) at 800 x 600 times a scale, on a given
// number of render threads, a number of rounds. Arguments, all optional:
//   render [threads (0: all)] [scale 1..8] [rounds 1..50]
// One line per round, then the min/median/max of each phase:
//   round <n> prepass <seconds> s render <seconds> s image <hash>
// The hash covers every bit of the beauty layer, so runs on different
// thread counts can be compared for identical images. Other messages are
// silenced, errors excepted.
#include "ExampleScene.h"
#include "QuietProgress.h"

#include "config/FrameSettings.h"
#include "core/CpuTopology.h"
#include "core/Log.h"
#include "frame/Frame.h"
#include "frontend/RenderServices.h"
#include "frontend/RunStatistics.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Round {
    double prepass = 0;
    double render = 0;
    uint64_t hash = 0;
};

// FNV-1a over the bytes of the beauty layer.
uint64_t hashBeauty(kx::Frame& frame, int width, int height) {
    std::vector<kx::Color> pixels(size_t(width) * height);
    if (!frame.readColorRegion("beauty", kx::Region{0, 0, width, height, true}, pixels.data(), -1)) return 0;
    uint64_t hash = 14695981039346656037ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(pixels.data());
    for (size_t i = 0; i < pixels.size() * sizeof(kx::Color); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// The time of the root's child named `name`; the GI prepass is its own
// pass, the camera render the pass of the beauty output.
double passSeconds(const RunStatistics& statistics, const char* name) {
    for (const auto& pass : statistics.getChildren())
        if (pass->getName() == name) return pass->getTimer().getSeconds();
    return 0;
}

bool renderOnce(unsigned threads, int width, int height, Round& round) {
    const kx::RenderServices services;
    nimbal::ExampleScene example(static_cast<float>(width) / static_cast<float>(height), true);
    nimbal::QuietProgress io;
    RunStatistics statistics("Render");
    kx::Frame frame(kx::Vec2<int>(width, height));
    kx::FrameSettings frameSettings;
    if (!nimbal::renderExampleBeauty(example, width, height, threads, services, io, statistics, frame, frameSettings))
        return false;
    statistics.endRun();
    round.prepass = passSeconds(statistics, "GI Prepass");
    round.render = passSeconds(statistics, "beauty");
    round.hash = hashBeauty(frame, width, height);
    return true;
}

void printSpread(const char* phase, std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    std::printf("%s min %.3f median %.3f max %.3f s\n", phase, seconds.front(), seconds[seconds.size() / 2],
                seconds.back());
}

} // namespace

int main(int argc, char** argv) {
    const int requested = argc > 1 ? std::atoi(argv[1]) : 0;
    const unsigned threads = requested > 0 ? static_cast<unsigned>(requested) : std::max(kx::processLogicalCount(), 1u);
    const int scale = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 8) : 1;
    const int rounds = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 50) : 1;
    kx::MessageLog::instance().setTypeEnabled(kx::PROGRESS | kx::WARNING | kx::INFO | kx::BENCH, false);
    const int width = 800 * scale;
    const int height = 600 * scale;
    std::vector<double> prepass;
    std::vector<double> render;
    for (int i = 0; i < rounds; ++i) {
        Round round;
        if (!renderOnce(threads, width, height, round)) {
            std::fprintf(stderr, "render failed\n");
            return 1;
        }
        std::printf("round %d threads %u %d x %d prepass %.3f s render %.3f s image %016llx\n", i + 1, threads, width,
                    height, round.prepass, round.render, static_cast<unsigned long long>(round.hash));
        prepass.push_back(round.prepass);
        render.push_back(round.render);
    }
    printSpread("prepass", prepass);
    printSpread("render", render);
    return 0;
}
