// The bake filters' memory: an edge dilation over a colour pass and its "Z"
// of 1024 x 1024 and of 8192 x 8192 texels (a shell in the middle, empty
// texels around it), one line per size:
//   filter <n>x<n> <seconds> s layers <MB> output <MB> peak <MB> caches <MB>
// "layers" is the frame's pass and "Z", "output" the new pass layer the
// filter must make (large layers keep their tiles in mapped files, small
// ones in memory), "peak" the process's resident memory at its highest
// during the filter above what it held before, and "caches" the budget of
// the filter's tile caches (the pass read, the output written, "Z" read),
// which bounds what the filter itself holds whatever the size. Linux only
// (it resets and reads the peak through /proc/self).
#include "frame/Frame.h"
#include "frame/TiledMemoryLayerT.h"
#include "frame/post/BakeLayerCaches.h"
#include "frame/post/EdgeDilationFilter.h"
#include "frontend/interfaces/RenderIOInterface.h"

#include "core/Log.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The resident set's current and peak size in bytes, from /proc/self/status.
void residentBytes(long long& current, long long& peak) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long long kb = 0;
    current = peak = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> kb) current = kb * 1024;
        if (key == "VmHWM:" && status >> kb) peak = kb * 1024;
    }
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class QuietProgress final : public kx::RenderIOInterface {
public:
    void beginProgress() override {}
    void setProgress(float) override {}
    void endProgress() override {}
    void setLabel(const std::string&) override {}
    bool isAborted() override { return false; }
};

double megabytes(long long bytes) { return double(bytes) / (1024.0 * 1024.0); }

bool run(int n) {
    kx::Frame frame(kx::Vec2<int>(n, n));
    auto* pass = new kx::TiledMemoryLayerT<kx::Color>("pass", {n, n}, {64, 64});
    auto* z = new kx::TiledMemoryLayerT<float>("Z", {n, n}, {64, 64});
    if (!frame.addLayer(pass) || !frame.addLayer(z)) return false;
    // Filled a band of 64 rows at a time, so that the program holds no
    // image-sized buffer of its own.
    std::vector<kx::Color> colours(size_t(n) * 64);
    std::vector<float> depth(colours.size());
    for (int y0 = 0; y0 < n; y0 += 64) {
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < n; ++x) {
                const bool inside = x > n / 4 && x < 3 * n / 4 && y0 + y > n / 4 && y0 + y < 3 * n / 4;
                colours[size_t(y) * n + x] = kx::Color(float(x % 7) / 7, float((y0 + y) % 5) / 5, 0.5f, 1.0f);
                depth[size_t(y) * n + x] = inside ? 1.0f : -1.0f;
            }
        const kx::Region band{0, y0, n, y0 + 64, true};
        pass->pasteRegion(band, colours.data(), -1);
        z->pasteRegion(band, depth.data(), -1);
    }
    std::vector<float>().swap(depth);
    std::vector<kx::Color>().swap(colours);
    QuietProgress io;
    kx::EdgeDilationFilter filter(4, kx::Color(0, 0, 1, 1), "pass");
    long long before = 0, peak = 0, after = 0;
    resetPeak();
    residentBytes(before, peak);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = filter.execute(frame, {}, io);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    residentBytes(after, peak);
    if (!ok) return false;
    const long long layerBytes = (long long)n * n * (long long)(sizeof(kx::Color) + sizeof(float));
    const long long outputBytes = (long long)n * n * (long long)sizeof(kx::Color);
    const long long budget = kx::bakeFilterBudget(n);
    std::printf("filter %dx%d %.3f s layers %.1f MB output %.1f MB peak %.1f MB caches %.1f MB\n", n, n, seconds,
                megabytes(layerBytes), megabytes(outputBytes), megabytes(peak - before),
                megabytes(2 * budget + budget / 4));
    return true;
}

} // namespace

int main() {
    kx::MessageLog::instance().setTypeEnabled(kx::PROGRESS | kx::WARNING | kx::INFO | kx::BENCH, false);
    for (const int n : {1024, 8192})
        if (!run(n)) {
            std::fprintf(stderr, "filter %d failed\n", n);
            return 1;
        }
    return 0;
}
