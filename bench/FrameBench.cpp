// Layer pastes and reads: 32 x 32 render tiles walked over a 1920 x 1080
// colour layer, kept linearly or in 64 x 64 storage tiles behind the cache.
#include "frame/LinearMemoryLayerT.h"
#include "frame/RegionOps.h"
#include "frame/TiledMemoryLayerT.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using kx::Color;
using kx::Vec2;

// Measures how fast regions move in and out of a colour layer under two storage schemes. The paste
// and read loops get their layer from one helper and their regions from another, which steps an
// index the caller owns, so both schemes meet the same sequence of tiles. The threaded case
// instead shares one global layer that must exist before its threads start.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRenderTile = 32;

std::unique_ptr<kx::LayerT<Color>> makeLayer(bool tiled) {
    if (tiled)
        return std::make_unique<kx::TiledMemoryLayerT<Color>>("beauty", Vec2<int>(kWidth, kHeight),
                                                              Vec2<int>(64, 64));
    return std::make_unique<kx::LinearMemoryLayerT<Color>>("beauty", Vec2<int>(kWidth, kHeight));
}

// The next render tile in scan-line order, clipped at the layer's edges
// as the tile renderer's last row and column are.
kx::Region nextTile(int& index) {
    // Rounds up so that a partial tile still counts: (1920 + 31) / 32 gives 60 across, and (1080 +
    // 31) / 32 gives 34 down.
    constexpr int across = (kWidth + kRenderTile - 1) / kRenderTile;
    constexpr int down = (kHeight + kRenderTile - 1) / kRenderTile;
    const int x = (index % across) * kRenderTile;
    const int y = (index / across) * kRenderTile;
    // Wraps after 60 * 34 = 2040 tiles, so the walk can go on for as many iterations as the
    // benchmark asks.
    index = (index + 1) % (across * down);
    // The upper corner is exclusive. Index 2039 starts at (1888, 1056) and ends at (1920, 1080), a
    // tile 32 wide but only 24 high.
    return kx::makeRegion(x, y, std::min(x + kRenderTile, kWidth), std::min(y + kRenderTile, kHeight));
}

void pasteTiles(benchmark::State& state, bool tiled) {
    auto layer = makeLayer(tiled);
    std::vector<Color> pixels(kRenderTile * kRenderTile, Color(0.5f, 0.25f, 0.125f, 1));
    int index = 0;
    for (auto _ : state) {
        layer->pasteRegion(nextTile(index), pixels.data(), kRenderTile);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kRenderTile} * kRenderTile * sizeof(Color));
}

void readTiles(benchmark::State& state, bool tiled) {
    auto layer = makeLayer(tiled);
    std::vector<Color> pixels(kRenderTile * kRenderTile, Color(0.5f, 0.25f, 0.125f, 1));
    // Fills the whole layer before the timed loop, so that the reads fetch pasted pixels and the
    // filling is not measured.
    for (int y = 0; y < kHeight; y += kRenderTile)
        for (int x = 0; x < kWidth; x += kRenderTile)
            layer->pasteRegion(kx::makeRegion(x, y, std::min(x + kRenderTile, kWidth), std::min(y + kRenderTile, kHeight)),
                               pixels.data(), kRenderTile);
    int index = 0;
    for (auto _ : state) {
        layer->readRegion(nextTile(index), pixels.data(), kRenderTile);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kRenderTile} * kRenderTile * sizeof(Color));
}

void BM_LinearLayerPaste(benchmark::State& state) { pasteTiles(state, false); }
BENCHMARK(BM_LinearLayerPaste);
void BM_TiledLayerPaste(benchmark::State& state) { pasteTiles(state, true); }
BENCHMARK(BM_TiledLayerPaste);
void BM_LinearLayerRead(benchmark::State& state) { readTiles(state, false); }
BENCHMARK(BM_LinearLayerRead);
void BM_TiledLayerRead(benchmark::State& state) { readTiles(state, true); }
BENCHMARK(BM_TiledLayerRead);

// Render threads pasting their own tiles into one shared layer at once.
std::unique_ptr<kx::LayerT<Color>> sharedLayer;

// Runs once before the threads of a run start, and its counterpart once after they end, so no
// thread sees the pointer change.
void makeSharedLayer(const benchmark::State&) { sharedLayer = makeLayer(true); }
void dropSharedLayer(const benchmark::State&) { sharedLayer.reset(); }

// Each thread has its own pixels and index; only the layer is shared. The offset of 509 spreads
// four threads almost evenly over the 2040 tiles: thread 3 starts at 1527, which is x 864, y 800.
void BM_TiledLayerPasteThreads(benchmark::State& state) {
    std::vector<Color> pixels(kRenderTile * kRenderTile, Color(1, 1, 1, 1));
    // Threads start far apart, as render threads take different tiles.
    int index = state.thread_index() * 509;
    for (auto _ : state) sharedLayer->pasteRegion(nextTile(index), pixels.data(), kRenderTile);
    state.SetBytesProcessed(state.iterations() * int64_t{kRenderTile} * kRenderTile * sizeof(Color));
}
BENCHMARK(BM_TiledLayerPasteThreads)
    ->Setup(makeSharedLayer)
    ->Teardown(dropSharedLayer)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

} // namespace
