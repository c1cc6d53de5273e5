/*
 * Checks the search structure that finds the triangle under a UV point. Atlas builds small shapes
 * from lists of UV corners, places them as instances and hands them to kx::UVLookup, whose
 * findTriangle() results are compared with what the geometry demands. The cases cover the
 * geometric predicates, holes in a subdivided tree, the choice between windings, footprint hits
 * and the cache, range warnings and builds on several threads. Most builds run inside captured(),
 * which keeps log text out of the test output or returns it for checking.
 */
#include "raytrace/UVLookup.h"

#include "core/Log.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/UVTransform.h"
#include "scene/VertexList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using V2 = kx::Vec2<float>;

// Shapes whose positions equal their UVs (z = 0), one triangle per three
// UV corners, each instance with the identity (or a given) UV transform.
struct Atlas {
    // Every three entries of uvs form one triangle with its own three vertices, so the size must
    // be a multiple of 3. Nothing is shared between triangles, and each gets a null material.
    const kx::Instance& add(const std::string& shapeName, const std::vector<V2>& uvs,
                            const std::string& instanceName = "inst") {
        auto list = std::make_unique<kx::VertexList>(static_cast<uint32_t>(uvs.size()), 1);
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i < uvs.size(); ++i) {
            list->setVertex(i, kx::Vec3<float>(uvs[i].x, uvs[i].y, 0), kx::Vec3<float>(0, 0, 1));
            list->setUVTangent(i, 0, uvs[i], kx::Vec3<float>(1, 0, 0), kx::Vec3<float>(0, 1, 0));
            indices.push_back(i);
        }
        std::vector<kx::MaterialInterface*> materials(uvs.size() / 3, nullptr);
        shapes.push_back(kx::Shape::createTriangles(shapeName, std::move(list), indices, materials));
        return place(*shapes.back(), instanceName);
    }
    // A null transform is replaced by the address of identity, so passing null does not give an
    // instance without a transform. Since inputs may point at that member, an Atlas must not be
    // copied or moved once something has been placed.
    const kx::Instance& place(kx::Shape& shape, const std::string& instanceName,
                              const kx::UVTransform* transform = nullptr) {
        instances.push_back(
            std::make_unique<kx::Instance>(instanceName, kx::Mtx4<float>(), &shape, nullptr, kx::RenderStats()));
        inputs.push_back(kx::UVLookupInstance{instances.back().get(), 0, 0, transform ? transform : &identity});
        return *instances.back();
    }
    // Passes the same box as the range and as the search region. The entries found refer to the
    // atlas's instances and triangles, so the atlas has to outlive their use.
    std::unique_ptr<kx::UVLookup> build(int winding = 0, kx::Vec4 range = {0, 0, 1, 1}, uint32_t threads = 1) const {
        return std::make_unique<kx::UVLookup>(inputs, winding, range, range, threads);
    }

    kx::UVTransform identity;
    // Held by pointer so that growing the vectors does not move the objects: references returned
    // by add() and addresses stored in inputs stay valid. Shapes come before instances, so the
    // instances, which refer to them, are destroyed first.
    std::vector<std::unique_ptr<kx::Shape>> shapes;
    std::vector<std::unique_ptr<kx::Instance>> instances;
    std::vector<kx::UVLookupInstance> inputs;
};

// GoogleTest allows one stdout capture at a time, so body must not call captured() itself.
std::string captured(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// A grid of n x n cells over [0.1, 0.9]^2, two triangles per cell: many
// references, so the tree must subdivide.
std::vector<V2> grid(int n) {
    // Yields 2 * n * n triangles, all counter-clockwise: grid(10) has 200. The two triangles of a
    // cell share its diagonal, so together they leave no gap.
    std::vector<V2> uvs;
    const float step = 0.8f / static_cast<float>(n);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const V2 p(0.1f + step * static_cast<float>(i), 0.1f + step * static_cast<float>(j));
            const V2 px = p + V2(step, 0), py = p + V2(0, step), pxy = p + V2(step, step);
            uvs.insert(uvs.end(), {p, px, pxy, p, pxy, py});
        }
    }
    return uvs;
}

TEST(UVLookup, PredicatesCountEdgesAsInsideAndDegenerateAsEmpty) {
    const V2 a(0, 0), b(1, 0), c(0, 1);
    struct Case {
        V2 p;
        bool inside;
    };
    // (0.5, 0.5) lies on the long edge and (0, 0) on a corner; both count as inside.
    const Case cases[] = {{V2(0.25f, 0.25f), true}, {V2(0.5f, 0.5f), true}, {V2(0, 0), true},
                          {V2(0.6f, 0.6f), false},  {V2(-0.01f, 0.5f), false}};
    for (const Case& k : cases) EXPECT_EQ(kx::pointInUVTriangle(k.p, a, b, c), k.inside) << k.p.x << "," << k.p.y;
    // The three corners lie on one line. The point is on that line too, yet a triangle without
    // area contains nothing.
    EXPECT_FALSE(kx::pointInUVTriangle(V2(0.5f, 0), a, b, V2(2, 0)));

    // A box inside the triangle is no overlap by edges, but is inside.
    EXPECT_FALSE(kx::uvTriangleOverlapsBox(V2(0.1f, 0.1f), V2(0.2f, 0.2f), a, V2(4, 0), V2(0, 4)));
    // Together the two checks show why one predicate is not enough: a cell wholly covered by a
    // triangle crosses none of its edges and has to be recognised separately.
    EXPECT_TRUE(kx::uvBoxInsideTriangle(V2(0.1f, 0.1f), V2(0.2f, 0.2f), a, V2(4, 0), V2(0, 4)));
    // A corner on the box's upper edge is outside the half-open box, but its
    // edges still cross the box.
    EXPECT_TRUE(kx::uvTriangleOverlapsBox(V2(0, 0), V2(1, 1), V2(0.5f, 1), V2(0.6f, 2), V2(0.4f, 2)));
    EXPECT_FALSE(kx::uvTriangleOverlapsBox(V2(0, 0), V2(1, 1), V2(2, 2), V2(3, 2), V2(2, 3)));
    EXPECT_FALSE(kx::segmentsIntersect2D(V2(0, 0), V2(1, 0), V2(0, 1), V2(1, 1)));
    EXPECT_TRUE(kx::segmentsIntersect2D(V2(0, 0), V2(1, 1), V2(0, 1), V2(1, 0)));
}

TEST(UVLookup, EveryPointOfASubdividedMeshIsFound) {
    Atlas atlas;
    atlas.add("grid", grid(20));
    std::unique_ptr<kx::UVLookup> lookup;
    (void)captured([&] { lookup = atlas.build(); });
    EXPECT_GT(lookup->getTree().getDepth(), 0);
    // One cache serves the whole scan, so lookups that start from the previous hit are exercised
    // as well as fresh ones.
    kx::UVLookupCache cache;
    int missing = 0;
    int wrong = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Sampling at cell centres keeps the points off the mesh border: 5.5 / 64 = 0.086 is
            // outside and 6.5 / 64 = 0.102 inside, so rounding near 0.1 cannot change the expected
            // answer.
            const V2 p((static_cast<float>(x) + 0.5f) / 64.0f, (static_cast<float>(y) + 0.5f) / 64.0f);
            const bool inside = p.x >= 0.1f && p.x <= 0.9f && p.y >= 0.1f && p.y <= 0.9f;
            kx::UVTriangleEntry e;
            const bool found = lookup->findTriangle(p, e, cache);
            if (inside && !found) ++missing;
            // Counts holes and hits outside the mesh, so a hole raises both counters; missing
            // tells the two apart. The next check adds hits whose triangle does not contain the
            // point.
            if (found != inside) ++wrong;
            if (found && !kx::pointInUVTriangle(p, e.getUV(0), e.getUV(1), e.getUV(2))) ++wrong;
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(wrong, 0);
}

// A large triangle of the other winding covers cells that keep subdividing
// because of many small preferred-winding triangles: it must still be found
// wherever no preferred triangle is.
TEST(UVLookup, CoveringTriangleOfTheOtherWindingLeavesNoHoles) {
    Atlas atlas;
    std::vector<V2> uvs;
    // Preferred winding 1 (counter-clockwise): small triangles in one corner.
    for (int i = 0; i < 120; ++i) {
        const float x = 0.01f + 0.002f * static_cast<float>(i);
        uvs.emplace_back(x, 0.01f);
        uvs.emplace_back(x + 0.002f, 0.01f);
        uvs.emplace_back(x, 0.03f);
    }
    // A clockwise triangle over the whole range, listed first among the
    // others so a cut-off list would lose the ones after it.
    uvs.emplace_back(-1.0f, -1.0f);
    // The long edge of this triangle runs along u + v = 2, so it covers the whole unit square.
    uvs.emplace_back(-1.0f, 3.0f);
    uvs.emplace_back(3.0f, -1.0f);
    for (int i = 0; i < 40; ++i) {
        const float x = 0.5f + 0.01f * static_cast<float>(i);
        uvs.emplace_back(x, 0.9f);
        uvs.emplace_back(x, 0.95f);
        uvs.emplace_back(x + 0.01f, 0.9f);
    }
    atlas.add("mix", uvs);
    std::unique_ptr<kx::UVLookup> lookup;
    (void)captured([&] { lookup = atlas.build(1); });
    kx::UVLookupCache cache;
    // Four of these points lie under the large triangle alone. (0.1, 0.02) is the exception, in
    // the strip of small triangles. (0.99, 0.99) adds up to 1.98, just inside the long edge.
    for (const V2 p : {V2(0.9f, 0.1f), V2(0.02f, 0.5f), V2(0.5f, 0.5f), V2(0.1f, 0.02f), V2(0.99f, 0.99f)}) {
        kx::UVTriangleEntry e;
        EXPECT_TRUE(lookup->findTriangle(p, e, cache)) << p.x << "," << p.y;
    }
}

TEST(UVLookup, PreferredWindingWinsWhereShellsOverlap) {
    // Winding 1 prefers counter-clockwise and 0 clockwise. The insertion order is the same in both
    // rounds, so a lookup that simply returned the first or last triangle would fail one of them.
    for (int winding : {0, 1}) {
        Atlas atlas;
        // Counter-clockwise first, then the same area clockwise.
        const kx::Instance& ccw = atlas.add("ccw", {V2(0.1f, 0.1f), V2(0.9f, 0.1f), V2(0.1f, 0.9f)}, "a");
        const kx::Instance& cw = atlas.add("cw", {V2(0.1f, 0.1f), V2(0.1f, 0.9f), V2(0.9f, 0.1f)}, "b");
        std::unique_ptr<kx::UVLookup> lookup;
        (void)captured([&] { lookup = atlas.build(winding); });
        kx::UVLookupCache cache;
        kx::UVTriangleEntry e;
        ASSERT_TRUE(lookup->findTriangle(V2(0.3f, 0.3f), e, cache));
        EXPECT_EQ(e.instance, winding == 1 ? &ccw : &cw);
    }
}

TEST(UVLookup, FootprintHitsAreNearMissesAndBypassTheCache) {
    Atlas atlas;
    atlas.add("tri", {V2(0.2f, 0.2f), V2(0.6f, 0.2f), V2(0.2f, 0.6f)});
    std::unique_ptr<kx::UVLookup> lookup;
    (void)captured([&] { lookup = atlas.build(); });
    kx::UVLookupCache cache;
    kx::UVTriangleEntry e;
    // A marker value that shows whether a miss writes to the entry.
    e.bakeUVSet = 7;
    // Outside every triangle, no footprint: untouched result.
    EXPECT_FALSE(lookup->findTriangle(V2(0.8f, 0.8f), e, cache));
    EXPECT_EQ(e.bakeUVSet, 7);
    // This footprint straddles the triangle's left edge at u = 0.2. The point (0.18, 0.32) lies
    // 0.02 outside, so the footprint alone makes the hit.
    const V2 lo(0.15f, 0.3f), hi(0.21f, 0.35f);
    ASSERT_TRUE(lookup->findTriangle(V2(0.18f, 0.32f), e, cache, &lo, &hi));
    EXPECT_EQ(e.nearMiss, 1);
    EXPECT_FALSE(cache.valid);
    // An exact hit wins over the footprint, resets nearMiss from the previous result and fills the
    // cache, which the near miss had left invalid.
    ASSERT_TRUE(lookup->findTriangle(V2(0.3f, 0.3f), e, cache, &lo, &hi));
    EXPECT_EQ(e.nearMiss, 0);
    EXPECT_TRUE(cache.valid);
    ASSERT_TRUE(lookup->findTriangle(V2(0.31f, 0.3f), e, cache));
    EXPECT_EQ(e.nearMiss, 0);
}

TEST(UVLookup, ClassifiesTrianglesAgainstRangeAndRegion) {
    Atlas atlas;
    atlas.add("t", {V2(0, 0), V2(1, 0), V2(0, 1)});
    // Search region: the lower-left quarter, grown by half its size.
    const kx::UVLookup lookup(atlas.inputs, 0, {0, 0, 1, 1}, {0, 0, 0.25f, 0.25f});
    kx::VertexList list(3, 1);
    struct Case {
        V2 a, b, c;
        int expected;
    };
    // 1 is usable, 2 wholly outside the range, 4 in the range but outside the search region, 8
    // partly outside the range. The second triangle is outside both boxes and gets 2, so the range
    // decides before the region. The last one reaches u = 0.7, yet stays 1 because part of it lies
    // in the region.
    const Case cases[] = {
        {V2(0.1f, 0.1f), V2(0.2f, 0.1f), V2(0.1f, 0.2f), 1},
        {V2(1.1f, 0.1f), V2(1.2f, 0.1f), V2(1.1f, 0.2f), 2},
        {V2(0.6f, 0.6f), V2(0.7f, 0.6f), V2(0.6f, 0.7f), 4},
        {V2(0.1f, 0.1f), V2(-0.2f, 0.1f), V2(0.1f, 0.2f), 8},
        {V2(0.1f, 0.1f), V2(0.7f, 0.1f), V2(0.1f, 0.2f), 1},
    };
    for (const Case& k : cases) {
        auto vl = std::make_unique<kx::VertexList>(3, 1);
        const V2 uv[3] = {k.a, k.b, k.c};
        for (uint32_t i = 0; i < 3; ++i) {
            // All positions are the origin, so the UVs alone can decide the class.
            vl->setVertex(i, kx::Vec3<float>(0, 0, 0), kx::Vec3<float>(0, 0, 1));
            vl->setUVTangent(i, 0, uv[i], kx::Vec3<float>(1, 0, 0), kx::Vec3<float>(0, 1, 0));
        }
        const uint32_t idx[3] = {0, 1, 2};
        kx::MaterialInterface* m[1] = {nullptr};
        auto shape = kx::Shape::createTriangles("c", std::move(vl), idx, m);
        EXPECT_EQ(lookup.classifyTriangle(shape->triangles[0], 0, nullptr), k.expected) << k.a.x << "," << k.b.x;
    }
}

TEST(UVLookup, WarnsOncePerShapeLeavingTheRange) {
    Atlas atlas;
    atlas.add("partial", {V2(0.5f, 0.5f), V2(1.5f, 0.5f), V2(0.5f, 0.9f)}, "p1");
    kx::Shape& shared = *atlas.shapes.back();
    atlas.place(shared, "p2");
    atlas.place(shared, "p3");
    atlas.add("gone", {V2(2, 2), V2(3, 2), V2(2, 3)}, "g");
    const kx::Instance& zero = atlas.add("flat", {V2(0.1f, 0.1f), V2(0.2f, 0.2f), V2(0.3f, 0.3f)}, "f");
    static_cast<void>(zero);
    // An instance without a UV transform contributes nothing.
    atlas.add("untransformed", {V2(0.1f, 0.1f), V2(0.9f, 0.1f), V2(0.1f, 0.9f)}, "u");
    // Cleared by hand because place() would have turned a null transform into the identity.
    atlas.inputs.back().uvTransform = nullptr;
    std::unique_ptr<kx::UVLookup> lookup;
    const std::string out = captured([&] { lookup = atlas.build(); });
    EXPECT_NE(out.find("Shape gone (used by atlased instance g) contains triangles that are fully outside the range "
                       "in UV-space. They have been removed from the atlas.."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Shape partial (used by atlased instance p1 and 2 more) contains triangles that are partially "
                       "outside the range in UV-space. They might cause problems if they overlap neighbor instances "
                       "in the atlas.\n"),
              std::string::npos)
        << out;
    // Three instances of the partial triangle; the flat and the
    // untransformed ones are not stored.
    EXPECT_EQ(lookup->getTree().getEntryCount(), 3u);
    kx::UVLookupCache cache;
    kx::UVTriangleEntry e;
    // (0.2, 0.3) lies inside the untransformed triangle and in none of the others, so a hit here
    // would mean that instance had been stored.
    EXPECT_FALSE(lookup->findTriangle(V2(0.2f, 0.3f), e, cache));
}

// Subtrees built on other threads must give the tree one thread builds: the
// same counts and the same triangle for every point, a covered cell and a
// fine mesh included.
TEST(UVLookup, BuildsTheSameTreeOnAnyThreadCount) {
    Atlas atlas;
    std::vector<V2> uvs = grid(48);
    // A small preferred triangle covering a whole cell deep down.
    uvs.insert(uvs.end(), {V2(0.0f, 0.0f), V2(0.09f, 0.0f), V2(0.0f, 0.09f)});
    atlas.add("grid", uvs);
    // Turns a tree into text: its statistics, then one item for each of 97 x 97 points. Triangles
    // are written as their index in the shape, because addresses would say nothing readable when
    // two builds differ.
    const auto describe = [&](uint32_t threads) {
        std::unique_ptr<kx::UVLookup> lookup;
        (void)captured([&] { lookup = atlas.build(0, {0, 0, 1, 1}, threads); });
        std::string out = captured([&] { lookup->getTree().printStatistics(kx::INFO); });
        kx::UVLookupCache cache;
        for (int y = 0; y < 97; ++y) {
            for (int x = 0; x < 97; ++x) {
                const V2 p(static_cast<float>(x) / 96.0f, static_cast<float>(y) / 96.0f);
                kx::UVTriangleEntry e;
                const bool found = lookup->findTriangle(p, e, cache);
                out += found ? std::to_string(e.triangle - atlas.shapes[0]->triangles.data()) : "-";
                out += ' ';
            }
        }
        return out;
    };
    const std::string one = describe(1);
    // Makes sure the statistics were really captured; otherwise two texts without them could still
    // compare equal.
    EXPECT_NE(one.find("Depth:        "), std::string::npos);
    for (uint32_t threads : {2u, 3u, 8u}) EXPECT_EQ(describe(threads), one) << threads << " threads";
}

TEST(UVLookup, PrintsTreeStatistics) {
    Atlas atlas;
    atlas.add("grid", grid(10));
    std::unique_ptr<kx::UVLookup> lookup;
    (void)captured([&] { lookup = atlas.build(); });
    const std::string out = captured([&] { lookup->getTree().printStatistics(kx::INFO); });
    const std::string depth = "Depth:        " + std::to_string(lookup->getTree().getDepth()) + "\n";
    EXPECT_NE(out.find(depth), std::string::npos) << out;
    // The grid is counter-clockwise throughout, so winding 0 has no elements and the 200 triangles
    // are counted under winding 1.
    EXPECT_NE(out.find("Elements(0):  0 (0)"), std::string::npos) << out;
    EXPECT_NE(out.find("Elements(1):  "), std::string::npos);
    EXPECT_NE(out.find("(200)"), std::string::npos);
    EXPECT_NE(out.find("Elements(0 / 1) at depth 12: 0\t\t0"), std::string::npos);
}

} // namespace
