// Our grid beside a reference CPU ray caster (Embree 3), on the benchmark
// scene, the same triangles and the same rays, in one run. Each round casts
// both ray sets through both, one after the other, on one thread and on all
// threads; the builds are timed on one thread and on all. Printed at the end,
// per figure: ours and theirs as min / median / max over the rounds, and the
// ratio of the medians (ours / theirs for rays per second, theirs / ours for
// build times, so that above 1 always means we are ahead), then hits and
// distance sums of both. Run pinned (taskset) for the one-thread figures.
// The paired one-thread figures cast each set once more on the calling
// thread, ours and theirs taking turns range by range (who goes first
// alternating too), so that both meet the same phases of a shared machine;
// their ratio is the median of the rounds' ratios, with its range.
//   nimbal_bench_embree_compare [rounds, default 5]
#include "RaycastScene.h"

#include "core/CpuTopology.h"
#include "core/Log.h"
#include "core/Timer.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using raycastscene::RaySet;

// The reference's scene over the mesh, with the bytes its device holds.
class Reference {
public:
    explicit Reference(uint32_t threads) {
        const std::string config = "threads=" + std::to_string(threads);
        device = rtcNewDevice(config.c_str());
        rtcSetDeviceMemoryMonitorFunction(device, &Reference::monitor, this);
    }
    ~Reference() {
        if (scene) rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // Builds the scene; seconds.
    double build(const raycastscene::Mesh& mesh) {
        Timer timer;
        timer.start(true);
        scene = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), mesh.positions.size()));
        for (size_t v = 0; v < mesh.positions.size(); ++v) {
            vertices[3 * v] = mesh.positions[v].x;
            vertices[3 * v + 1] = mesh.positions[v].y;
            vertices[3 * v + 2] = mesh.positions[v].z;
        }
        auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), mesh.indices.size() / 3));
        std::copy(mesh.indices.begin(), mesh.indices.end(), indices);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(scene);
        return timer.stop();
    }

    [[nodiscard]] long long heldBytes() const { return bytes.load(); }

    // Rays [begin, end) on the calling thread.
    void cast(const RaySet& rays, size_t begin, size_t end, float* distances) const {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (size_t i = begin; i < end; ++i) {
            RTCRayHit query{};
            query.ray.org_x = rays.origins[i].x;
            query.ray.org_y = rays.origins[i].y;
            query.ray.org_z = rays.origins[i].z;
            query.ray.dir_x = rays.directions[i].x;
            query.ray.dir_y = rays.directions[i].y;
            query.ray.dir_z = rays.directions[i].z;
            query.ray.tnear = 0.0f;
            query.ray.tfar = std::numeric_limits<float>::infinity();
            query.ray.mask = ~0u;
            query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &query);
            distances[i] = query.hit.geomID != RTC_INVALID_GEOMETRY_ID ? query.ray.tfar : -1.0f;
        }
    }

    // The whole set on `threadCount` threads, in chunks; rays per second.
    double castOnThreads(const RaySet& rays, uint32_t threadCount, std::vector<float>& distances) const {
        constexpr size_t kChunk = 4096;
        const size_t count = rays.origins.size();
        distances.assign(count, -1.0f);
        std::atomic<size_t> next{0};
        Timer timer;
        timer.start(true);
        const auto work = [&] {
            for (size_t begin = next.fetch_add(kChunk); begin < count; begin = next.fetch_add(kChunk))
                cast(rays, begin, std::min(count, begin + kChunk), distances.data());
        };
        std::vector<std::thread> threads;
        for (uint32_t t = 1; t < threadCount; ++t) threads.emplace_back(work);
        work();
        for (std::thread& thread : threads) thread.join();
        return static_cast<double>(count) / timer.stop();
    }

private:
    static bool monitor(void* user, ssize_t delta, bool) {
        static_cast<Reference*>(user)->bytes += delta;
        return true;
    }

    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    std::atomic<long long> bytes{0};
};

struct Figures {
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios; // per round, for the paired figures
};

// One round of the paired one-thread figures for `rays`: rays per second of
// each, from the sums of their ranges' times.
void castPaired(raycastscene::RangeCaster& ours, const Reference& theirs, const RaySet& rays,
                std::vector<float>& distances, Figures& figures) {
    constexpr size_t kRange = 16384;
    const size_t count = rays.origins.size();
    distances.assign(count, -1.0f);
    std::vector<float> theirDistances(count, -1.0f);
    double oursSeconds = 0;
    double theirsSeconds = 0;
    Timer timer;
    const auto timeOurs = [&](size_t begin, size_t end) {
        timer.start(true);
        ours.cast(rays, begin, end, distances.data());
        oursSeconds += timer.stop();
    };
    const auto timeTheirs = [&](size_t begin, size_t end) {
        timer.start(true);
        theirs.cast(rays, begin, end, theirDistances.data());
        theirsSeconds += timer.stop();
    };
    for (size_t begin = 0, turn = 0; begin < count; begin += kRange, ++turn) {
        const size_t end = std::min(count, begin + kRange);
        if (turn % 2 == 0) {
            timeOurs(begin, end);
            timeTheirs(begin, end);
        } else {
            timeTheirs(begin, end);
            timeOurs(begin, end);
        }
    }
    figures.ours.push_back(static_cast<double>(count) / oursSeconds);
    figures.theirs.push_back(static_cast<double>(count) / theirsSeconds);
    figures.ratios.push_back(theirsSeconds / oursSeconds);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void print(const char* what, const char* unit, double scale, const Figures& f, bool higherIsBetter) {
    const auto range = [&](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        char text[96];
        std::snprintf(text, sizeof(text), "%.3f / %.3f / %.3f", v.front() * scale, median(v) * scale,
                      v.back() * scale);
        return std::string(text);
    };
    if (!f.ratios.empty()) {
        std::vector<double> ratios = f.ratios;
        std::sort(ratios.begin(), ratios.end());
        std::printf("%-26s ours %s %s, reference %s %s, ratio %.3f (%.3f to %.3f)\n", what, range(f.ours).c_str(),
                    unit, range(f.theirs).c_str(), unit, median(ratios), ratios.front(), ratios.back());
        return;
    }
    const double ratio = higherIsBetter ? median(f.ours) / median(f.theirs) : median(f.theirs) / median(f.ours);
    std::printf("%-26s ours %s %s, reference %s %s, ratio %.3f\n", what, range(f.ours).c_str(), unit,
                range(f.theirs).c_str(), unit, ratio);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    kx::MessageLog::instance().setTypeEnabled(kx::PROGRESS | kx::WARNING | kx::INFO | kx::BENCH | kx::VERBOSE,
                                              false);
    const uint32_t allThreads = std::max(1u, kx::processLogicalCount());
    const raycastscene::BenchScene scene;
    const RaySet sets[] = {raycastscene::makeCoherentRays(), raycastscene::makeIncoherentRays()};

    Figures build[2];
    Figures bytes;
    Figures speed[2][2]; // [set][one thread, all threads]
    Figures paired[2];   // [set]
    raycastscene::Tally tallies[2][2];
    std::vector<float> distances;
    for (int round = 0; round < rounds; ++round) {
        for (int t = 0; t < 2; ++t) {
            const uint32_t threads = t == 0 ? 1 : allThreads;
            double seconds = 0;
            const std::unique_ptr<kx::CompleteGrid> grid = scene.buildGrid(seconds, threads);
            build[t].ours.push_back(seconds);
            Reference reference(threads);
            build[t].theirs.push_back(reference.build(scene.mesh));
            if (t == 0) {
                bytes.ours.push_back(static_cast<double>(grid->getHeldBytes()));
                bytes.theirs.push_back(static_cast<double>(reference.heldBytes()));
            }
            if (t == 0) continue;
            // Cast with the structures built on all threads.
            for (int s = 0; s < 2; ++s) {
                for (int c = 0; c < 2; ++c) {
                    const uint32_t casting = c == 0 ? 1 : allThreads;
                    speed[s][c].ours.push_back(raycastscene::castOnThreads(*grid, sets[s], casting, distances));
                    tallies[s][0] = raycastscene::tally(distances);
                    speed[s][c].theirs.push_back(reference.castOnThreads(sets[s], casting, distances));
                    tallies[s][1] = raycastscene::tally(distances);
                }
                raycastscene::RangeCaster ours(*grid);
                castPaired(ours, reference, sets[s], distances, paired[s]);
                const raycastscene::Tally pairedTally = raycastscene::tally(distances);
                if (pairedTally.hits != tallies[s][0].hits || pairedTally.sum != tallies[s][0].sum)
                    std::fprintf(stderr, "%s: the paired cast found other hits\n", sets[s].name);
            }
        }
    }
    std::printf("%d rounds, %u threads for the all-thread figures; min / median / max\n", rounds, allThreads);
    print("build, one thread", "s", 1.0, build[0], false);
    print("build, all threads", "s", 1.0, build[1], false);
    print("bytes held", "MB", 1e-6, bytes, false);
    for (int s = 0; s < 2; ++s) {
        const std::string one = std::string(sets[s].name) + ", one thread";
        const std::string all = std::string(sets[s].name) + ", all threads";
        print(one.c_str(), "M rays/s", 1e-6, speed[s][0], true);
        print(all.c_str(), "M rays/s", 1e-6, speed[s][1], true);
        const std::string pairs = std::string(sets[s].name) + ", paired";
        print(pairs.c_str(), "M rays/s", 1e-6, paired[s], true);
        std::printf("%-26s ours %llu hits, sum %.6f; reference %llu hits, sum %.6f\n", sets[s].name,
                    static_cast<unsigned long long>(tallies[s][0].hits), tallies[s][0].sum,
                    static_cast<unsigned long long>(tallies[s][1].hits), tallies[s][1].sum);
    }
    return 0;
}
