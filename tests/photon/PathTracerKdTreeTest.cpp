// The path-tracer cache's kd-tree: range and nearest queries against brute
// force over clouds of several shapes, the leaf rules of the build, and node
// lists written and read back or refused when damaged.
#include "photon/PathTracerKdTree.h"
#include "photon/PathTracerPointCloud.h"
#include "photon/PhotonFiles.h"

#include "core/MersenneTwister.h"
#include "core/RWLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

using V3 = kx::Vec3<float>;

// A cloud of path-tracer samples; sample i holds numSamples i + 1.
struct Cloud {
    // The bounds reach 10 each way, while fill draws positions around the origin that are about 4
    // across at most in each direction.
    Cloud() : cloud(BBox(V3(-10, -10, -10), V3(10, 10, 10)), kx::KXRWLock::create(false)) {}
    void add(const V3& p, const V3& n = V3(0, 0, 1)) {
        kx::PathTracerSample* s = cloud.newSample();
        ASSERT_NE(s, nullptr);
        s->position = p;
        s->normal = n;
        s->irradiance = V3(1, 2, 3);
        // The number is read before the insert below, so the first sample gets 1 and the point's
        // index plus one identifies it. The tests tell points apart by this number and use -1 for
        // "none found"; inserting first would shift each number by one and break the expected
        // number in the split-plane test.
        s->numSamples = static_cast<int32_t>(cloud.getSamples().size()) + 1;
        cloud.insert(s);
    }
    [[nodiscard]] const std::vector<kx::PointSample*>& samples() const { return cloud.getSamples(); }
    kx::PathTracerPointCloud cloud;
};

enum class Shape { Random, Clustered, OnePlace, Line };

// The fixed seed makes each shape and count give the same cloud on every run. Three draws are made
// per point even where a shape ignores some of them.
void fill(Cloud& c, Shape shape, int n) {
    kx::MersenneTwister random(7u);
    for (int i = 0; i < n; ++i) {
        const float a = random.nextFloat() * 8.0f - 4.0f;
        const float b = random.nextFloat() * 8.0f - 4.0f;
        const float d = random.nextFloat() * 8.0f - 4.0f;
        switch (shape) {
        // Odd indices face +z and even ones face -z, so the nearest query has to reject about half
        // of the points. A cloud of one point holds only index 0, which faces down, so its nearest
        // search must find nothing.
        case Shape::Random: c.add(V3(a, b, d), V3(0, 0, i % 2 ? 1.0f : -1.0f)); break;
        // Every third point keeps its full x spread and the others shrink to a twentieth of it. In
        // y every fourth point sits near -2 and the rest near 2, and z is almost flat, which gives
        // dense clumps with stragglers.
        case Shape::Clustered: c.add(V3(i % 3 ? a * 0.05f : a, b * 0.05f + (i % 4 ? 2.0f : -2.0f), d * 0.01f)); break;
        case Shape::OnePlace: c.add(V3(1, 1, 1)); break;
        case Shape::Line: c.add(V3(a, 0.5f, 0.5f)); break;
        }
    }
}

// Records every visited point (by its sample count, unique per point).
struct CollectGather {
    // A multiset keeps repeats, so a point reported twice makes this larger than the set built
    // from it.
    std::multiset<int32_t> visited;
    void visit(const kx::PathTracerPointGeometry&, const kx::PathTracerPointValue& v) { visited.insert(v.numSamples); }
};

// Accepts points facing +z only.
struct UpwardNearest {
    float best = 3.4028235e38f;
    int32_t found = -1;
    [[nodiscard]] bool accept(const kx::PathTracerPointGeometry& g) const { return g.normal.z > 0.0f; }
    // Stores without comparing distances, so the result is the nearest point only if the tree
    // offers a point solely when it beats the current limit.
    void take(const kx::PathTracerPointValue& v, float d2) {
        best = d2;
        found = v.numSamples;
    }
};

struct QueryCase {
    Shape shape;
    int count;
};

class KdTreeQueries : public testing::TestWithParam<QueryCase> {};

// Each cloud gets 60 random queries. One plain loop over the samples computes both answers, the
// points within r and the closest one facing +z, and the tree's results are held against them.
TEST_P(KdTreeQueries, RangeAndNearestAgreeWithBruteForce) {
    Cloud c;
    fill(c, GetParam().shape, GetParam().count);
    kx::PathTracerKdTree tree;
    tree.build(c.samples());
    ASSERT_EQ(tree.getPointGeometry().size(), c.samples().size());

    // The point order is a permutation of the cloud.
    std::vector<uint64_t> order = tree.getPointOrder();
    // Once sorted, a permutation of 0 to n-1 has each value equal to its index; a lost or repeated
    // point shifts some entry away from it.
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);

    kx::MersenneTwister random(99u);
    for (int query = 0; query < 60; ++query) {
        const V3 q(random.nextFloat() * 10.0f - 5.0f, random.nextFloat() * 10.0f - 5.0f,
                   random.nextFloat() * 10.0f - 5.0f);
        // With draws from 0 to 1 the radius runs from 0.2 to 3.2, and query points may fall
        // outside the cloud, so both nearly empty and crowded searches occur.
        const float r = 0.2f + random.nextFloat() * 3.0f;
        CollectGather range;
        tree.rangeQuery(q, r, range);
        std::set<int32_t> unique(range.visited.begin(), range.visited.end());
        EXPECT_EQ(unique.size(), range.visited.size()) << "a point visited twice";
        float bestD2 = r * r;
        int32_t bestId = -1;
        for (const kx::PointSample* s : c.samples()) {
            const auto& p = static_cast<const kx::PathTracerSample&>(*s);
            const float d2 = (p.position - q).lengthSquared();
            // The range test includes a distance of exactly r, whereas the nearest test below is
            // strict because its limit starts at r squared.
            if (d2 <= r * r) {
                EXPECT_EQ(unique.count(p.numSamples), 1u) << "query " << query << " missed a point";
            }
            if (p.normal.z > 0.0f && d2 < bestD2) {
                bestD2 = d2;
                bestId = p.numSamples;
            }
        }
        UpwardNearest nearest;
        // Starts from the same limit as the brute-force search, so when no upward point is closer
        // than r both sides stay at -1.
        nearest.best = r * r;
        float r2 = r * r;
        tree.nearestQuery(q, r2, nearest);
        if (bestId < 0) {
            EXPECT_EQ(nearest.found, -1);
        } else {
            // Ties may pick either point at the same distance.
            EXPECT_FLOAT_EQ(nearest.best, bestD2) << "query " << query;
        }
    }
}

// The sizes 27 and 28 lie on either side of the leaf limit, and the 90 coinciding points exceed it
// with nothing to split.
INSTANTIATE_TEST_SUITE_P(Clouds, KdTreeQueries,
                         testing::Values(QueryCase{Shape::Random, 1}, QueryCase{Shape::Random, 27},
                                         QueryCase{Shape::Random, 28}, QueryCase{Shape::Random, 700},
                                         QueryCase{Shape::Clustered, 600}, QueryCase{Shape::OnePlace, 90},
                                         QueryCase{Shape::Line, 200}));

TEST(PathTracerKdTree, LeafRules) {
    struct Case {
        Shape shape;
        int count;
        bool singleLeaf;
    };
    // The flag for the empty cloud has no effect, as that case is finished before the flag is
    // read. The 300 coinciding points stay in one leaf although they are far over the limit, since
    // no plane separates them.
    for (const Case& c : {Case{Shape::Random, 0, false}, Case{Shape::Random, 27, true}, Case{Shape::OnePlace, 300, true},
                          Case{Shape::Random, 400, false}}) {
        Cloud cloud;
        fill(cloud, c.shape, c.count);
        kx::PathTracerKdTree tree;
        tree.build(cloud.samples());
        if (c.count == 0) {
            EXPECT_TRUE(tree.getNodes().empty());
            CollectGather nothing;
            // The radius would take in the whole cloud, so the query must cope with a tree that
            // has no root node.
            tree.rangeQuery(V3(0, 0, 0), 100.0f, nothing);
            EXPECT_TRUE(nothing.visited.empty());
            continue;
        }
        if (c.singleLeaf) {
            ASSERT_EQ(tree.getNodes().size(), 1u);
            EXPECT_EQ(tree.getNodes()[0].word, kx::PathTracerKdNode::kLeafWord);
            EXPECT_EQ(tree.getNodes()[0].count, c.count);
            continue;
        }
        // Leaves hold fewer than 28 points or stop because no split pays,
        // and together cover every point once, in order.
        int32_t next = 0;
        // Walks the nodes in array order, where leaf ranges must follow each other without gaps.
        // If the first leaf holds 20 points, the next leaf has to begin at 20, and after the last
        // one the sum must be 400.
        for (const kx::PathTracerKdNode& node : tree.getNodes()) {
            if (!node.isLeaf()) {
                EXPECT_EQ(node.count, 0);
                continue;
            }
            EXPECT_EQ(node.first, next);
            next += node.count;
        }
        EXPECT_EQ(next, c.count);
        EXPECT_GT(tree.getMaxDepth(), 0);
    }
}

TEST(PathTracerKdTree, PointOnSplitPlaneAtRadiusIsVisited) {
    Cloud c;
    // Thin across y and z, so the root splits x at one of the points.
    for (int i = 0; i < 40; ++i)
        c.add(V3(static_cast<float>(i), 0.01f * static_cast<float>(i % 3), 0.01f * static_cast<float>(i % 5)));
    kx::PathTracerKdTree tree;
    tree.build(c.samples());
    // The rest of the test reads the root's axis and split value, which mean something only for an
    // inner node.
    ASSERT_FALSE(tree.getNodes()[0].isLeaf());
    ASSERT_EQ(tree.getNodes()[0].axis(), 0u);
    const float split = tree.getNodes()[0].split;
    // The point at the split lies exactly r away from a query on the left.
    CollectGather gather;
    // The plane is exactly as far from the query as the radius, 2. A traversal that skipped the
    // far side on equality could lose the point.
    tree.rangeQuery(V3(split - 2.0f, 0, 0), 2.0f, gather);
    // Point i sits at x = i and carries number i + 1, so a split at 20 means number 21.
    const int32_t onPlane = static_cast<int32_t>(split) + 1;
    EXPECT_EQ(gather.visited.count(onPlane), 1u);
}

kx::ByteWriter written(const kx::PathTracerKdTree& tree) {
    kx::ByteWriter out;
    tree.write(out);
    return out;
}

TEST(PathTracerKdTree, NodesReadBackUnchanged) {
    Cloud c;
    fill(c, Shape::Random, 300);
    kx::PathTracerKdTree tree;
    tree.build(c.samples());
    const kx::ByteWriter out = written(tree);
    // A four-byte count comes first, then 16 bytes per node: three nodes would take 52 bytes.
    ASSERT_EQ(out.out.size(), 4 + 16 * tree.getNodes().size());
    kx::PathTracerKdTree read;
    kx::BoundedReader in(out.out.data(), out.out.size());
    // The point count is passed in because the bytes hold nodes alone; the reader needs it to
    // judge leaf ranges. For the same reason the point order is empty after reading.
    ASSERT_TRUE(read.read(in, c.samples().size()));
    ASSERT_EQ(read.getNodes().size(), tree.getNodes().size());
    for (size_t i = 0; i < tree.getNodes().size(); ++i) {
        EXPECT_EQ(read.getNodes()[i].word, tree.getNodes()[i].word);
        EXPECT_EQ(read.getNodes()[i].first, tree.getNodes()[i].first);
        EXPECT_EQ(read.getNodes()[i].count, tree.getNodes()[i].count);
        EXPECT_EQ(read.getNodes()[i].split, tree.getNodes()[i].split);
    }
    EXPECT_TRUE(read.getPointOrder().empty());
}

// Each case overwrites one four-byte value in a good list. Within a node's 16 bytes the word comes
// first, then the first point at 4 and the count at 8, which the offsets in the table rely on.
TEST(PathTracerKdTree, DamagedNodeListsAreRefused) {
    Cloud c;
    fill(c, Shape::Random, 300);
    kx::PathTracerKdTree tree;
    tree.build(c.samples());
    const std::vector<uint8_t> good = written(tree).out;
    ASSERT_FALSE(tree.getNodes()[0].isLeaf());
    size_t leaf = 0;
    while (!tree.getNodes()[leaf].isLeaf()) ++leaf;
    // The low three bits of the word are kept and the child index above them is replaced. With 31
    // nodes the first child case writes 31 shifted left by 3, or 248, one past the last valid
    // index of 30.
    const uint32_t rootWord = tree.getNodes()[0].word;

    struct Damage {
        const char* what;
        size_t offset; // into the written bytes
        uint32_t value;
        // The truncated case writes the correct count back, so the three lost bytes are its only
        // damage.
        size_t keep; // bytes kept; 0 keeps all
    };
    const Damage damages[] = {
        {"count beyond the bytes", 0, 1000000, 0},
        {"negative count", 0, 0xFFFFFFFFu, 0},
        {"right child past the nodes", 4, (rootWord & 7u) | (static_cast<uint32_t>(tree.getNodes().size()) << 3), 0},
        {"right child pointing back", 4, (rootWord & 7u) | (0u << 3), 0},
        {"leaf range past the points", 4 + 16 * leaf + 8, 301, 0},
        {"negative first", 4 + 16 * leaf + 4, 0xFFFFFFF0u, 0},
        {"truncated node", 0, static_cast<uint32_t>(tree.getNodes().size()), good.size() - 3},
    };
    for (const Damage& d : damages) {
        // A fresh copy per case keeps one damage from hiding behind another.
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + d.offset, &d.value, 4);
        if (d.keep) bytes.resize(d.keep);
        kx::PathTracerKdTree read;
        kx::BoundedReader in(bytes.data(), bytes.size());
        EXPECT_FALSE(read.read(in, c.samples().size())) << d.what;
        // A refusal must also leave no nodes behind, even when the bad value comes after nodes
        // that were readable.
        EXPECT_TRUE(read.getNodes().empty()) << d.what;
    }
}

} // namespace
