// The uniform grid's ray casting over a generated triangle soup: coherent
// rays (a pinhole camera's pixels) and incoherent ones (random origins and
// directions), 4-wide packs and single triangles, and the build.
#include "raytrace/Grid.h"
#include "raytrace/IntersectTriangle.h"
#include "raytrace/PrimitiveStore.h"
#include "raytrace/base/Ray.h"
#include "raytrace/base/RayCounter.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

using V3 = kx::Vec3<float>;

constexpr int kTriangles = 200000;
// Must equal 256 * 256, the image size coherentRays fills by index.
constexpr int kRays = 65536;

// 200,000 triangles of edge up to 0.1 scattered through (-1, 1)^3.
struct Soup {
    Soup() {
        std::mt19937 random(5489);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        auto list = std::make_unique<kx::VertexList>(3 * kTriangles);
        std::vector<uint32_t> indices(3 * kTriangles);
        for (uint32_t t = 0; t < kTriangles; ++t) {
            const V3 a(unit(random), unit(random), unit(random));
            for (uint32_t c = 0; c < 3; ++c) {
                // Corner 0 is a itself; the other two lie within 0.05 of it along each axis, so
                // they differ from each other by at most 0.1 per axis. No vertex is shared between
                // triangles.
                const V3 p = c == 0 ? a : a + V3(unit(random), unit(random), unit(random)) * 0.05f;
                list->setVertex(3 * t + c, p, V3(0, 0, 1));
                indices[3 * t + c] = 3 * t + c;
            }
        }
        // One null entry per triangle, as the soup is never shaded.
        std::vector<kx::MaterialInterface*> materials(kTriangles, nullptr);
        shape = kx::Shape::createTriangles("soup", std::move(list), indices, materials);
        instance = std::make_unique<kx::Instance>("soup", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    }

    // The grid as the renderer builds it.
    [[nodiscard]] std::unique_ptr<kx::Grid> build(bool useSSE) const {
        auto store = std::make_unique<kx::PrimitiveStore>(0, kTriangles, 0, 0, 0, 0, false);
        for (const kx::Triangle& t : shape->triangles)
            (void)store->addTriangle(
                kx::IntersectTriangle(t.getPosition(0), t.getPosition(1), t.getPosition(2), &t, instance.get()));
        // The grid takes over the store, so the triangles must all be added before this.
        auto grid = std::make_unique<kx::Grid>(std::move(store), 1.0f, 25, 0, 4, useSSE);
        grid->subdivide();
        // Follows the subdivision and runs for both variants; the useSSE flag given to the
        // constructor is the only difference between them.
        grid->packSSE();
        return grid;
    }

    // Declared before the instance, which is given a raw pointer to it: members are destroyed in
    // reverse order, so the instance goes first.
    std::unique_ptr<kx::Shape> shape;
    std::unique_ptr<kx::Instance> instance;
};

// Built on the first call and then shared. The grids are built from it inside their own
// initializers, so it is finished before them and destroyed after them.
const Soup& soup() {
    static const Soup s;
    return s;
}

// The first call builds both grids, whichever is asked for; castRays makes that call before its
// timed loop.
const kx::Grid& grid(bool useSSE) {
    static const std::unique_ptr<kx::Grid> packed = soup().build(true);
    static const std::unique_ptr<kx::Grid> single = soup().build(false);
    return useSSE ? *packed : *single;
}

// A 256 x 256 pinhole image from (0, 0, 3) towards the origin, 45 degrees.
std::vector<kx::Ray> coherentRays() {
    std::vector<kx::Ray> rays(kRays);
    // The tangent of half the 45 degree view, about 0.414. Pixel centres run from -0.4126 at x = 0
    // to 0.4126 at x = 255, and y is flipped so that row 0 is the top.
    const float scale = std::tan(std::numbers::pi_v<float> / 8);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            kx::Ray& ray = rays[static_cast<size_t>(256 * y + x)];
            ray.origin = V3(0, 0, 3);
            ray.direction = vec3Normalized(
                V3((2 * (x + 0.5f) / 256 - 1) * scale, (1 - 2 * (y + 0.5f) / 256) * scale, -1));
        }
    return rays;
}

// Random origins in (-1.5, 1.5)^3, uniform directions.
std::vector<kx::Ray> incoherentRays() {
    std::mt19937 random(5489);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<kx::Ray> rays(kRays);
    for (kx::Ray& ray : rays) {
        ray.origin = V3(3 * unit(random) - 1.5f, 3 * unit(random) - 1.5f, 3 * unit(random) - 1.5f);
        // A uniform z together with a uniform angle spreads directions evenly over the sphere. The
        // radius r keeps the length at one: z = 0.6 gives r = 0.8.
        const float z = 1 - 2 * unit(random);
        const float phi = 2 * std::numbers::pi_v<float> * unit(random);
        const float r = std::sqrt(1 - z * z);
        ray.direction = V3(r * std::cos(phi), r * std::sin(phi), z);
    }
    return rays;
}

// Casts the whole set once per iteration, preparing each ray's 4-wide
// buffer as the complete grid does. Reports rays per second and the hits.
void castRays(benchmark::State& state, const std::vector<kx::Ray>& source) {
    const kx::Grid& g = grid(state.range(0) != 0);
    // A private copy, since preparing a ray changes it and the source is const.
    std::vector<kx::Ray> rays = source;
    kx::RayCounter counter;
    int64_t hits = 0;
    for (auto _ : state) {
        // Reset for each pass, so the reported counter is the hits of one pass and does not depend
        // on the iteration count.
        hits = 0;
        for (kx::Ray& ray : rays) {
            // Aligned to 16 bytes as aligned SSE loads require. The buffer lives only for this
            // loop body, so the ray's pointer to it is cleared below before the buffer goes away.
            alignas(16) unsigned char splat[kx::Ray::kSSEBufferBytes];
            ray.prepareSSE(splat);
            kx::RayHit hit;
            hits += g.intersect(ray, counter, hit, 3.4028235e38f, nullptr) ? 1 : 0;
            ray.prepareSSE(nullptr);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rays.size()));
    state.counters["hits"] = static_cast<double>(hits);
}

void BM_GridCoherentRays(benchmark::State& state) { castRays(state, coherentRays()); }
BENCHMARK(BM_GridCoherentRays)->ArgName("sse")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_GridIncoherentRays(benchmark::State& state) { castRays(state, incoherentRays()); }
BENCHMARK(BM_GridIncoherentRays)->ArgName("sse")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Store, grid, subdivision and packing of the soup.
void BM_GridBuild(benchmark::State& state) {
    const Soup& s = soup();
    // The returned grid is a temporary, so each iteration also pays for destroying it. The soup
    // was made above, outside the timing.
    for (auto _ : state) benchmark::DoNotOptimize(s.build(true));
    state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_GridBuild)->Unit(benchmark::kMillisecond);

} // namespace
