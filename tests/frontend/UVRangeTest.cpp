/*
 * Checks the arithmetic that decides which part of UV space a bake covers: the union of boxes, the
 * mapping of a pixel region onto a UV range, and the choice of range from the bake settings.
 * Expected boxes are written with box() and compared by expectBox(); Targets supplies instances
 * with known UV extents.
 */
#include "frontend/UVRange.h"

#include "config/TextureBakeSettings.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using V2 = kx::Vec2<float>;

// Marks the box valid even when it has no area, so expectBox() against it also demands a valid
// result.
kx::UVRangeBox box(float u0, float v0, float u1, float v1) { return kx::UVRangeBox{V2(u0, v0), V2(u1, v1), true}; }

void expectBox(const kx::UVRangeBox& actual, const kx::UVRangeBox& expected) {
    EXPECT_FLOAT_EQ(actual.min.x, expected.min.x);
    EXPECT_FLOAT_EQ(actual.min.y, expected.min.y);
    EXPECT_FLOAT_EQ(actual.max.x, expected.max.x);
    EXPECT_FLOAT_EQ(actual.max.y, expected.max.y);
    EXPECT_EQ(actual.valid, expected.valid);
}

TEST(UVRange, UnionSkipsBoxesWithoutArea) {
    struct Case {
        kx::UVRangeBox a, b, expected;
    };
    // In the second case a is 0 wide; counting it would raise the upper v from 0.5 to 0.9. The
    // last case joins separate boxes, gap included.
    const Case cases[] = {
        {box(0, 0, 0.5f, 0.5f), box(0.25f, 0.25f, 1, 2), box(0, 0, 1, 2)},
        {box(0.3f, 0.3f, 0.3f, 0.9f), box(0.1f, 0.2f, 0.4f, 0.5f), box(0.1f, 0.2f, 0.4f, 0.5f)},
        {box(0.1f, 0.2f, 0.4f, 0.5f), box(0, 0, 0, 0), box(0.1f, 0.2f, 0.4f, 0.5f)},
        {box(-1, -1, 0, 0), box(2, 2, 3, 3), box(-1, -1, 3, 3)},
    };
    for (const Case& c : cases) expectBox(kx::unionUVRange(c.a, c.b), c.expected);
}

TEST(UVRange, RegionsMapLinearlyOntoTheRange) {
    const kx::UVRangeBox range = box(0.5f, 0.0f, 1.0f, 2.0f);
    const kx::Region full{0, 0, 100, 50, true};
    expectBox(kx::mapRegionToUVRange(range, full, full), range);
    // Pixels 50 to 100 of 100 are the right half: u = 0.5 + 0.5 * 0.5 = 0.75 to 1. Rows 10 to 20
    // of 50 give v = 0.2 * 2 = 0.4 to 0.8.
    expectBox(kx::mapRegionToUVRange(range, full, kx::Region{50, 10, 100, 20, true}), box(0.75f, 0.4f, 1.0f, 0.8f));
    // A region off the full region's origin is measured from it.
    expectBox(kx::mapRegionToUVRange(range, kx::Region{10, 10, 110, 60, true}, kx::Region{10, 35, 60, 60, true}),
              box(0.5f, 1.0f, 0.75f, 2.0f));
    // A full region of zero width leaves nothing to divide by, so the result is invalid.
    EXPECT_FALSE(kx::mapRegionToUVRange(range, kx::Region{0, 0, 0, 50, true}, full).valid);
}

// Target instances over shapes with one UV set each.
struct Targets {
    // Two vertices are enough, since lo and hi alone define the UV extent; the shape has no
    // triangles.
    void add(V2 lo, V2 hi) {
        auto list = std::make_unique<kx::VertexList>(2, 1);
        list->setVertex(0, kx::Vec3<float>(0, 0, 0), kx::Vec3<float>(0, 0, 1));
        list->setVertex(1, kx::Vec3<float>(1, 0, 0), kx::Vec3<float>(0, 0, 1));
        list->setUVTangent(0, 0, lo, kx::Vec3<float>(1, 0, 0), kx::Vec3<float>(0, 1, 0));
        list->setUVTangent(1, 0, hi, kx::Vec3<float>(1, 0, 0), kx::Vec3<float>(0, 1, 0));
        shapes.push_back(std::make_unique<kx::Shape>("shape", std::move(list)));
        shapes.back()->computeBounds();
        instances.push_back(std::make_unique<kx::Instance>("target", kx::Mtx4<float>(), shapes.back().get(), nullptr,
                                                           kx::RenderStats()));
        pointers.push_back(instances.back().get());
    }
    std::vector<std::unique_ptr<kx::Shape>> shapes;
    std::vector<std::unique_ptr<kx::Instance>> instances;
    std::vector<const kx::Instance*> pointers;
};

TEST(UVRange, BakeRangeBySetting) {
    kx::TextureBakeSettings settings;
    Targets targets;
    targets.add(V2(0.2f, 0.2f), V2(0.2f, 0.8f)); // no area: left out of the union
    targets.add(V2(0.1f, 0.3f), V2(0.6f, 0.4f));
    targets.add(V2(0.5f, 0.0f), V2(1.5f, 0.5f));

    // By default the range is the unit square, whatever the targets cover.
    expectBox(kx::computeBakeUVRange(targets.pointers, settings), box(0, 0, 1, 1));
    settings.uvRange.set(kx::UVRangeEntire);
    // Counting the first target would raise the upper v to 0.8.
    expectBox(kx::computeBakeUVRange(targets.pointers, settings), box(0.1f, 0.0f, 1.5f, 0.5f));
    // No targets give a zero box that is still valid.
    expectBox(kx::computeBakeUVRange({}, settings), box(0, 0, 0, 0));
    settings.uvRange.set(kx::UVRangeSpecified);
    settings.uMin.set(0.25f);
    settings.vMax.set(3.0f);
    // The limits left unset, v from 0 and u to 1, keep their defaults.
    expectBox(kx::computeBakeUVRange(targets.pointers, settings), box(0.25f, 0, 1, 3));
    // The upper u is now below the lower limit of 0.25 set above.
    settings.uMax.set(0.1f);
    EXPECT_FALSE(kx::computeBakeUVRange(targets.pointers, settings).valid);
}

} // namespace
