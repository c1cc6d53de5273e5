// The scatter-map octree: when leaves split, which child a point on a
// boundary belongs to, the aggregates, and the error of a collection against
// the brute-force sum over random samples.
#include "convert/ownnodes/SSSOctree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using V3 = kx::Vec3<float>;
using kx::ScatterSample;
using kx::SSSOctree;

ScatterSample sampleAt(const V3& p, const V3& flux = V3(1, 1, 1), float area = 1.0f) {
    ScatterSample s;
    s.position = p;
    s.flux = flux;
    s.area = area;
    return s;
}

BBox unitBox() { return BBox(V3(0, 0, 0), V3(2, 2, 2)); }

bool holds(const std::vector<const ScatterSample*>& list, const ScatterSample* s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

TEST(SSSOctree, SplitsOnlyPastEightSamplesAndCoincidentOnesDownToTheDepthLimit) {
    struct Case {
        int count;
        bool coincident;
        int depth;
        int leafs;
    };
    const Case cases[] = {
        {1, false, 0, 1},
        {8, false, 0, 1},
        // The ninth splits the root into its eight octants.
        {9, false, 1, 8},
        // All at one point: one chain of splits to depth 20, 7 empty
        // siblings per level, the last leaf holding them all.
        {9, true, 20, 20 * 7 + 1},
        {200, true, 20, 20 * 7 + 1},
    };
    for (const Case& c : cases) {
        std::vector<ScatterSample> samples;
        std::mt19937 random(7);
        std::uniform_real_distribution<float> u(0.0f, 2.0f);
        for (int i = 0; i < c.count; ++i)
            samples.push_back(sampleAt(c.coincident ? V3(0.3f, 1.7f, 0.9f) : V3(u(random), u(random), u(random))));
        SSSOctree tree(unitBox());
        for (const ScatterSample& s : samples) tree.insert(&s);
        tree.finalize();
        const SSSOctree::Statistics stats = tree.getStatistics();
        EXPECT_EQ(stats.depth, c.depth) << c.count << " " << c.coincident;
        EXPECT_EQ(stats.leafs, c.leafs) << c.count << " " << c.coincident;
        EXPECT_EQ(stats.elements, static_cast<uint64_t>(c.count));
        EXPECT_EQ(tree.size(), static_cast<uint64_t>(c.count));
        // Without a split every lookup sums every sample, whatever the bound.
        if (c.depth == 0) {
            std::vector<const ScatterSample*> out;
            tree.collect(V3(100, 100, 100), 1e30f, out);
            EXPECT_EQ(out.size(), static_cast<size_t>(c.count));
        }
    }
}

TEST(SSSOctree, AllSamplesAtOnePointOfAFlatBoxStillGiveAUsableTree) {
    // The box of coincident samples has no extent: the tree stops at the
    // depth limit and a lookup anywhere gives the whole flux.
    std::vector<ScatterSample> samples(50, sampleAt(V3(1, 1, 1), V3(2, 0, 0)));
    SSSOctree tree(BBox(V3(1, 1, 1), V3(1, 1, 1)));
    for (const ScatterSample& s : samples) tree.insert(&s);
    tree.finalize();
    EXPECT_EQ(tree.getStatistics().depth, SSSOctree::kMaxDepth);
    for (const V3& x : {V3(1, 1, 1), V3(5, -3, 2)}) {
        std::vector<const ScatterSample*> out;
        tree.collect(x, 0.5f, out);
        float flux = 0.0f;
        for (const ScatterSample* s : out) flux += s->flux.x;
        EXPECT_FLOAT_EQ(flux, 100.0f);
    }
}

TEST(SSSOctree, BoundaryPointsInsertLowAndCollectInclusively) {
    // Eight samples in the upper octant, then one exactly at the root's
    // centre, which splits the root: the centre goes to octant 0.
    std::vector<ScatterSample> samples;
    for (int i = 0; i < 8; ++i)
        samples.push_back(sampleAt(V3(1.5f + 0.01f * static_cast<float>(i), 1.5f, 1.5f), V3(1, 1, 1), 0.0f));
    samples.push_back(sampleAt(V3(1, 1, 1), V3(3, 3, 3)));
    SSSOctree tree(unitBox());
    for (const ScatterSample& s : samples) tree.insert(&s);
    tree.finalize();
    const ScatterSample* centre = &samples.back();

    struct Case {
        V3 x;
        float accuracy;
        size_t records;
        bool centreAlone;
    };
    const Case cases[] = {
        // In octant 0 only: the centre sample itself, octant 7 (area 0) as its
        // aggregate even at accuracy 0.
        {V3(0.5f, 0.5f, 0.5f), 1e30f, 2, true},
        {V3(0.5f, 0.5f, 0.5f), 0.0f, 2, true},
        // On the centre every octant's box holds the point: all nine samples.
        {V3(1, 1, 1), 1e30f, 9, true},
        // In octant 7: its samples one by one, octant 0 as an aggregate.
        {V3(1.6f, 1.6f, 1.6f), 1e30f, 9, false},
    };
    for (const Case& c : cases) {
        std::vector<const ScatterSample*> out;
        tree.collect(c.x, c.accuracy, out);
        EXPECT_EQ(out.size(), c.records) << c.x.x;
        EXPECT_EQ(holds(out, centre), c.centreAlone) << c.x.x;
        float flux = 0.0f;
        for (const ScatterSample* s : out) flux += s->flux.x;
        EXPECT_FLOAT_EQ(flux, 11.0f) << c.x.x;
    }
}

TEST(SSSOctree, AggregatesWeighPositionsByLuminanceAndSumFluxAndArea) {
    // Two clusters far apart; seen from far away each octant is one record.
    std::vector<ScatterSample> samples;
    for (int i = 0; i < 5; ++i) samples.push_back(sampleAt(V3(0.1f, 0.1f, 0.1f), V3(1, 0, 0), 0.5f));
    for (int i = 0; i < 5; ++i) samples.push_back(sampleAt(V3(0.3f, 0.1f, 0.1f), V3(0, 1, 0), 0.25f));
    samples.push_back(sampleAt(V3(1.9f, 1.9f, 1.9f), V3(0, 0, 1), 2.0f));
    SSSOctree tree(unitBox());
    for (const ScatterSample& s : samples) tree.insert(&s);
    tree.finalize();
    std::vector<const ScatterSample*> out;
    tree.collect(V3(1.9f, 0.1f, 1.9f), 1e30f, out);
    ASSERT_EQ(out.size(), 2u);
    const ScatterSample& low = *out[0];
    // Weights 0.299 and 0.587 per sample of the two positions.
    EXPECT_NEAR(low.position.x, (0.299f * 0.1f + 0.587f * 0.3f) / (0.299f + 0.587f), 1e-6f);
    EXPECT_NEAR(low.flux.x, 5.0f, 1e-6f);
    EXPECT_NEAR(low.flux.y, 5.0f, 1e-6f);
    EXPECT_NEAR(low.area, 3.75f, 1e-6f);
    EXPECT_NEAR(out[1]->area, 2.0f, 1e-6f);
}

// The sum of flux times 1 / (1 + r^2) at x over the records.
double kernelSum(const std::vector<const ScatterSample*>& records, const V3& x) {
    double sum = 0.0;
    for (const ScatterSample* s : records) sum += s->flux.x / (1.0 + (s->position - x).lengthSquared());
    return sum;
}

TEST(SSSOctree, CollectionStaysWithinItsBoundOfTheBruteForceSum) {
    // 4000 samples on a jittered grid over a 20 x 20 plane, each with its
    // cell's area and a random flux; for a smooth kernel of the distance the
    // aggregate of a cell group of radius rho seen from d errs by about
    // (rho / d)^2, which the bound area / d^2 < accuracy keeps near the
    // accuracy. Accuracy 0 opens everything.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<ScatterSample> samples;
    const int n = 64;
    const float cell = 20.0f / static_cast<float>(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const V3 p((static_cast<float>(i) + u(random)) * cell, (static_cast<float>(j) + u(random)) * cell,
                       0.05f * u(random));
            const float f = 0.5f + u(random);
            samples.push_back(sampleAt(p, V3(f, f, f), cell * cell));
        }
    std::vector<const ScatterSample*> all;
    BBox box(V3(0, 0, 0), V3(20, 20, 0.05f));
    SSSOctree tree(box);
    for (const ScatterSample& s : samples) {
        tree.insert(&s);
        all.push_back(&s);
    }
    tree.finalize();
    for (const float accuracy : {0.0f, 0.01f, 0.05f, 0.2f}) {
        double worst = 0.0;
        size_t records = 0;
        for (int q = 0; q < 40; ++q) {
            const V3 x(20.0f * u(random), 20.0f * u(random), 0.0f);
            std::vector<const ScatterSample*> out;
            tree.collect(x, accuracy, out);
            records += out.size();
            const double exact = kernelSum(all, x);
            worst = std::max(worst, std::fabs(kernelSum(out, x) - exact) / exact);
        }
        if (accuracy == 0.0f) {
            EXPECT_LT(worst, 1e-9) << "accuracy 0 sums every sample";
            EXPECT_EQ(records, 40 * samples.size());
        } else {
            EXPECT_LT(worst, static_cast<double>(accuracy)) << accuracy;
            EXPECT_LT(records, 40 * samples.size() / 2) << accuracy;
        }
    }
}

} // namespace
