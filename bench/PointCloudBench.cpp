// Point-cloud octree: building over a million random points, and nearest
// and radius queries against it on one thread and on all threads.
#include "core/MersenneTwister.h"
#include "pointcloud/PointCloud.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kPoints = 1000000;

// A million uniform points in the unit cube, made once and shared.
kx::PointCloud& randomCloud() {
    static kx::PointCloud* cloud = [] {
        auto* c = new kx::PointCloud;
        kx::MersenneTwister random(2024);
        for (int i = 0; i < kPoints; ++i) {
            kx::PointSample* s = c->getSampleFactory().createSample();
            s->position = kx::Vec3<float>(random.nextFloat(), random.nextFloat(), random.nextFloat());
            c->insert(s);
        }
        c->buildOctree();
        return c;
    }();
    return *cloud;
}

int allThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void BM_OctreeBuild(benchmark::State& state) {
    kx::PointCloud& cloud = randomCloud();
    for (auto _ : state) {
        cloud.buildOctree();
        benchmark::DoNotOptimize(cloud.getOctree());
    }
    state.counters["points/s"] = benchmark::Counter(double(state.iterations()) * kPoints, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OctreeBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each thread draws its own query points; the counters sum over threads.
void BM_OctreeNearest(benchmark::State& state) {
    const kx::PointCloud& cloud = randomCloud();
    kx::MersenneTwister random(17 + static_cast<uint32_t>(state.thread_index()));
    int64_t queries = 0;
    for (auto _ : state) {
        const kx::Vec3<float> p(random.nextFloat(), random.nextFloat(), random.nextFloat());
        benchmark::DoNotOptimize(cloud.findNearestShared(p));
        ++queries;
    }
    state.counters["queries/s"] = benchmark::Counter(double(queries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OctreeNearest)->Threads(1)->Threads(allThreads())->UseRealTime();

// Radius 0.01 holds about four points on average.
void BM_OctreeRadius(benchmark::State& state) {
    const kx::PointCloud& cloud = randomCloud();
    kx::MersenneTwister random(91 + static_cast<uint32_t>(state.thread_index()));
    int64_t queries = 0;
    for (auto _ : state) {
        const kx::Vec3<float> p(random.nextFloat(), random.nextFloat(), random.nextFloat());
        int found = 0;
        (void)cloud.collectInRadiusShared(p, 0.01f, [&found](kx::PointSample*) { ++found; });
        benchmark::DoNotOptimize(found);
        ++queries;
    }
    state.counters["queries/s"] = benchmark::Counter(double(queries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OctreeRadius)->Threads(1)->Threads(allThreads())->UseRealTime();

} // namespace
