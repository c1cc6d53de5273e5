// The texture noises per call, at points walking a line through many cells,
// reported in evaluations per second: the value noise, the gradient noise
// and a six-octave billow sum as the granite and leather textures use it.
#include "convert/textures/TextureNoise.h"
#include "convert/textures/VexaVolumeTexture.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kPoints = 4096;

void BM_Noise3(benchmark::State& state) {
    for (auto _ : state)
        for (int i = 0; i < kPoints; ++i) benchmark::DoNotOptimize(kx::noise3(i * 0.0137, i * 0.0071, i * 0.0033));
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_Noise3);

void BM_GradientNoise3(benchmark::State& state) {
    kx::initRandomDirections();
    for (auto _ : state)
        for (int i = 0; i < kPoints; ++i)
            benchmark::DoNotOptimize(kx::gradientNoise3(i * 0.137f, i * 0.071f, i * 0.033f));
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_GradientNoise3);

void BM_BillowSum(benchmark::State& state) {
    kx::VexaBillowHelper billow;
    billow.depthMax = 6;
    billow.ratio = 0.707f;
    billow.inverseFrequencyRatio = 0.5f;
    billow.frequency = 1.0f;
    billow.density = 1.0f;
    billow.randomness = 1.0f;
    billow.spottyness = 0.3f;
    billow.sizeRand = 0.2f;
    billow.falloff = 1;
    for (auto _ : state)
        for (int i = 0; i < kPoints; ++i)
            benchmark::DoNotOptimize(billow.evaluate3d(i * 0.37f, i * 0.19f, i * 0.11f, 0.5f));
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_BillowSum);

} // namespace
