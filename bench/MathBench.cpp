// Inner-loop value operations: generator draws, stratified sample
// placement, vector and matrix transforms.
#include "core/Color.h"
#include "core/Geometry.h"
#include "core/Matrix.h"
#include "core/MersenneTwister.h"
#include "core/Stratifier.h"
#include "core/Vec.h"

#include <benchmark/benchmark.h>

namespace {

// The generator is made once outside the loop, so only the draws are timed and each iteration
// takes the next number of one sequence. DoNotOptimize makes the compiler keep a result that
// nothing else reads.
void BM_TwisterNextUInt(benchmark::State& state) {
    kx::MersenneTwister g(5489);
    for (auto _ : state) benchmark::DoNotOptimize(g.nextUInt());
}
BENCHMARK(BM_TwisterNextUInt);

void BM_TwisterNextFloatClamped(benchmark::State& state) {
    kx::MersenneTwister g(5489);
    for (auto _ : state) benchmark::DoNotOptimize(g.nextFloatClamped());
}
BENCHMARK(BM_TwisterNextFloatClamped);

// The locked path of code without a generator of its own.
void BM_GlobalRandomFloat(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(globalRandomFloat());
}
BENCHMARK(BM_GlobalRandomFloat);

void BM_JitterStratifierSample(benchmark::State& state) {
    kx::sampletools::JitterStratifier s(5, 7);
    kx::Vec2<float> offsets;
    uint32_t stratum = 0;
    uint32_t i = 0;
    for (auto _ : state) {
        // The second argument changes once per 32 samples: i = 0 to 31 pass 0 and i = 32 passes 1.
        s.sample(i, i >> 5, offsets, stratum);
        benchmark::DoNotOptimize(offsets);
        benchmark::DoNotOptimize(stratum);
        ++i;
    }
}
BENCHMARK(BM_JitterStratifierSample);

void BM_StrataGridLookup(benchmark::State& state) {
    // Runs before the timed loop, so the table's setup cost stays out of the lookup figure.
    kx::sampletools::initStrataTable();
    kx::sampletools::StrataGrid grid;
    uint32_t n = 0;
    for (auto _ : state) {
        // The mask keeps the index in 0 to 8191, so n = 8192 starts again at 0.
        kx::sampletools::getStrataGrid(n & 8191, grid);
        benchmark::DoNotOptimize(grid);
        ++n;
    }
}
BENCHMARK(BM_StrataGridLookup);

void BM_Vec3NormalizeCross(benchmark::State& state) {
    kx::Vec3<float> a(0.3f, -0.2f, 0.9f);
    const kx::Vec3<float> b(0.1f, 0.7f, -0.4f);
    for (auto _ : state) {
        // Each result is the next input, so the steps form a dependent chain. The cross product is
        // perpendicular to b, so adding b leaves a length of at least |b|, about 0.81, and the
        // normalization never meets a zero vector.
        a = vec3Normalized(vec3Cross(a, b) + b);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_Vec3NormalizeCross);

void BM_OrthonormalBasis(benchmark::State& state) {
    kx::Vec3<float> n = vec3Normalized(kx::Vec3<float>(0.3f, -0.2f, 0.9f));
    kx::Vec3<float> t1, t2;
    for (auto _ : state) {
        // Makes the compiler assume n may have changed, so the basis cannot be computed once and
        // moved out of the loop.
        benchmark::DoNotOptimize(n);
        vec3OrthonormalBasis(n, t1, t2);
        benchmark::DoNotOptimize(t1);
        benchmark::DoNotOptimize(t2);
    }
}
BENCHMARK(BM_OrthonormalBasis);

void BM_Mtx4TransformPoint(benchmark::State& state) {
    kx::Mtx4<float> m;
    mtx4SetAxisRotation(m, vec3Normalized(kx::Vec3<float>(1, 2, 3)), 0.4f);
    m.m[12] = 1.5f;
    kx::Vec3<float> p(0.5f, 1, -2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(m);
        p = mtx4TransformPoint(m, p);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_Mtx4TransformPoint);

void BM_Mtx4Mul(benchmark::State& state) {
    kx::Mtx4<float> a;
    mtx4SetPerspective(a, 0.8f, 1.5f, 0.1f, 100.0f);
    kx::Mtx4<float> b;
    b.setRotationY(0.3f);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        kx::Mtx4<float> c = mtx4Mul(a, b);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_Mtx4Mul);

void BM_Mtx4Invert(benchmark::State& state) {
    kx::Mtx4<float> m;
    mtx4SetAxisRotation(m, vec3Normalized(kx::Vec3<float>(1, 2, 3)), 0.4f);
    m.m[12] = 1.5f;
    for (auto _ : state) {
        // Inverting a copy gives every iteration the same input; the copy itself is part of the
        // measured time.
        kx::Mtx4<float> c = m;
        benchmark::DoNotOptimize(mtx4Invert(c));
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_Mtx4Invert);

void BM_ColorQuantizeDithered(benchmark::State& state) {
    kx::MersenneTwister g(11);
    for (auto _ : state) {
        // Rebuilt each time because the quantized result lands in c, and a second pass would
        // otherwise start from values already quantized.
        kx::Color c(0.3f, 0.6f, 0.9f, 1.0f);
        benchmark::DoNotOptimize(c);
        colorQuantize8Bit(c, g, true);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_ColorQuantizeDithered);

} // namespace
