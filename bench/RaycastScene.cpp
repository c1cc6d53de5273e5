/*
 * Builds a bumpy sphere and two repeatable ray sets, then measures how fast the renderer's
 * complete grid casts them. The mesh becomes a shape, the shape an instance in a scene, and the
 * scene a grid; rays then go through that grid either on several threads or as a caller's range,
 * both by way of castRange. Casting threads share an atomic ray index and one distance array,
 * while each keeps its own render context. A distance of -1 marks a miss throughout, which the
 * tally relies on. Two small helpers read the process's CPU time and resident memory.
 */
#include "RaycastScene.h"

#include "core/Thread.h"
#include "core/ThreadData.h"
#include "core/Timer.h"
#include "raytrace/RenderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/base/RayCounter.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include <sys/resource.h>
#include <unistd.h>

namespace raycastscene {

// Vertices are stored ring by ring from pole to pole, so vertex i of ring j has index j * nu + i.
// There are nv + 1 rings for nv bands of quads, and each pole is a whole ring of nearly coinciding
// vertices.
Mesh makeMesh() {
    const uint32_t nu = kSegmentsAround;
    const uint32_t nv = kSegmentsPoleToPole;
    Mesh mesh;
    mesh.positions.reserve(size_t{nu} * (nv + 1));
    for (uint32_t j = 0; j <= nv; ++j) {
        for (uint32_t i = 0; i < nu; ++i) {
            const double theta = std::numbers::pi * j / nv;
            const double phi = 2.0 * std::numbers::pi * i / nu;
            // The radius stays within 0.95 to 1.05. The factor 20 is a whole number, so the bumps
            // meet without a step where phi comes full circle.
            const double r = 1.0 + 0.05 * std::sin(20.0 * theta) * std::sin(20.0 * phi);
            mesh.positions.emplace_back(static_cast<float>(r * std::sin(theta) * std::cos(phi)),
                                        static_cast<float>(r * std::cos(theta)),
                                        static_cast<float>(r * std::sin(theta) * std::sin(phi)));
        }
    }
    mesh.indices.reserve(size_t{6} * nu * nv);
    for (uint32_t j = 0; j < nv; ++j) {
        for (uint32_t i = 0; i < nu; ++i) {
            // Joins the last column to the first, since no duplicate seam vertices are stored.
            const uint32_t i1 = (i + 1) % nu;
            const uint32_t a = j * nu + i;
            const uint32_t b = j * nu + i1;
            const uint32_t c = (j + 1) * nu + i1;
            const uint32_t d = (j + 1) * nu + i;
            // Two triangles share the diagonal a to c. In the first band a and b nearly coincide,
            // and in the last c and d do, so one triangle of each pole quad has almost no area.
            mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
        }
    }
    return mesh;
}

std::unique_ptr<kx::Shape> makeShape(const Mesh& mesh) {
    auto list = std::make_unique<kx::VertexList>(mesh.positions.size());
    // The normal is the direction from the centre, not that of the bumpy surface. The radius is at
    // least about 0.95, so no zero vector is normalized.
    for (size_t v = 0; v < mesh.positions.size(); ++v)
        list->setVertex(v, mesh.positions[v], vec3Normalized(mesh.positions[v]));
    const std::vector<kx::MaterialInterface*> materials(mesh.indices.size() / 3, nullptr);
    return kx::Shape::createTriangles("sphere", std::move(list), mesh.indices, materials);
}

RaySet makeCoherentRays() {
    RaySet set{"coherent", {}, {}};
    // Half of a 45 degree view. Directions are computed in double and rounded to float only at the
    // end.
    const double tanHalf = std::tan(22.5 * std::numbers::pi / 180.0);
    for (uint32_t y = 0; y < kImageSize; ++y) {
        for (uint32_t x = 0; x < kImageSize; ++x) {
            const double sx = (2.0 * (x + 0.5) / kImageSize - 1.0) * tanHalf;
            const double sy = (1.0 - 2.0 * (y + 0.5) / kImageSize) * tanHalf;
            const double length = std::sqrt(sx * sx + sy * sy + 1.0);
            set.origins.emplace_back(0.0f, 0.0f, 3.0f);
            set.directions.emplace_back(static_cast<float>(sx / length), static_cast<float>(sy / length),
                                        static_cast<float>(-1.0 / length));
        }
    }
    return set;
}

RaySet makeIncoherentRays() {
    RaySet set{"incoherent", {}, {}};
    std::mt19937 rng(5489);
    // Divides a 32-bit draw by 2^32, giving a value in [0, 1). The standard fixes the output of
    // mt19937, so the draws do not depend on the library, as those of a distribution would.
    const auto draw = [&rng] { return static_cast<double>(rng()) / 4294967296.0; };
    for (size_t k = 0; k < kIncoherentRays; ++k) {
        // Separate statements fix the order of the draws; the evaluation order of function
        // arguments is unspecified.
        const double u1 = draw();
        const double u2 = draw();
        const double u3 = draw();
        const double u4 = draw();
        const double u5 = draw();
        set.origins.emplace_back(static_cast<float>(3.0 * u1 - 1.5), static_cast<float>(3.0 * u2 - 1.5),
                                 static_cast<float>(3.0 * u3 - 1.5));
        const double z = 1.0 - 2.0 * u4;
        const double phi = 2.0 * std::numbers::pi * u5;
        // The clamp stops rounding from handing sqrt a negative number, which would give NaN.
        const double s = std::sqrt(std::max(0.0, 1.0 - z * z));
        set.directions.emplace_back(static_cast<float>(s * std::cos(phi)), static_cast<float>(s * std::sin(phi)),
                                    static_cast<float>(z));
    }
    return set;
}

BenchScene::BenchScene() : mesh(makeMesh()) {
    std::unique_ptr<kx::Shape> sphere = makeShape(mesh);
    // Taken before the move, which leaves sphere null; the scene then owns the shape.
    kx::Shape* shape = sphere.get();
    scene.addShape(std::move(sphere));
    // The default flags are double-sided: nothing is culled.
    scene.addInstance(std::make_unique<kx::Instance>("sphere", kx::Mtx4<float>(), shape, nullptr, kx::RenderStats()),
                      {}, 2);
}

std::unique_ptr<kx::CompleteGrid> BenchScene::buildGrid(double& seconds, uint32_t threads) const {
    Timer timer;
    timer.start(true);
    // The grid is given pointers to this object's scene and settings, so the BenchScene should
    // outlive it.
    auto built = std::make_unique<kx::CompleteGrid>(&scene, &settings, nullptr, false, nullptr, nullptr, threads);
    seconds = timer.stop();
    return built;
}

namespace {

// Rays [begin, end) of `rays` through the context's grid, each hit distance
// (-1 for a miss) into `distances`.
void castRange(kx::RenderContext& context, const RaySet& rays, size_t begin, size_t end, float* distances) {
    kx::RayCounter& counter = context.getRayCounter();
    for (size_t i = begin; i < end; ++i) {
        kx::Ray ray(context.raySerialCounter());
        ray.origin = rays.origins[i];
        ray.direction = rays.directions[i];
        kx::RayHit hit;
        distances[i] = context.grid->intersect(ray, hit, counter) ? hit.distance : -1.0f;
    }
}

// One casting thread with its own per-thread data and render context. Rays
// are handed out in chunks so that threads finishing early take more.
class CastThread final : public kx::KXThread {
public:
    // With 10000 rays the chunks start at 0, 4096 and 8192, and the last is cut short at 10000.
    // The next value, 12288, ends the loop.
    static constexpr size_t kChunk = 4096;

    CastThread(const kx::CompleteGrid& grid, const RaySet& rays, std::atomic<size_t>& next, float* distances)
        : KXThread(&threadData), context({.grid = &grid, .noCaches = true, .raySerials = &threadData.raySerial}),
          rays(rays), next(next), distances(distances) {}
    // Waits here because the members that run() uses are destroyed before the base class
    // destructor starts.
    ~CastThread() override { join(); }

    void run() override {
        const size_t count = rays.origins.size();
        for (size_t begin = next.fetch_add(kChunk); begin < count; begin = next.fetch_add(kChunk))
            castRange(context, rays, begin, std::min(count, begin + kChunk), distances);
    }

    kx::RenderContext& getContext() { return context; }

private:
    // Declared before the context, which takes a pointer to its ray serial.
    kx::TLSData threadData;
    kx::RenderContext context;
    const RaySet& rays;
    std::atomic<size_t>& next;
    float* distances;
};

} // namespace

double castOnThreads(const kx::CompleteGrid& grid, const RaySet& rays, uint32_t threadCount,
                     std::vector<float>& distances) {
    // Sized before the threads take the raw pointer. Each index is handed out once, so no two
    // threads write the same element and no lock is needed.
    distances.assign(rays.origins.size(), -1.0f);
    std::atomic<size_t> next{0};
    std::vector<std::unique_ptr<CastThread>> threads;
    for (uint32_t t = 0; t < threadCount; ++t)
        threads.push_back(std::make_unique<CastThread>(grid, rays, next, distances.data()));
    Timer timer;
    timer.start(true);
    // All threads start before the first join; joining inside this loop would run them one after
    // another. Contexts were built earlier, outside the timing.
    for (auto& thread : threads) thread->start();
    for (auto& thread : threads) thread->join();
    const double seconds = timer.stop();
    kx::RayCounter total;
    // Merged only after the joins, when no thread changes its counter any more.
    for (auto& thread : threads) kx::RayCounter::merge(total, thread->getContext().getRayCounter());
    total.reset();
    return static_cast<double>(rays.origins.size()) / seconds;
}

RangeCaster::RangeCaster(const kx::CompleteGrid& grid)
    : context({.grid = &grid, .noCaches = true, .raySerials = &serials}) {}

// Keeps one context across calls and resets its counter, so a caster should not be used by two
// threads at once.
void RangeCaster::cast(const RaySet& rays, size_t begin, size_t end, float* distances) {
    castRange(context, rays, begin, end, distances);
    // The counts are not reported; they are kept from growing past their range.
    context.getRayCounter().reset();
}

Tally tally(const std::vector<float>& distances) {
    Tally t;
    for (const float d : distances) {
        // Only negative values are misses; a distance of zero counts as a hit. The list 2, -1, 3
        // gives 2 hits and a sum of 5.
        if (d < 0.0f) continue;
        ++t.hits;
        t.sum += d;
    }
    return t;
}

// User plus system time over all threads, so it can exceed elapsed time: four threads busy for one
// second give about four.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

uint64_t residentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    unsigned long long pages = 0;
    unsigned long long resident = 0;
    const int read = std::fscanf(file, "%llu %llu", &pages, &resident);
    std::fclose(file);
    // The second field counts resident pages, so it is scaled by the page size: 1000 pages of 4096
    // bytes are 4096000. Zero stands for a failed read.
    return read == 2 ? resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

} // namespace raycastscene
