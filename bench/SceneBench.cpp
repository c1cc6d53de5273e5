// Per-hit primitive work: barycentric interpolation of vertex data and the
// UV footprint of a hit, with and without the thread's plane cache.
#include "core/Thread.h"
#include "core/ThreadData.h"
#include "scene/BarycentricPlaneCache.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// One triangle with one UV set, placed by a rotated and translated instance.
struct PlacedTriangle {
    PlacedTriangle() {
        auto list = std::make_unique<kx::VertexList>(3, 1);
        const kx::Vec3<float> p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        const kx::Vec3<float> n[3] = {{0, 0, 1}, {0.2f, 0, 1}, {0, 0.2f, 1}};
        for (uint64_t i = 0; i < 3; ++i) {
            list->setVertex(i, p[i], n[i]);
            list->setUVTangent(i, 0, kx::Vec2<float>(p[i].x, p[i].y), kx::Vec3<float>(1, 0, 0),
                               kx::Vec3<float>(0, 1, 0));
        }
        const uint32_t indices[] = {0, 1, 2};
        kx::MaterialInterface* const materials[] = {nullptr};
        shape = kx::Shape::createTriangles("bench", std::move(list), indices, materials);
        kx::Mtx4<float> m;
        m.setRotationZ(0.5f);
        m.m[12] = 3;
        instance = std::make_unique<kx::Instance>("bench", m, shape.get(), nullptr, kx::RenderStats());
    }
    [[nodiscard]] const kx::Triangle& triangle() const { return shape->triangles[0]; }

    std::unique_ptr<kx::Shape> shape;
    std::unique_ptr<kx::Instance> instance;
};

void BM_TriangleInterpolateNormalAndUV(benchmark::State& state) {
    const PlacedTriangle t;
    kx::Vec2<float> b(0.2f, 0.3f);
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.triangle().interpolateNormal(b));
        benchmark::DoNotOptimize(t.triangle().interpolateUV(0, b));
        b.x = b.x > 0.5f ? 0.1f : b.x + 0.01f;
    }
}
BENCHMARK(BM_TriangleInterpolateNormalAndUV);

// Arg 1: the thread has a 16-entry plane cache (render threads); 0: none.
void BM_TriangleUVDerivatives(benchmark::State& state) {
    const PlacedTriangle t;
    // The slot keeps pointing at the data after the run, so it must live on.
    static kx::TLSData data;
    static kx::BarycentricPlaneCache cache(16);
    static const kx::DummyThread self(&data);
    data.interpolationCache = state.range(0) != 0 ? &cache : nullptr;
    const kx::Vec3<float> dPdx(0.01f, 0, 0);
    const kx::Vec3<float> dPdy(0, 0.01f, 0);
    kx::Vec2<float> dx, dy;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.triangle().getUVDerivatives(dx, dy, dPdx, dPdy, 0, *t.instance));
        benchmark::DoNotOptimize(dx);
        benchmark::DoNotOptimize(dy);
    }
    data.interpolationCache = nullptr;
}
BENCHMARK(BM_TriangleUVDerivatives)->Arg(0)->Arg(1);

} // namespace
