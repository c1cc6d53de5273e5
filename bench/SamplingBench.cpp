// Pixel filters and the adaptive sampler on one tile.
#include "config/AASettings.h"
#include "core/Region.h"
#include "sampling/AdaptiveLDAA.h"
#include "sampling/Filter.h"
#include "sampling/NewFilter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Lattice-filter weights over a 3 x 3 pixel window at 16 points per pixel,
// bound statically as the sampler's resolve loop binds them.
void BM_SampleFilterWeights(benchmark::State& state) {
    kx::AASettings settings;
    settings.filter.set(static_cast<int>(state.range(0)));
    settings.filterSize.set(kx::Vec2<float>(3.0f, 3.0f));
    std::unique_ptr<kx::Filter> filter(kx::createSampleFilter(settings));
    for (auto _ : state) {
        float total = kx::visitFilter(*filter, [](const auto& f) {
            float sum = 0.0f;
            for (int j = -6; j <= 6; ++j)
                for (int i = -6; i <= 6; ++i)
                    sum += f.weight(static_cast<float>(i) * 0.25f, static_cast<float>(j) * 0.25f);
            return sum;
        });
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * 169);
}
BENCHMARK(BM_SampleFilterWeights)->Arg(kx::FilterBox)->Arg(kx::FilterTriangle)->Arg(kx::FilterGauss);

// The edge samplers' tables, levels 0 to 4, for a wide filter.
void BM_PixelFilterLevelTables(benchmark::State& state) {
    kx::AASettings settings;
    settings.filter.set(static_cast<int>(state.range(0)));
    settings.filterSize.set(kx::Vec2<float>(2.0f, 2.0f));
    std::unique_ptr<kx::NewFilter> filter(kx::createPixelFilter(settings));
    std::vector<std::vector<float>> tables;
    for (auto _ : state) {
        const bool built = filter->buildLevelTables(tables, 2.0f, 2.0f, 0, 4);
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(BM_PixelFilterLevelTables)->Arg(kx::FilterGauss)->Arg(kx::FilterMitchell)->Arg(kx::FilterLanczos);

// One 32 x 32 tile through the whole protocol with a disc in it; the shading
// is a few arithmetic operations, so the figure is the sampler's own cost.
// Arguments: minSampleRate, maxSampleRate.
void BM_AdaptiveLDAATile(benchmark::State& state) {
    kx::AASettings settings;
    settings.minSampleRate.set(static_cast<int>(state.range(0)));
    settings.maxSampleRate.set(static_cast<int>(state.range(1)));
    settings.filter.set(kx::FilterGauss);
    settings.filterSize.set(kx::Vec2<float>(2.0f, 2.0f));
    kx::AdaptiveLDAA sampler(4, true, false, settings);
    const kx::Region tile{0, 0, 31, 31, true};
    std::vector<kx::ImageSample> batch;
    float values[4];
    int64_t samples = 0;
    for (auto _ : state) {
        sampler.beginTile(tile);
        do {
            batch.clear();
            sampler.nextSamples(batch);
            for (const kx::ImageSample& s : batch) {
                const float dx = s.x - 16.0f;
                const float dy = s.y - 16.0f;
                kx::SampleHit hit;
                hit.hit = dx * dx + dy * dy < 100.0f;
                hit.distance = 1.0f;
                values[0] = values[1] = values[2] = hit.hit ? 1.0f : 0.0f;
                values[3] = 1.0f;
                sampler.addSample(values, s, hit);
            }
            samples += static_cast<int64_t>(batch.size());
        } while (!sampler.isTileDone());
        benchmark::DoNotOptimize(sampler.getColorBuffer());
        benchmark::DoNotOptimize(sampler.getDepthBuffer());
    }
    state.SetItemsProcessed(samples);
}
BENCHMARK(BM_AdaptiveLDAATile)->Args({-2, 0})->Args({0, 2})->Args({-1, 2});

} // namespace
