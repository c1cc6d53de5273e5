// Ray casting through the complete grid on the standard benchmark scene: a
// displaced sphere of 1,000,000 triangles, one coherent (camera) and one
// incoherent (random) set of 1,048,576 rays. Each ray set prints one line:
// the set name, rays per second on one thread and on all threads, the rays
// that hit and the sum of their hit distances; the grid build prints its time,
// the bytes the structure holds and the resident growth, on one thread and on
// all threads.
#include "config/ADSSettings.h"
#include "core/CpuTopology.h"
#include "core/Thread.h"
#include "core/ThreadData.h"
#include "core/Timer.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/RenderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/base/RayCounter.h"
#include "scene/Instance.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using V3 = kx::Vec3<float>;

constexpr uint32_t kSegmentsAround = 1000;
constexpr uint32_t kSegmentsPoleToPole = 500;
constexpr uint32_t kImageSize = 1024;
constexpr size_t kIncoherentRays = 1048576;

// The displaced sphere, positions computed in double precision. Vertex
// (i, j) is stored at j * around + i.
std::unique_ptr<kx::Shape> makeSphere() {
    const uint32_t nu = kSegmentsAround;
    const uint32_t nv = kSegmentsPoleToPole;
    auto list = std::make_unique<kx::VertexList>(uint64_t{nu} * (nv + 1));
    for (uint32_t j = 0; j <= nv; ++j) {
        for (uint32_t i = 0; i < nu; ++i) {
            const double theta = std::numbers::pi * j / nv;
            const double phi = 2.0 * std::numbers::pi * i / nu;
            const double r = 1.0 + 0.05 * std::sin(20.0 * theta) * std::sin(20.0 * phi);
            const V3 p(static_cast<float>(r * std::sin(theta) * std::cos(phi)), static_cast<float>(r * std::cos(theta)),
                       static_cast<float>(r * std::sin(theta) * std::sin(phi)));
            list->setVertex(uint64_t{j} * nu + i, p, vec3Normalized(p));
        }
    }
    // Triangle 2 (j nu + i) + 0 or 1; those collapsing at the poles are kept.
    std::vector<uint32_t> indices;
    indices.reserve(size_t{6} * nu * nv);
    for (uint32_t j = 0; j < nv; ++j) {
        for (uint32_t i = 0; i < nu; ++i) {
            const uint32_t i1 = (i + 1) % nu;
            const uint32_t a = j * nu + i;
            const uint32_t b = j * nu + i1;
            const uint32_t c = (j + 1) * nu + i1;
            const uint32_t d = (j + 1) * nu + i;
            indices.insert(indices.end(), {a, b, c, a, c, d});
        }
    }
    const std::vector<kx::MaterialInterface*> materials(indices.size() / 3, nullptr);
    return kx::Shape::createTriangles("sphere", std::move(list), indices, materials);
}

struct RaySet {
    const char* name;
    std::vector<V3> origins;
    std::vector<V3> directions;
};

// Through the pixel centres of a 1024 x 1024 pinhole camera at (0, 0, 3)
// looking down -z with a vertical field of view of 45 degrees.
RaySet makeCoherentRays() {
    RaySet set{"coherent", {}, {}};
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

// Origins uniform in the cube [-1.5, 1.5]^3, directions uniform on the
// sphere, five draws of a standard MT19937 (seed 5489) per ray.
RaySet makeIncoherentRays() {
    RaySet set{"incoherent", {}, {}};
    std::mt19937 rng(5489);
    const auto draw = [&rng] { return static_cast<double>(rng()) / 4294967296.0; };
    for (size_t k = 0; k < kIncoherentRays; ++k) {
        const double u1 = draw();
        const double u2 = draw();
        const double u3 = draw();
        const double u4 = draw();
        const double u5 = draw();
        set.origins.emplace_back(static_cast<float>(3.0 * u1 - 1.5), static_cast<float>(3.0 * u2 - 1.5),
                                 static_cast<float>(3.0 * u3 - 1.5));
        const double z = 1.0 - 2.0 * u4;
        const double phi = 2.0 * std::numbers::pi * u5;
        const double s = std::sqrt(std::max(0.0, 1.0 - z * z));
        set.directions.emplace_back(static_cast<float>(s * std::cos(phi)), static_cast<float>(s * std::sin(phi)),
                                    static_cast<float>(z));
    }
    return set;
}

// The scene and its grid, built once for the ray sets.
struct BenchScene {
    BenchScene() {
        std::unique_ptr<kx::Shape> sphere = makeSphere();
        kx::Shape* shape = sphere.get();
        scene.addShape(std::move(sphere));
        // The default flags are double-sided: nothing is culled.
        scene.addInstance(std::make_unique<kx::Instance>("sphere", kx::Mtx4<float>(), shape, nullptr,
                                                         kx::RenderStats()),
                          {}, 2);
    }

    // A new grid over the scene, binned on `threads` threads, and the seconds it took.
    [[nodiscard]] std::unique_ptr<kx::CompleteGrid> buildGrid(double& seconds, uint32_t threads) const {
        Timer timer;
        timer.start(true);
        auto built =
            std::make_unique<kx::CompleteGrid>(&scene, &settings, nullptr, false, nullptr, nullptr, threads);
        seconds = timer.stop();
        return built;
    }

    kx::Scene scene;
    kx::ADSSettings settings;
};

BenchScene& benchScene() {
    static BenchScene instance;
    return instance;
}

const kx::CompleteGrid& benchGrid() {
    static const std::unique_ptr<kx::CompleteGrid> grid = [] {
        double seconds = 0;
        return benchScene().buildGrid(seconds, std::max(1u, kx::processLogicalCount()));
    }();
    return *grid;
}

// One casting thread with its own per-thread data and render context. Rays
// are handed out in chunks so that threads finishing early take more.
class CastThread final : public kx::KXThread {
public:
    static constexpr size_t kChunk = 4096;

    CastThread(const kx::CompleteGrid& grid, const RaySet& rays, std::atomic<size_t>& next, float* distances)
        : KXThread(&threadData), context({.grid = &grid, .noCaches = true}),
          rays(rays), next(next), distances(distances) {}
    ~CastThread() override { join(); }

    void run() override {
        const size_t count = rays.origins.size();
        kx::RayCounter& counter = context.getRayCounter();
        for (size_t begin = next.fetch_add(kChunk); begin < count; begin = next.fetch_add(kChunk)) {
            const size_t end = std::min(count, begin + kChunk);
            for (size_t i = begin; i < end; ++i) {
                kx::Ray ray;
                ray.origin = rays.origins[i];
                ray.direction = rays.directions[i];
                kx::RayHit hit;
                distances[i] = context.grid->intersect(ray, hit, counter) ? hit.distance : -1.0f;
            }
        }
    }

    kx::RenderContext& getContext() { return context; }

private:
    kx::TLSData threadData;
    kx::RenderContext context;
    const RaySet& rays;
    std::atomic<size_t>& next;
    float* distances;
};

// CPU seconds of the whole process so far: on a shared machine the wall
// clock of a one-thread run also counts the time others' work took the core.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Casts the whole set on `threadCount` threads; rays per second. Each ray's
// hit distance (-1 for a miss) lands in `distances`.
double castOnThreads(const kx::CompleteGrid& grid, const RaySet& rays, uint32_t threadCount,
                     std::vector<float>& distances) {
    distances.assign(rays.origins.size(), -1.0f);
    std::atomic<size_t> next{0};
    std::vector<std::unique_ptr<CastThread>> threads;
    for (uint32_t t = 0; t < threadCount; ++t)
        threads.push_back(std::make_unique<CastThread>(grid, rays, next, distances.data()));
    Timer timer;
    timer.start(true);
    for (auto& thread : threads) thread->start();
    for (auto& thread : threads) thread->join();
    const double seconds = timer.stop();
    kx::RayCounter total;
    for (auto& thread : threads) kx::RayCounter::merge(total, thread->getContext().getRayCounter());
    total.reset();
    return static_cast<double>(rays.origins.size()) / seconds;
}

void castRaySet(benchmark::State& state, const RaySet& rays) {
    const kx::CompleteGrid& grid = benchGrid();
    const uint32_t allThreads = std::max(1u, kx::processLogicalCount());
    std::vector<float> distances;
    double perSecondOne = 0;
    double perSecondAll = 0;
    double perCpuSecond = 0;
    for (auto _ : state) {
        const double cpu = processCpuSeconds();
        perSecondOne = castOnThreads(grid, rays, 1, distances);
        perCpuSecond = static_cast<double>(rays.origins.size()) / (processCpuSeconds() - cpu);
        perSecondAll = castOnThreads(grid, rays, allThreads, distances);
    }
    // Summed in ray order, so the figure does not depend on the threads.
    uint64_t hits = 0;
    double sum = 0;
    for (const float d : distances) {
        if (d < 0.0f) continue;
        ++hits;
        sum += d;
    }
    std::printf("%s %.0f %.0f %llu %.6f\n", rays.name, perSecondOne, perSecondAll,
                static_cast<unsigned long long>(hits), sum);
    std::printf("%s one thread: %.0f rays per CPU second\n", rays.name, perCpuSecond);
    std::fflush(stdout);
    state.counters["rays/s 1 thread"] = perSecondOne;
    state.counters["rays/s all threads"] = perSecondAll;
    state.counters["threads"] = allThreads;
    state.counters["hits"] = static_cast<double>(hits);
}

// Resident bytes of the process (0 where /proc is not available).
uint64_t residentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    unsigned long long pages = 0;
    unsigned long long resident = 0;
    const int read = std::fscanf(file, "%llu %llu", &pages, &resident);
    std::fclose(file);
    return read == 2 ? resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

void BM_RaycastSceneGridBuild(benchmark::State& state) {
    double seconds = 0;
    const BenchScene& scene = benchScene();
    const auto threads = static_cast<uint32_t>(state.range(0) > 0 ? state.range(0) : kx::processLogicalCount());
    uint64_t bytes = 0;
    uint64_t held = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        const uint64_t before = residentBytes();
        const double cpu = processCpuSeconds();
        std::unique_ptr<kx::CompleteGrid> grid = scene.buildGrid(seconds, std::max(1u, threads));
        cpuSeconds = processCpuSeconds() - cpu;
        bytes = residentBytes() - before;
        held = grid->getHeldBytes();
        benchmark::DoNotOptimize(grid.get());
    }
    // What the structure counts as its own, and the resident growth over the
    // build (which also keeps freed build scratch the allocator has not
    // returned).
    std::printf("grid build %u threads %.3f s (%.3f CPU s), %.1f MB held, %.1f MB resident growth\n", threads, seconds,
                cpuSeconds, static_cast<double>(held) / 1e6, static_cast<double>(bytes) / 1e6);
    std::fflush(stdout);
    state.counters["seconds"] = seconds;
    state.counters["bytes held"] = static_cast<double>(held);
    state.counters["resident bytes"] = static_cast<double>(bytes);
}
// Argument 0: all threads.
BENCHMARK(BM_RaycastSceneGridBuild)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RaycastSceneCoherent(benchmark::State& state) {
    static const RaySet rays = makeCoherentRays();
    castRaySet(state, rays);
}
BENCHMARK(BM_RaycastSceneCoherent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RaycastSceneIncoherent(benchmark::State& state) {
    static const RaySet rays = makeIncoherentRays();
    castRaySet(state, rays);
}
BENCHMARK(BM_RaycastSceneIncoherent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
