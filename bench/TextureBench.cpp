// Texture lookups per filter kind on a 1024 x 1024 RGBA texture held in
// memory and on the same texture read through the texture cache, reported
// in lookups per second. Every level is loaded before timing starts.
#include "../tests/core/ScratchDirectory.h"
#include "CheckerTexture.h"
#include "texture/TextureCache.h"
#include "texture/TextureFactory.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr int kSize = kx::bench::kCheckerSize;

struct Textures {
    explicit Textures(bool cached) {
        kx::TextureCache* cache = nullptr;
        if (cached) cache = new kx::TextureCache(true, false, 100000000, 1, 32, 3, dir.str() + "/");
        factory = std::make_unique<kx::TextureFactory>(cache);
        (void)factory->registerReader("checker", new kx::bench::CheckerFactory());
    }
    kxtest::ScratchDirectory dir;
    std::unique_ptr<kx::TextureFactory> factory;
};

void lookups(benchmark::State& state, int kind, bool cached) {
    Textures textures(cached);
    std::unique_ptr<kx::KXTexture> texture(
        textures.factory->createTexture("image.checker", kind, "", "", "", "", false));
    if (!texture) {
        state.SkipWithError("no texture");
        return;
    }
    const float footprint = float(state.range(0)) / kSize;
    kx::Color c;
    // Touch every level once so that loading is not timed.
    for (float d = 1.0f / kSize; d <= 2.0f; d *= 2)
        texture->lookup(c, kx::Vec2<float>(0.5f, 0.5f), kx::Vec2<float>(d, 0), kx::Vec2<float>(0, d));
    uint32_t step = 0;
    for (auto _ : state) {
        // A low-discrepancy walk over the texture.
        ++step;
        const kx::Vec2<float> uv(float(step * 2654435761u) * 0x1p-32f, float(step * 40503u % 65536u) / 65536.0f);
        texture->lookup(c, uv, kx::Vec2<float>(footprint, 0), kx::Vec2<float>(0, footprint * 0.5f));
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_SimpleLookup(benchmark::State& state) { lookups(state, kx::kLookupSimple, false); }
void BM_MipMapLookup(benchmark::State& state) { lookups(state, kx::kLookupMipMap, false); }
void BM_AnisoLookup(benchmark::State& state) { lookups(state, kx::kLookupAniso, false); }
void BM_EWALookup(benchmark::State& state) { lookups(state, kx::kLookupEWA, false); }
void BM_CachedMipMapLookup(benchmark::State& state) { lookups(state, kx::kLookupMipMap, true); }
void BM_CachedEWALookup(benchmark::State& state) { lookups(state, kx::kLookupEWA, true); }

} // namespace

// The argument is the footprint in texels of level 0.
BENCHMARK(BM_SimpleLookup)->Arg(1);
BENCHMARK(BM_MipMapLookup)->Arg(1)->Arg(16);
BENCHMARK(BM_AnisoLookup)->Arg(1)->Arg(16);
BENCHMARK(BM_EWALookup)->Arg(1)->Arg(16);
BENCHMARK(BM_CachedMipMapLookup)->Arg(1)->Arg(16);
BENCHMARK(BM_CachedEWALookup)->Arg(1)->Arg(16);
