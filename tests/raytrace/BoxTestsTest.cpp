#include "raytrace/BoxTests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace {

using V3 = kx::Vec3<float>;

const BBox kUnit(V3(0, 0, 0), V3(1, 1, 1));

TEST(BoxIntersectRay, EntryParameterByCase) {
    struct Case {
        const char* name;
        V3 origin;
        V3 direction;
        bool hits;
        float entry;
    };
    const Case cases[] = {
        {"inside enters at 0", V3(0.5f, 0.5f, 0.5f), V3(0, 0, 1), true, 0.0f},
        {"on the boundary counts as inside", V3(1, 0.5f, 0.5f), V3(1, 0, 0), true, 0.0f},
        {"outside towards the box", V3(-2, 0.5f, 0.5f), V3(1, 0, 0), true, 2.0f},
        {"outside away from the box", V3(-2, 0.5f, 0.5f), V3(-1, 0, 0), false, 0.0f},
        {"parallel axis outside its slab", V3(-2, 1.5f, 0.5f), V3(1, 0, 0), false, 0.0f},
        {"diagonal through a corner region", V3(-1, -1, 0.5f), V3(0.70710677f, 0.70710677f, 0), true, 1.4142135f},
        {"passing beside", V3(-1, 0.5f, 0.5f), V3(0.70710677f, 0, 0.70710677f), false, 0.0f},
    };
    for (const Case& c : cases) {
        float entry = -5.0f;
        EXPECT_EQ(kx::boxIntersectRay(kUnit, c.origin, c.direction, entry), c.hits) << c.name;
        if (c.hits) {
            EXPECT_NEAR(entry, c.entry, 1e-5f) << c.name;
        }
    }
}

TEST(BoxOverlapsBox, TouchingCounts) {
    EXPECT_TRUE(kx::boxOverlapsBox(kUnit, BBox(V3(1, 0, 0), V3(2, 1, 1))));
    EXPECT_TRUE(kx::boxOverlapsBox(kUnit, BBox(V3(0.2f, 0.2f, 0.2f), V3(0.3f, 0.3f, 0.3f))));
    EXPECT_FALSE(kx::boxOverlapsBox(kUnit, BBox(V3(1.01f, 0, 0), V3(2, 1, 1))));
    EXPECT_FALSE(kx::boxOverlapsBox(kUnit, BBox(V3(0, 0, -2), V3(1, 1, -0.5f))));
}

// Each separating case is one the simpler tests would get wrong: its
// bounds overlap the box, so only the plane or an edge axis separates.
TEST(BoxOverlapsTriangle, EverySeparatingAxisFamily) {
    struct Case {
        const char* name;
        V3 a, b, c;
        bool overlaps;
    };
    const Case cases[] = {
        {"inside", V3(0.2f, 0.2f, 0.5f), V3(0.8f, 0.2f, 0.5f), V3(0.2f, 0.8f, 0.5f), true},
        {"crossing a face", V3(-1, 0.5f, 0.5f), V3(2, 0.4f, 0.5f), V3(0.5f, 2, 0.6f), true},
        {"larger than the box", V3(-10, -10, 0.5f), V3(10, -10, 0.5f), V3(0, 10, 0.5f), true},
        {"beyond x", V3(1.5f, 0, 0), V3(2, 0, 0), V3(2, 1, 0), false},
        {"touching a face", V3(1, 0.2f, 0.2f), V3(1, 0.8f, 0.2f), V3(1, 0.5f, 0.8f), true},
        {"plane beside a corner", V3(3.3f, 0, 0), V3(0, 3.3f, 0), V3(0, 0, 3.3f), false},
        {"plane through a corner", V3(1.5f, 0, 0), V3(0, 1.5f, 0), V3(0, 0, 1.5f), true},
        {"edge beside an edge", V3(2.3f, 0, 0.5f), V3(0, 2.3f, 0.5f), V3(2.3f, 2.3f, 0.5f), false},
        {"degenerate to a point inside", V3(0.5f, 0.5f, 0.5f), V3(0.5f, 0.5f, 0.5f), V3(0.5f, 0.5f, 0.5f), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kx::boxOverlapsTriangle(kUnit, c.a, c.b, c.c), c.overlaps) << c.name;
        EXPECT_EQ(kx::boxOverlapsTriangle(kUnit, c.c, c.a, c.b), c.overlaps) << c.name << " (rotated corners)";
    }
}

// The four-wide test must give each lane the single test's answer bit for
// bit, or the grid's cells would change with the batching: random
// near-touching layouts, the table above, and corners that overflow the
// products to infinities and NaNs.
TEST(CentredBoxesMeetTriangle, EachLaneAnswersAsTheSingleTest) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<std::pair<std::array<V3, 3>, V3>> layouts;
    for (int n = 0; n < 4000; ++n) {
        // Small triangles around the box's surface, so many layouts touch or nearly miss.
        const V3 h(0.1f + std::fabs(unit(rng)), 0.1f + std::fabs(unit(rng)), 0.1f + std::fabs(unit(rng)));
        const V3 at(1.6f * h.x * unit(rng), 1.6f * h.y * unit(rng), 1.6f * h.z * unit(rng));
        std::array<V3, 3> v;
        for (V3& corner : v) corner = at + V3(0.7f * h.x * unit(rng), 0.7f * h.y * unit(rng), 0.7f * h.z * unit(rng));
        layouts.push_back({v, h});
    }
    const float huge = 3e38f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    layouts.push_back({{V3(-huge, 0, 0), V3(huge, 0.1f, 0), V3(0, huge, 0.2f)}, V3(1, 1, 1)});
    layouts.push_back({{V3(huge, huge, huge), V3(-huge, huge, -huge), V3(0, -huge, huge)}, V3(1, 1, 1)});
    layouts.push_back({{V3(nan, 0, 0), V3(0.5f, 0.2f, 0), V3(0, 0.3f, 0.2f)}, V3(1, 1, 1)});
    layouts.push_back({{V3(0, 0, 0), V3(0, 0, 0), V3(0, 0, 0)}, V3(0, 0, 0)});
    layouts.push_back({{V3(-0.0f, 0, 0), V3(0, -0.0f, 1), V3(1, 0, -0.0f)}, V3(0.5f, 0.5f, 0.5f)});
    int meeting = 0;
    for (size_t first = 0; first < layouts.size(); first += 4) {
        kx::CentredBoxes4 boxes{};
        bool expected[4] = {false, false, false, false};
        for (size_t lane = 0; lane < 4; ++lane) {
            const auto& [v, h] = layouts[std::min(first + lane, layouts.size() - 1)];
            for (int m = 0; m < 3; ++m)
                for (uint16_t a = 0; a < 3; ++a) boxes.v[m][a][lane] = v[m][a];
            for (uint16_t a = 0; a < 3; ++a) boxes.h[a][lane] = h[a];
            const V3 corners[3] = {v[0], v[1], v[2]};
            expected[lane] = kx::centredBoxMeetsTriangle(corners, h);
        }
        const unsigned bits = kx::centredBoxesMeetTriangle(boxes);
        for (int lane = 0; lane < 4; ++lane) {
            EXPECT_EQ(((bits >> lane) & 1u) != 0, expected[lane]) << "layout " << first + lane;
            meeting += expected[lane] ? 1 : 0;
        }
    }
    // Both answers must occur for the comparison to mean anything.
    EXPECT_GT(meeting, 100);
    EXPECT_LT(meeting, static_cast<int>(layouts.size()) - 100);
}

TEST(OrientedBoxOverlap, FaceAndEdgeAxesSeparate) {
    const kx::OrientedBox unit = kx::orientedBoxOf(kUnit);
    EXPECT_EQ(unit.centre, V3(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(unit.halfExtents[2], 0.5f);

    // A thin slab turned 45 degrees about z, facing the box's edge at
    // x = y = 1: its bounds overlap the box wherever it is put below.
    const float s = std::numbers::sqrt2_v<float> / 2;
    kx::OrientedBox slab;
    slab.axes[0] = V3(-s, s, 0);
    slab.axes[1] = V3(s, s, 0);
    slab.axes[2] = V3(0, 0, 1);
    slab.halfExtents[0] = 1.0f;
    slab.halfExtents[1] = 0.05f;
    slab.halfExtents[2] = 0.05f;
    const V3 edge(1, 1, 0.5f);

    slab.centre = V3(0.5f, 0.5f, 0.5f);
    EXPECT_TRUE(kx::orientedBoxOverlap(unit, slab));
    // 0.1 beyond the edge: the slab's own axis separates them.
    slab.centre = edge + slab.axes[1] * 0.1f;
    EXPECT_FALSE(kx::orientedBoxOverlap(unit, slab));
    EXPECT_FALSE(kx::orientedBoxOverlap(slab, unit));
    // 0.04 beyond: less than its half thickness, so they overlap.
    slab.centre = edge + slab.axes[1] * 0.04f;
    EXPECT_TRUE(kx::orientedBoxOverlap(unit, slab));
    // A rod beside the edge, tilted out of the xy plane and with its cross
    // section turned so that none of its faces is parallel to the edge:
    // only the cross product of the box's z axis and the rod's axis
    // separates them.
    kx::OrientedBox rod;
    rod.axes[0] = vec3Normalized(V3(-1, 1, 1));
    const V3 u = vec3Normalized(vec3Cross(rod.axes[0], V3(1, 1, 0)));
    rod.axes[1] = vec3Normalized(u + vec3Cross(rod.axes[0], u));
    rod.axes[2] = vec3Cross(rod.axes[0], rod.axes[1]);
    rod.halfExtents[0] = 3.0f;
    rod.halfExtents[1] = 0.01f;
    rod.halfExtents[2] = 0.01f;
    rod.centre = edge + V3(s, s, 0) * 0.2f;
    EXPECT_FALSE(kx::orientedBoxOverlap(unit, rod));
    rod.centre = edge;
    EXPECT_TRUE(kx::orientedBoxOverlap(unit, rod));
}

} // namespace
