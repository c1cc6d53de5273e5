/*
 * Checks a gather that samples a grid of root cells and then splits cells where the radiance
 * changes, looking at both the refinement tree and the results computed from it. The helpers ask
 * the gather for a direction, make up a sample for it and store it, until the gather is finished
 * or the rays run out. One ray per root leaves plain samples; further rays go to child nodes,
 * which are numbered after the roots. Each gather holds a buffer from a pool while it lives, so
 * the pool must outlive it. The closing test lets a shader context supply the samples.
 */
#include "gi/HemisphereGather.h"

#include "core/FloatMatrix.h"
#include "core/MersenneTwister.h"
#include "gi/Distributor.h"
#include "gi/GatherServices.h"
#include "GITestSupport.h"
#include "raytrace/GatherCellPool.h"
#include "raytrace/GatherParameters.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

namespace {

using gitest::captureOutput;
using V3 = kx::Vec3<float>;

// Passed to getDistributor() as the opening angle: pi gives the hemisphere, twice that the whole
// sphere and 0 an empty cap.
constexpr float kPi = 3.14159265f;
// Fine units along one side of a root cell. A node's size is this shifted right by its level, so
// level 3 has size 128 and level 10 has size 1, the smallest whole size.
constexpr int32_t kFine = 1024;

using Field = std::function<V3(const V3&)>;

// Runs a gather over a radiance field given in the gather's local frame,
// offering `rays` rays; distances are 1.
void runGather(kx::HemisphereGather& gather, const Field& field, int32_t rays) {
    // Stops early if the gather finishes, so `rays` is an upper limit and not the number stored.
    for (int32_t i = 0; i < rays && !gather.isFinished(); ++i) {
        // Each stored sample belongs to the cell chosen by the preceding sampleCellDirection(), so
        // the two calls must stay paired. The direction is normalised because fields such as
        // spotField() compare dot products of unit vectors.
        const V3 d = vec3Normalized(gather.sampleCellDirection(false));
        gather.storeSample(field(d), 0.0f, 1.0f, 0);
    }
}

struct GatherFixture {
    // Seeding makes two fixtures with equal arguments produce the same random sequence. The
    // pointer from getDistributor() is dereferenced at once, so the type must be one it knows.
    explicit GatherFixture(int32_t type = 0, uint32_t resolution = 100, uint32_t seed = 3)
        : distributor(*kx::getDistributor(type, kPi, resolution)) {
        random.seed(seed);
    }
    const kx::Distributor& distributor;
    kx::MersenneTwister random;
    GatherCellPool pool;
};

// A bright disc around a direction tilted from the pole: a sharp edge for
// the refinement to follow.
V3 spotField(const V3& d) {
    // A dot product of 0.93 corresponds to about 21.6 degrees, the radius of the disc. Inside it
    // the red channel is 4, outside 0.1.
    const V3 centre = vec3Normalized(V3(0.5f, 0.2f, 0.8f));
    return d.dot(centre) > 0.93f ? V3(4, 3, 2) : V3(0.1f, 0.1f, 0.1f);
}

// The ranges are half open, so ones that merely touch do not overlap: 0 to 4 and 4 to 8 give
// false.
bool overlaps(int32_t a0, int32_t a1, int32_t b0, int32_t b1) { return a0 < b1 && b0 < a1; }

// Whether node `to` touches the strip (edge) or contains the point (corner)
// one fine unit outside node `from` in direction k, azimuth wrapped.
bool adjacent(const kx::GatherNode& from, const kx::GatherNode& to, int k, int32_t wrap) {
    // The directions run from the corner at the previous row and column, along that row and on
    // around the node. Even k are corners and odd k edges; k = 3 is the next column in the same
    // row.
    static const int dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    static const int dy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    // For an edge in the same row the strip spans the node's full height; otherwise it is one unit
    // high. A node at row 2048 with size 512 gives rows 2048 to 2560 sideways, and 2560 to 2561
    // towards the next row.
    const int32_t r0 = dy[k] < 0 ? from.row - 1 : dy[k] > 0 ? from.row + from.size : from.row;
    const int32_t r1 = dy[k] == 0 ? from.row + from.size : r0 + 1;
    // Columns form a ring. Going left from column 0 gives -1, which matches no node until `wrap`
    // is added and it becomes the last fine column. Rows are not wrapped.
    for (const int32_t shift : {-wrap, 0, wrap}) {
        const int32_t c0 = (dx[k] < 0 ? from.column - 1 : dx[k] > 0 ? from.column + from.size : from.column) + shift;
        const int32_t c1 = dx[k] == 0 ? c0 + from.size : c0 + 1;
        if (overlaps(r0, r1, to.row, to.row + to.size) &&
            (overlaps(c0, c1, to.column, to.column + to.size) ||
             overlaps(c0 - wrap, c1 - wrap, to.column, to.column + to.size)))
            return true;
    }
    return false;
}

TEST(HemisphereGather, UniformRadianceFinishesAfterOneRayPerCell) {
    // Run for both distributor types, since the stopping rule must not depend on how the cells are
    // laid out.
    for (const int32_t type : {0, 1}) {
        GatherFixture f(type, 200);
        kx::HemisphereGather gather(f.distributor, f.random, f.pool);
        runGather(gather, [](const V3&) { return V3(0.5f, 0.25f, 2.0f); }, 5000);
        // Without any contrast there is nothing to refine, so the gather ends well before the 5000
        // rays offered, with no child nodes made.
        EXPECT_TRUE(gather.isFinished());
        EXPECT_EQ(gather.getSamplesStored(), f.distributor.cellCount);
        EXPECT_EQ(gather.getNodeCount(), f.distributor.cellCount);
        const V3 mean = gather.averageRadiance(true);
        EXPECT_NEAR(mean.x, 0.5f, 1e-5f);
        EXPECT_NEAR(mean.y, 0.25f, 1e-5f);
        EXPECT_NEAR(mean.z, 2.0f, 1e-5f);
    }
}

TEST(HemisphereGather, OneBrightRootAndItsNeighboursAreSplitFirst) {
    GatherFixture f(0, 200);
    const int32_t N = f.distributor.phiCount;
    // Row 2, last column. With N = 10 this is cell 29, and its neighbour in the next column is 20,
    // not 30.
    const int32_t bright = 2 * N + N - 1; // last column: its neighbours wrap to column 0
    kx::HemisphereGather gather(f.distributor, f.random, f.pool);
    for (int32_t i = 0; i < f.distributor.cellCount; ++i) {
        (void)gather.sampleCellDirection(false);
        // The cell is identified by its index after sampling, so the loop does not depend on the
        // order in which the roots are visited.
        const float c = gather.getCurrentCellIndex() == bright ? 1.0f : 0.0f;
        gather.storeSample(V3(c, c, c), 0.0f, 1.0f, 0);
    }
    ASSERT_FALSE(gather.isFinished());
    // The bright root and the roots linked to it are expected to share this one priority, since
    // the contrast lies between them; all other roots see equal values and stay at exactly 0.
    const float expected = 0.083333336f;
    std::vector<int32_t> hot = {bright};
    for (const int32_t link : gather.getNode(bright).links) hot.push_back(link);
    EXPECT_EQ(gather.getNode(bright).links[3], 2 * N); // wrapped to column 0
    // The diagonal link wraps in the same way, one row further down: with N = 10 it is 30.
    EXPECT_EQ(gather.getNode(bright).links[4], 3 * N);
    for (int32_t i = 0; i < f.distributor.cellCount; ++i) {
        const bool isHot = std::find(hot.begin(), hot.end(), i) != hot.end();
        EXPECT_FLOAT_EQ(gather.getNode(i).priority, isHot ? expected : 0.0f) << "root " << i;
    }
    // Refinement is under way on one of them: its first child is next.
    const int32_t next = gather.getCurrentCellIndex();
    ASSERT_GE(next, f.distributor.cellCount);
    const int32_t parent = gather.getNode(next).parent;
    // Several roots tie for the highest priority, so the test accepts any of them as the one split
    // first.
    EXPECT_NE(std::find(hot.begin(), hot.end(), parent), hot.end());
}

TEST(HemisphereGather, StoppingAfterTheRootsKeepsThePlainSamples) {
    GatherFixture f(0, 100);
    kx::HemisphereGather gather(f.distributor, f.random, f.pool);
    std::vector<V3> stored;
    // Exactly one ray per root: by now the gather may have picked a child, but no child sample has
    // been stored, and the roots must still hold their own.
    for (int32_t i = 0; i < f.distributor.cellCount; ++i) {
        const V3 d = vec3Normalized(gather.sampleCellDirection(false));
        stored.push_back(spotField(d));
        gather.storeSample(stored.back(), 0.0f, 1.0f, 0);
    }
    for (int32_t i = 0; i < f.distributor.cellCount; ++i) {
        const V3 c = gather.getCellColour(i);
        // Compared exactly, because a single sample must come through without averaging or
        // rounding. Using i for both sides also relies on the roots being visited in index order.
        EXPECT_EQ(c.x, stored[static_cast<size_t>(i)].x);
        const kx::_RGB<float> v = gather.getCellValues()[static_cast<size_t>(i)];
        EXPECT_EQ(v.r, c.x);
    }
}

TEST(HemisphereGather, RefinementIsDeterministicAndKeepsItsTreeConsistent) {
    std::vector<kx::GatherNode> first;
    // Both passes use the same seed; the first saves its tree and the second is compared with it.
    for (int run = 0; run < 2; ++run) {
        GatherFixture f(0, 64, 21);
        kx::HemisphereGather gather(f.distributor, f.random, f.pool);
        runGather(gather, spotField, 1500);
        const int32_t cells = f.distributor.cellCount;
        // A full turn around the azimuth in fine units, as adjacent() needs it.
        const int32_t wrap = kFine * f.distributor.phiCount;
        ASSERT_GT(gather.getNodeCount(), cells + 40) << "the edge of the spot was refined";
        // The count is pinned only if the gather was still running at the end: then all 1500
        // offered rays must have been stored.
        EXPECT_EQ(gather.getSamplesStored(), gather.isFinished() ? gather.getSamplesStored() : 1500);

        std::vector<double> areaColour(static_cast<size_t>(cells), 0.0);
        std::vector<double> leafPriority(static_cast<size_t>(cells), 0.0);
        int maxLevel = 0;
        for (int32_t i = 0; i < gather.getNodeCount(); ++i) {
            const kx::GatherNode& n = gather.getNode(i);
            maxLevel = std::max(maxLevel, n.level);
            EXPECT_LE(n.level, 10);
            EXPECT_EQ(n.size, kFine >> n.level);
            // Only leaves are summed and checked for neighbours. A split node's area is already
            // covered by its children, so including it would count that area twice.
            if (n.firstChild != -1) continue;
            // Each split quarters the area, so a leaf weighs 0.25 to the power of its level. A
            // root with three leaves at level 1 and four at level 2 sums to 3 * 0.25 + 4 * 0.0625
            // = 1.
            areaColour[static_cast<size_t>(n.root)] += std::pow(0.25, n.level) * n.colour[0];
            // A root that was never split is its own leaf and has no parent. It is left out here,
            // and the priority check below skips it as well.
            if (n.parent != -1) leafPriority[static_cast<size_t>(n.root)] += n.priority;
            for (int k = 0; k < 8; ++k) {
                // -1 marks a direction without a neighbour.
                if (n.links[k] == -1) continue;
                EXPECT_TRUE(adjacent(n, gather.getNode(n.links[k]), k, wrap)) << "node " << i << " link " << k;
            }
        }
        EXPECT_GE(maxLevel, 3);
        for (int32_t r = 0; r < cells; ++r) {
            const kx::GatherNode& root = gather.getNode(r);
            // A root holds the area-weighted mean of its leaves and the sum of
            // their priorities.
            EXPECT_NEAR(root.colour[0], areaColour[static_cast<size_t>(r)], 1e-4) << "root " << r;
            if (root.firstChild != -1) {
                EXPECT_NEAR(root.priority, leafPriority[static_cast<size_t>(r)], 1e-4) << "root " << r;
            }
        }
        // Copies of the nodes, because the gather and its pool are gone by the time the second
        // pass compares them.
        std::vector<kx::GatherNode> nodes;
        for (int32_t i = 0; i < gather.getNodeCount(); ++i) nodes.push_back(gather.getNode(i));
        if (run == 0) {
            first = nodes;
        } else {
            // Must be fatal: the loop below indexes both lists with the same i.
            ASSERT_EQ(nodes.size(), first.size());
            for (size_t i = 0; i < nodes.size(); ++i) {
                EXPECT_EQ(nodes[i].row, first[i].row);
                EXPECT_EQ(nodes[i].column, first[i].column);
                // Exact equality is intended, since equal seeds have to repeat the very same
                // arithmetic.
                EXPECT_EQ(nodes[i].colour[0], first[i].colour[0]);
            }
        }
    }
}

TEST(HemisphereGather, RefinementBringsRootsCloserToTheirTrueMeans) {
    // The true mean of the field over each root cell, from a dense grid in
    // parameter space (the roots average their leaves by area there).
    GatherFixture f(0, 64);
    const kx::Distributor& d = f.distributor;
    std::vector<double> truth(static_cast<size_t>(d.cellCount), 0.0);
    constexpr int kSteps = 64;
    for (int32_t i = 0; i < d.thetaCount; ++i)
        for (int32_t j = 0; j < d.phiCount; ++j) {
            double sum = 0;
            for (int a = 0; a < kSteps; ++a)
                for (int b = 0; b < kSteps; ++b) {
                    // Samples sit at the midpoints of a 64 by 64 grid inside the cell, 4096 in
                    // all, so none falls on a cell border. For i = 0 and a = 0, u is 0.5 / 64 of a
                    // row.
                    const float u = (float(i) + (float(a) + 0.5f) / kSteps) / float(d.thetaCount);
                    const float v = (float(j) + (float(b) + 0.5f) / kSteps) / float(d.phiCount);
                    sum += spotField(vec3Normalized(d.getDirection(u, v))).x;
                }
            truth[static_cast<size_t>(i * d.phiCount + j)] = sum / (kSteps * kSteps);
        }
    // Sums the absolute red error over all roots, so errors of opposite sign cannot cancel.
    const auto error = [&](const kx::HemisphereGather& g) {
        double e = 0;
        for (int32_t r = 0; r < d.cellCount; ++r) e += std::fabs(g.getCellColour(r).x - truth[static_cast<size_t>(r)]);
        return e;
    };
    double plainError = 0;
    double refinedError = 0;
    // A single seed could favour either gather by luck; the errors are added up over eight. Both
    // gathers of a round start from the same seed.
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        GatherFixture a(0, 64, seed);
        kx::HemisphereGather plain(a.distributor, a.random, a.pool);
        // One ray per root leaves no rays for refinement, which makes this the baseline.
        runGather(plain, spotField, a.distributor.cellCount);
        plainError += error(plain);
        GatherFixture b(0, 64, seed);
        kx::HemisphereGather refined(b.distributor, b.random, b.pool);
        // Up to six rays per root, so about five sixths of them can go into refinement.
        runGather(refined, spotField, 6 * b.distributor.cellCount);
        refinedError += error(refined);
    }
    EXPECT_LT(refinedError, 0.5 * plainError);
}

TEST(HemisphereGather, NestedGathersUseTheirOwnBuffers) {
    GatherFixture f(1, 50);
    {
        kx::HemisphereGather outer(f.distributor, f.random, f.pool);
        // Three rays reach only the first three cells, leaving the outer gather unfinished while
        // the inner one runs.
        runGather(outer, [](const V3&) { return V3(1, 1, 1); }, 3);
        {
            kx::HemisphereGather inner(f.distributor, f.random, f.pool);
            EXPECT_EQ(f.pool.getInUse(), 2u);
            runGather(inner, [](const V3&) { return V3(7, 7, 7); }, 100);
            EXPECT_EQ(inner.getCellColour(0).x, 7.0f);
        }
        EXPECT_EQ(f.pool.getInUse(), 1u);
        // Cell 0 still holds the outer value although the inner gather stored 7 in its own cell 0;
        // cell 5 was never reached and reads as black.
        EXPECT_EQ(outer.getCellColour(0).x, 1.0f);
        EXPECT_EQ(outer.getCellColour(5).x, 0.0f);
    }
    EXPECT_EQ(f.pool.getInUse(), 0u);
    // Released buffers stay in the pool for reuse, so the count remains at the largest number held
    // at once.
    EXPECT_EQ(f.pool.getBufferCount(), 2u);
}

// ---------------------------------------------------------------- results

// A gather whose roots hold given values, one ray each.
void fillRoots(kx::HemisphereGather& gather, const std::function<void(int32_t, V3&, float&, float&, uint8_t&)>& root) {
    // The limit matters as much as isFinished(): with contrasting values the gather would go on to
    // children, for which the callback's root index makes no sense.
    for (int32_t i = 0; i < gather.getCellCount() && !gather.isFinished(); ++i) {
        (void)gather.sampleCellDirection(false);
        // Whatever the callback leaves alone keeps these defaults: black, value 0, distance 1 and
        // no flags.
        V3 colour(0, 0, 0);
        float value = 0;
        float distance = 1;
        uint8_t flags = 0;
        root(gather.getCurrentCellIndex(), colour, value, distance, flags);
        gather.storeSample(colour, value, distance, flags);
    }
}

TEST(HemisphereGatherResults, OcclusionOfGatheredValues) {
    struct Case {
        float occludedShare;
        float scale;
        float exponent;
        bool weighted;
        float expected;
    };
    const Case cases[] = {{1.0f, 1, 1, false, 1.0f}, {0.5f, 1, 1, false, 0.5f}, {0.5f, 2, 1, false, 1.0f},
                          {0.5f, 1, 2, false, 0.375f}, {0.0f, 1, 1, true, 0.0f}};
    for (const Case& c : cases) {
        GatherFixture f(1, 100);
        kx::HemisphereGather gather(f.distributor, f.random, f.pool);
        // The cast rounds down, so the share actually occluded is recomputed below from the whole
        // number of cells.
        const auto occludedCells = static_cast<int32_t>(c.occludedShare * float(gather.getCellCount()));
        fillRoots(gather, [&](int32_t i, V3&, float& value, float&, uint8_t&) { value = i < occludedCells ? 1 : 0; });
        const float share = float(occludedCells) / float(gather.getCellCount());
        // Scaling is clamped at full occlusion: half the cells with scale 2 give exactly 1.
        const float x = std::min(1.0f, share * c.scale);
        // With exponent 2 the expected result is x * x * 1.5, so for x = 0.5 it is 0.25 * 1.5 =
        // 0.375. That literal singles out the case, which uses the recomputed share.
        EXPECT_NEAR(gather.occlusion(c.scale, c.exponent, c.weighted),
                    c.expected == 0.375f ? std::pow(x, 2.0f) * 1.5f : c.expected, 1e-5f)
            << c.occludedShare << " " << c.scale;
    }
    // Nothing gathered with weights over an empty cap: 0, not NaN.
    GatherFixture empty(1, 10);
    const kx::Distributor* point = kx::getDistributor(1, 0.0f, 10);
    // `empty` only lends its random generator and pool; the cells come from the cap with opening
    // angle 0.
    kx::HemisphereGather none(*point, empty.random, empty.pool);
    EXPECT_EQ(none.occlusion(1, 1, true), 0.0f);
}

TEST(HemisphereGatherResults, DistancesAndFlags) {
    GatherFixture f(0, 50);
    kx::HemisphereGather gather(f.distributor, f.random, f.pool);
    // Cell 4 is the nearest and cell 7 the only one flagged, so a result shows whether the flag
    // filter was applied.
    fillRoots(gather, [](int32_t i, V3&, float&, float& distance, uint8_t& flags) {
        distance = i == 4 ? 0.5f : 2.0f;
        flags = i == 7 ? 2 : 0;
    });
    EXPECT_EQ(gather.minDistance(2), 2.0f); // only cell 7 carries flag 2
    // The callback never sets flag 1, yet cell 4 is found by it: storing a sample sets that flag
    // by itself.
    EXPECT_EQ(gather.minDistance(1), 0.5f);
    // With no cell carrying the flag, the result is the largest float rather than 0.
    EXPECT_EQ(gather.minDistance(4), FLT_MAX);
    const float C = float(gather.getCellCount());
    // The number of cells divided by the sum of inverse distances: cell 4 adds 1 / 0.5 = 2 and the
    // others 1 / 2 = 0.5 each. With 60 cells that would be 60 / 31.5, about 1.9.
    EXPECT_NEAR(gather.harmonicMeanDistance(), C / (2.0f + (C - 1) * 0.5f), 1e-4f);
}

TEST(HemisphereGatherResults, GradientsVanishForUniformLightAndStayBounded) {
    GatherFixture f(0, 150);
    kx::HemisphereGather uniform(f.distributor, f.random, f.pool);
    fillRoots(uniform, [](int32_t, V3& c, float&, float& d, uint8_t&) {
        c = V3(1, 1, 1);
        d = 3;
    });
    V3 t;
    V3 r;
    // The first argument limits the gradients' length, as the calls on `lit` below show.
    uniform.irradianceGradients(kPi, t, r);
    EXPECT_NEAR(t.length(), 0.0f, 1e-4f);
    EXPECT_NEAR(r.length(), 0.0f, 1e-4f);

    GatherFixture g(0, 150);
    kx::HemisphereGather lit(g.distributor, g.random, g.pool);
    const int32_t N = g.distributor.phiCount;
    // Light on the +x side only, bright enough for an unbounded rotation.
    fillRoots(lit, [&](int32_t i, V3& c, float&, float& d, uint8_t&) {
        // The azimuth at the middle of the cell's column; i % N is the column because cells are
        // numbered row by row.
        const float phi = (float(i % N) + 0.5f) / float(N) * 2 * kPi;
        c = std::cos(phi) > 0 ? V3(50, 50, 50) : V3(0, 0, 0);
        d = 1;
    });
    // Setting the frame after filling is fine: the samples are stored per cell, and the frame is
    // needed only when the gradients are turned into world space. The normal is x here, so both
    // gradients must lie in the yz plane.
    lit.tangent = V3(0, 1, 0);
    lit.bitangent = V3(0, 0, 1);
    lit.normal = V3(1, 0, 0);
    lit.irradianceGradients(1.0f, t, r);
    // The strong one-sided light would give a longer vector, so the length equals the limit of 1.
    EXPECT_NEAR(r.length(), 1.0f, 1e-5f);
    EXPECT_NEAR(r.x, 0.0f, 1e-5f) << "no component along the normal";
    EXPECT_GT(t.length(), 0.0f);
    EXPECT_NEAR(t.x, 0.0f, 1e-5f);
    // A limit of 0 must give zero vectors, without a division by zero spoiling them.
    lit.irradianceGradients(0.0f, t, r);
    EXPECT_EQ(t.length(), 0.0f);
    EXPECT_EQ(r.length(), 0.0f);
}

TEST(HemisphereGatherResults, SamplesByDirectionAverageIntoTheirCell) {
    GatherFixture f(1, 100);
    kx::HemisphereGather gather(f.distributor, f.random, f.pool);
    // Taken from the cell table, so the lookup by direction must lead back to cell 9.
    const V3 d = f.distributor.cells[9].direction;
    gather.addSampleByDirection(d, V3(1, 2, 3), 1.0f, 4.0f, 4);
    gather.addSampleByDirection(d, V3(3, 4, 5), 0.0f, 2.0f, 0);
    const kx::GatherNode& n = gather.getNode(9);
    // Colour, value and distance are averaged over the two samples: red (1 + 3) / 2 = 2, value (1
    // + 0) / 2 = 0.5, distance (4 + 2) / 2 = 3.
    EXPECT_EQ(n.sampleCount, 2);
    EXPECT_FLOAT_EQ(n.colour[0], 2.0f);
    EXPECT_FLOAT_EQ(n.colour[2], 4.0f);
    EXPECT_FLOAT_EQ(n.value, 0.5f);
    EXPECT_FLOAT_EQ(n.distance, 3.0f);
    // Flags are combined rather than averaged, so the 4 of the first sample survives the second,
    // and flag 1 is added for a sampled cell.
    EXPECT_EQ(n.flags, 1 | 4);
    EXPECT_FLOAT_EQ(gather.getCellValues()[9].g, 3.0f);
}

TEST(HemisphereGatherResults, ProjectionOfAConstantOnTheFirstBasisRow) {
    GatherFixture f(1, 60);
    kx::HemisphereGather gather(f.distributor, f.random, f.pool);
    fillRoots(gather, [](int32_t, V3& c, float&, float&, uint8_t&) { c = V3(1, 2, 3); });
    const auto cells = static_cast<uint32_t>(gather.getCellCount());
    kx::FloatMatrix basis = kx::FloatMatrix::FloatMatrixWithSize(1, cells);
    // Weights of 1 / cells turn the sum over the cells into a mean, so a constant colour must come
    // back unchanged. The projection therefore adds no weight of its own.
    for (uint32_t i = 0; i < cells; ++i) basis.at(0, i) = 1.0f / float(cells);
    std::vector<float> red;
    std::vector<float> green;
    std::vector<float> blue;
    gather.projectSH(basis, red, green, blue);
    // One coefficient per basis row.
    ASSERT_EQ(red.size(), 1u);
    EXPECT_NEAR(red[0], 1.0f, 1e-5f);
    EXPECT_NEAR(green[0], 2.0f, 1e-5f);
    EXPECT_NEAR(blue[0], 3.0f, 1e-5f);
}

TEST(HemisphereGatherResults, TranslationalSHGradientsIgnoreTheLowerHalfAndKeepThePool) {
    const kx::Distributor* sphere = kx::getDistributor(1, 6.2831855f, 120);
    kx::MersenneTwister random;
    GatherCellPool pool;
    kx::HemisphereGather gather(*sphere, random, pool);
    const int32_t N = sphere->phiCount;
    // Uniform above, wildly varying below the base plane.
    fillRoots(gather, [&](int32_t i, V3& c, float&, float& d, uint8_t&) {
        // Cells whose direction points below the base plane get values varying with their index;
        // if any of them entered the sum, the gradients would no longer vanish.
        const bool below = sphere->cells[static_cast<size_t>(i)].direction.z < 0;
        c = below ? V3(float(i % 7), 0, float(i % 3)) : V3(2, 2, 2);
        d = 1;
    });
    const auto cells = static_cast<uint32_t>(gather.getCellCount());
    kx::FloatMatrix basis = kx::FloatMatrix::FloatMatrixWithSize(1, cells);
    for (uint32_t i = 0; i < cells; ++i) basis.at(0, i) = 1.0f;
    std::vector<float> gx;
    std::vector<float> gy;
    gather.translationalGradientsSH(basis, gx, gy);
    ASSERT_EQ(gx.size(), 1u);
    EXPECT_NEAR(gx[0], 0.0f, 1e-5f);
    EXPECT_NEAR(gy[0], 0.0f, 1e-5f);
    // Only the gather's own buffer is still held, so any scratch buffer taken for the gradients
    // has been given back.
    EXPECT_EQ(pool.getInUse(), 1u);

    // A step around the azimuth in the upper half shows.
    kx::HemisphereGather step(*sphere, random, pool);
    fillRoots(step, [&](int32_t i, V3& c, float&, float& d, uint8_t&) {
        // Half the turn is 1 and the other half 3, which leaves two steps in azimuth for the
        // gradient to pick up.
        c = (i % N) < N / 2 ? V3(1, 1, 1) : V3(3, 3, 3);
        d = 1;
    });
    step.translationalGradientsSH(basis, gx, gy);
    // The two axes are added as absolute values, so the test does not depend on which way the step
    // faces.
    EXPECT_GT(std::fabs(gx[0]) + std::fabs(gy[0]), 1e-3f);
    EXPECT_EQ(pool.getInUse(), 2u);
}

// ---------------------------------------------------------------- services

TEST(GatherServices, MakesGathersOverTheSharedCellsAndRefusesUnknownKinds) {
    const kx::GatherServices services;
    kx::MersenneTwister random;
    GatherCellPool pool;
    {
        const auto gather = services.createGather(1, kPi, 64, random, pool);
        ASSERT_NE(gather, nullptr);
        // The requested resolution of 64 becomes a grid of 80 cells, and the gather wants at least
        // one ray for each.
        EXPECT_EQ(gather->getCellValues().size(), 80u);
        EXPECT_EQ(gather->getMinimumSamples(), 80);
        EXPECT_EQ(pool.getInUse(), 1u);
        // The pole is the last vector, here x, so directions over the hemisphere must come back
        // with a positive x.
        gather->setFrame(V3(0, 1, 0), V3(0, 0, 1), V3(1, 0, 0));
        const V3 d = gather->nextDirection();
        EXPECT_GT(d.x, 0.0f) << "around the frame's pole";
        EXPECT_NEAR(d.length(), 1.0f, 1e-5f);
        EXPECT_EQ(gather->beginSphere(100), 114u); // 6 rows of 19
        V3 dir;
        V3 dx;
        V3 dy;
        // 113 is the last valid index of the 114 samples, in the bottom row, so it points
        // downwards.
        gather->sphereSample(113, dir, dx, dy);
        EXPECT_LT(dir.z, 0.0f);
    }
    EXPECT_EQ(pool.getInUse(), 0u);
    // Kind 5 must be refused with a null result and a message; the output is captured so that the
    // message can be checked.
    const std::string printed =
        captureOutput([&] { EXPECT_EQ(services.createGather(5, kPi, 64, random, pool), nullptr); });
    EXPECT_NE(printed.find("Distributor type not found"), std::string::npos);
}

} // namespace

namespace {

class ShaderContextGather : public gitest::GIFixture {};

// The shader context drives the engine's gather: in an empty scene every
// occlusion ray escapes, so the gather stops after one ray per cell with
// every cell unoccluded and marked as having met nothing.
TEST_F(ShaderContextGather, OcclusionInAnEmptySceneFillsEveryCell) {
    (void)makeHandler();
    // The ray comes straight down onto the surface's upper side. Both can be set after
    // makeHandler() because the context holds the addresses of `hit` and `ray`.
    hit.normal = V3(0, 0, 1);
    ray.direction = V3(0, 0, -1);
    const kx::GatherServices services;
    kx::MersenneTwister random;
    GatherCellPool pool;
    auto gather = services.createGather(0, kPi, 100, random, pool);
    ASSERT_NE(gather, nullptr);
    kx::GatherParameters parameters;
    parameters.sampleType = kx::GatherParameters::kOcclusion;
    // A generous limit, so that the gather ends by finishing and not by running out of rays.
    parameters.sampleCount = 1000;
    context->gather(*gather, parameters, nullptr);
    EXPECT_TRUE(gather->isFinished());
    // The cast relies on createGather() building a HemisphereGather for this kind; the interface
    // does not offer the result methods used below.
    auto& real = static_cast<kx::HemisphereGather&>(*gather);
    EXPECT_EQ(real.getSamplesStored(), real.getCellCount());
    EXPECT_EQ(real.occlusion(1, 1, false), 0.0f);
    // Flag 2 is carried by cells whose ray met nothing, and their distance is the longest one
    // allowed.
    EXPECT_EQ(real.minDistance(2), parameters.maxDistance);
    // An open cell is stored as white while its occlusion value is 0, so the two readings run in
    // opposite directions.
    for (const kx::_RGB<float>& c : gather->getCellValues()) EXPECT_EQ(c.r, 1.0f);
}

} // namespace
