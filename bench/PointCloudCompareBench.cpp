// The point-cloud octree against the nanoflann kd-tree on the same million
// random points: building, nearest and radius queries on one thread and on
// all threads, with the nearest answers checked to agree. Rates in millions
// per second, minimum / median / maximum of five alternating rounds.
#include "CompareTiming.h"

#include "core/MersenneTwister.h"
#include "pointcloud/PointCloud.h"

#include <nanoflann.hpp>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using V3 = kx::Vec3<float>;

constexpr int kPoints = 1000000;
// The work grows with the thread count: eight threads run 1.6 million queries in total, not a
// share of 200,000.
constexpr int kQueriesPerThread = 200000;
constexpr int kRounds = 5;
constexpr float kRadius = 0.01f; // about four points on average

// The data source nanoflann reads points through; the library fixes the method names. The tree
// refers to this object instead of copying the points, so it must outlive the tree and stay
// unchanged after indexing.
struct Points {
    std::vector<V3> p;
    [[nodiscard]] size_t kdtree_get_point_count() const { return p.size(); }
    [[nodiscard]] float kdtree_get_pt(size_t i, size_t axis) const { return p[i][uint16_t(axis)]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
        // False tells nanoflann that no box is at hand, so it computes the bounds from the points
        // itself.
        return false;
    }
};

using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Points>, Points, 3>;

// Counts the points within the radius, as the octree's callback does.
struct CountWithin {
    // Squared, because the L2 adaptor reports squared distances: a radius of 0.01 is stored as
    // 0.0001.
    float radius2;
    size_t count = 0;
    [[nodiscard]] size_t size() const { return count; }
    [[nodiscard]] bool full() const { return true; }
    // True tells the tree to go on searching. The strict comparison leaves out a point lying
    // exactly on the radius.
    bool addPoint(float d2, size_t) {
        if (d2 < radius2) ++count;
        return true;
    }
    // The tree skips branches farther away than this. The bound is constant, so unlike a nearest
    // search it does not tighten as points are found.
    [[nodiscard]] float worstDist() const { return radius2; }
};

std::vector<V3> queryPoints(uint32_t seed) {
    kx::MersenneTwister random(seed);
    std::vector<V3> q(kQueriesPerThread);
    for (V3& v : q) v = V3(random.nextFloat(), random.nextFloat(), random.nextFloat());
    return q;
}

} // namespace

int main() {
    Points points;
    kx::PointCloud cloud;
    kx::MersenneTwister random(2024);
    for (int i = 0; i < kPoints; ++i) {
        kx::PointSample* s = cloud.getSampleFactory().createSample();
        s->position = V3(random.nextFloat(), random.nextFloat(), random.nextFloat());
        // Pushed in the same order as the inserts, so index i from the kd-tree names the i-th
        // point drawn.
        points.p.push_back(s->position);
        cloud.insert(s);
    }
    cloud.buildOctree();
    auto tree = std::make_unique<KdTree>(3, points, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    tree->buildIndex();

    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
    const int all = int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::vector<V3>> queries;
    // One set per thread, with seeds 17, 18 and so on, drawn in advance so that generating them is
    // not timed. Both structures answer the same sets.
    for (int t = 0; t < all; ++t) queries.push_back(queryPoints(17 + uint32_t(t)));

    // The same nearest point, by position (the kd-tree answers indices).
    size_t disagree = 0;
    for (const V3& q : queries[0]) {
        size_t index = 0;
        float d2 = 0;
        nanoflann::KNNResultSet<float> result(1);
        result.init(&index, &d2);
        // The tree reads three consecutive floats starting at x. The result set must be
        // initialized first, since it writes through the pointers to index and d2.
        tree->findNeighbors(result, &q.x, nanoflann::SearchParams());
        const kx::PointSample* ours = cloud.findNearestShared(q);
        // A null answer counts as a difference, and so do two distinct points at equal distance
        // from q.
        if (!ours || !(ours->position == points.p[index])) ++disagree;
    }
    std::printf("nearest answers that differ: %zu of %d\n", disagree, kQueriesPerThread);

    kx::bench::compareRates("build (Mpoints/s)", "", kPoints * 1e-6, kRounds, [&] { cloud.buildOctree(); },
                            [&] {
                                // The new tree is complete before the assignment frees the old
                                // one, so two exist for a moment and the freeing falls within the
                                // timed call.
                                tree = std::make_unique<KdTree>(3, points, nanoflann::KDTreeSingleIndexAdaptorParams(10));
                                tree->buildIndex();
                            });

    for (const int threads : {1, all}) {
        // Millions of queries in one call: 8 threads give 8 * 200000 * 1e-6 = 1.6.
        const double work = double(threads) * kQueriesPerThread * 1e-6;
        char label[64];
        std::snprintf(label, sizeof label, "nearest, %d thread(s) (Mq/s)", threads);
        kx::bench::compareRates(
            label, "", work, kRounds,
            [&] {
                kx::bench::secondsOnThreads(threads, [&](int t) {
                    for (const V3& q : queries[size_t(t)]) {
                        const kx::PointSample* s = cloud.findNearestShared(q);
                        // An empty asm statement that takes the result as input: it adds no
                        // instruction of its own but forces the compiler to compute the value.
                        asm volatile("" : : "r"(s));
                    }
                });
            },
            [&] {
                kx::bench::secondsOnThreads(threads, [&](int t) {
                    for (const V3& q : queries[size_t(t)]) {
                        size_t index = 0;
                        float d2 = 0;
                        nanoflann::KNNResultSet<float> result(1);
                        result.init(&index, &d2);
                        tree->findNeighbors(result, &q.x, nanoflann::SearchParams());
                        asm volatile("" : : "r"(index));
                    }
                });
            });
        std::snprintf(label, sizeof label, "radius, %d thread(s) (Mq/s)", threads);
        kx::bench::compareRates(
            label, "", work, kRounds,
            [&] {
                kx::bench::secondsOnThreads(threads, [&](int t) {
                    for (const V3& q : queries[size_t(t)]) {
                        size_t found = 0;
                        (void)cloud.collectInRadiusShared(q, kRadius, [&found](kx::PointSample*) { ++found; });
                        asm volatile("" : : "r"(found));
                    }
                });
            },
            [&] {
                kx::bench::secondsOnThreads(threads, [&](int t) {
                    for (const V3& q : queries[size_t(t)]) {
                        // Made anew for each query, because the count must start at zero.
                        CountWithin result{kRadius * kRadius};
                        tree->findNeighbors(result, &q.x, nanoflann::SearchParams());
                        asm volatile("" : : "r"(result.count));
                    }
                });
            });
    }
    return 0;
}
