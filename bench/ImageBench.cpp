// File writing of a 1024 x 1024 colour layer in each output format, with
// dithering and the sRGB correction where the format takes them, and of a
// frame of a colour and a depth layer as one multi-layer OpenEXR file.
#include "../tests/core/ScratchDirectory.h"
#include "config/OutputSettings.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerT.h"
#include "frame/RegionOps.h"
#include "imageio/ExrFrameWriter.h"
#include "imageio/IffWriter.h"
#include "imageio/ImageWriters.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times whole-file writes of synthetic pixels. The first use builds one frame that lives until
// exit, and the benchmarks all write from it. Each one hands a write callback to a common loop,
// which passes it the colour layer, turns a false result into a benchmark error and reports pixels
// as items. Repeated iterations write to the same file name.
constexpr int kSize = 1024;

// A folder of its own for the files, removed at exit.
const kxtest::ScratchDirectory& directory() {
    static kxtest::ScratchDirectory dir;
    return dir;
}

// A frame with a smooth colour layer "beauty" and a depth layer "Z".
kx::Frame& frame() {
    static std::unique_ptr<kx::Frame> f = [] {
        auto made = std::make_unique<kx::Frame>(kx::Vec2<int>(kSize, kSize));
        // The layers are filled while their unique pointers own them; release() then gives up that
        // ownership as each raw pointer goes to the frame, so they must not be used through these
        // pointers afterwards.
        auto color = std::make_unique<kx::LinearMemoryLayerT<kx::Color>>(
            "beauty", kx::Vec2<int>(kSize, kSize));
        auto depth =
            std::make_unique<kx::LinearMemoryLayerT<float>>("Z", kx::Vec2<int>(kSize, kSize));
        std::vector<kx::Color> colors(kSize);
        std::vector<float> z(kSize);
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                colors[x] = kx::Color(x / float(kSize), y / float(kSize), 0.5f, 1.0f);
                // The left half is a constant -1 and the right half rises with the row, from 10 at
                // the top to 1033 in row 1023.
                z[x] = x < kSize / 2 ? -1.0f : 10.0f + y;
            }
            // The region's upper corner is exclusive, so y to y + 1 is a single row, and the two
            // row buffers can be reused for the next one.
            color->pasteRegion(kx::makeRegion(0, y, kSize, y + 1), colors.data(), -1);
            depth->pasteRegion(kx::makeRegion(0, y, kSize, y + 1), z.data(), -1);
        }
        (void)made->addLayer(color.release());
        (void)made->addLayer(depth.release());
        return made;
    }();
    return *f;
}

const kx::ColorCorrectionSettings& srgb() {
    static const kx::ColorCorrectionSettings settings = [] {
        kx::ColorCorrectionSettings s;
        s.colorCorrection.set(kx::ColorCorrectionSRGB);
        return s;
    }();
    return settings;
}

void run(benchmark::State& state, const std::function<bool(kx::LayerT<kx::Color>&)>& write) {
    // Looking the layer up here also builds the frame on first use, which keeps that work out of
    // the timed loop.
    kx::LayerT<kx::Color>& layer = *frame().getColorLayer("beauty");
    for (auto _ : state)
        if (!write(layer)) state.SkipWithError("write failed");
    // One iteration counts 1024 * 1024 = 1048576 items, whatever the format or the number of
    // layers written.
    state.SetItemsProcessed(state.iterations() * int64_t(kSize) * kSize);
}

void BM_WriteTGA(benchmark::State& state) {
    run(state, [](auto& l) { return writeTGA(directory().file("b.tga"), l, true, srgb(), true); });
}
void BM_WriteBMP(benchmark::State& state) {
    run(state, [](auto& l) { return writeBMP(directory().file("b.bmp"), l, true, srgb(), true); });
}
void BM_WritePNG(benchmark::State& state) {
    run(state, [](auto& l) { return writePNG(directory().file("b.png"), l, true, srgb(), true); });
}
void BM_WriteTIFF(benchmark::State& state) {
    // The depth comes from the Arg values at registration, so this one function yields three
    // separate results.
    const int depth = int(state.range(0));
    run(state, [depth](auto& l) {
        return writeTIFF(directory().file("b.tif"), l, true, srgb(), true, depth);
    });
}
void BM_WriteIff(benchmark::State& state) {
    // Fetched once, ahead of the loop; the pointer stays usable because the static frame outlives
    // the benchmark.
    kx::LayerT<float>* z = frame().getFloatLayer("Z");
    run(state, [z](auto& l) { return writeIff(directory().file("b.iff"), l, z, true, true); });
}
void BM_WriteColorLayerExr(benchmark::State& state) {
    run(state, [](auto& l) { return writeColorLayerExr(directory().file("b.exr"), l, true); });
}
void BM_WriteFrameTiledExr(benchmark::State& state) {
    // The callback ignores the layer it is given, because this writer takes the whole frame.
    run(state, [](auto&) { return writeFrameTiledExr(directory().file("m.exr"), frame(), true); });
}

BENCHMARK(BM_WriteTGA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBMP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTIFF)
    ->Arg(kTiffDepth8)
    ->Arg(kTiffDepth16)
    ->Arg(kTiffDepth32Float)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteIff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteColorLayerExr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFrameTiledExr)->Unit(benchmark::kMillisecond);

} // namespace
