/*
 * Checks how a 2D placement turns a surface coordinate into a texture coordinate, and how it
 * scales the filter footprint. Each case starts from a neutral placement and changes a few inputs.
 * place() then sets the coordinate, builds the node and evaluates it. Points the placement does
 * not cover are expected to give the no-UV marker.
 */
#include "convert/textures/VexaPlace2DTexture.h"

#include "SolidTextureFixture.h"
#include "convert/textures/VexaTexture2dNode.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace solidtest;
using V2 = kx::Vec2<float>;
using Place = kx::VexaPlace2DTexture::Place2DNode;

// Full coverage, one repeat and no rotation or noise: a coordinate inside the unit square comes
// back unchanged.
Inputs placement() {
    Inputs in;
    in.set("uvCoord", V2(0, 0)).set("uvFilterSize", V2(0, 0));
    in.set("coverage", V2(1, 1)).set("translateFrame", V2(0, 0)).set("rotateFrame", 0.0f);
    in.set("mirrorU", false).set("mirrorV", false).set("stagger", false);
    in.set("wrapU", true).set("wrapV", true).set("repeatUV", V2(1, 1)).set("offset", V2(0, 0));
    in.set("rotateUV", 0.0f).set("noiseUV", V2(0, 0));
    return in;
}

// The coordinate comes in as an input, so the position of the sample has no influence.
V2 place(Inputs in, const V2& uv) {
    in.set("uvCoord", uv);
    Linked<Place> node(std::move(in));
    Sample s(V3(0, 0, 0));
    return node.node.calcVec2(s.context);
}

TEST(Place2dTexture, PlacementTable) {
    const V2 marker = kx::noUV();
    // Builds a new placement for each row, so one row's edit cannot leak into the next.
    auto with = [](auto&& edit) {
        Inputs in = placement();
        edit(in);
        return in;
    };
    auto none = [](Inputs&) {};
    auto wrapOff = [](Inputs& in) { in.set("wrapU", false).set("wrapV", false); };
    // With wrap on, the half-size frame recurs in each unit: 1.2 and -0.8 both act like 0.2 and
    // give 0.2 / 0.5 = 0.4, while 0.7 falls in the gap.
    auto half = [](Inputs& in) { in.set("coverage", V2(0.5f, 0.5f)); };
    // The frame covers u from 0.25 to 0.75, so 0.5 gives (0.5 - 0.25) / 0.5 = 0.5 and 0.2 misses
    // it.
    auto halfTranslated = [](Inputs& in) {
        in.set("coverage", V2(0.5f, 0.5f)).set("wrapU", false).set("wrapV", false);
        in.set("translateFrame", V2(0.25f, 0));
    };
    auto repeat4 = [](Inputs& in) { in.set("repeatUV", V2(4, 4)); };
    // 0.3 * 4 = 1.2 lies in the odd tile 1, so its fraction is flipped: 1 + (1 - 0.2) = 1.8.
    auto mirror4 = [](Inputs& in) { in.set("repeatUV", V2(4, 4)).set("mirrorU", true); };
    // Odd rows shift by half a tile: v = 0.3 * 5 = 1.5 is row 1 and moves u from 0.2 to 0.7, while
    // 2.5 is row 2 and stays.
    auto stagger = [](Inputs& in) { in.set("repeatUV", V2(1, 5)).set("stagger", true); };
    // A quarter turn about the centre (0.5, 0.5), not about the origin.
    auto turn = [](Inputs& in) { in.set("rotateUV", 1.5707964f); };
    auto noCoverage = [](Inputs& in) { in.set("coverage", V2(0, 1)); };
    auto faintNoise = [](Inputs& in) { in.set("noiseUV", V2(0.0005f, 0.0009f)); };
    struct Case {
        const char* name;
        Inputs in;
        V2 uv;
        V2 expected;
    };
    Case cases[] = {
        {"default", with(none), V2(0.3f, 0.6f), V2(0.3f, 0.6f)},
        {"one becomes 0.9999", with(none), V2(1.0f, 1.0f), V2(0.9999f, 0.9999f)},
        {"wrap on keeps 1.2", with(none), V2(1.2f, 0.5f), V2(1.2f, 0.5f)},
        {"wrap off 1.2", with(wrapOff), V2(1.2f, 0.5f), marker},
        {"half 0.2", with(half), V2(0.2f, 0.2f), V2(0.4f, 0.4f)},
        {"half 0.7", with(half), V2(0.7f, 0.2f), marker},
        {"half 1.2", with(half), V2(1.2f, 0.2f), V2(0.4f, 0.4f)},
        {"half -0.8", with(half), V2(-0.8f, 0.2f), V2(0.4f, 0.4f)},
        {"translated 0.5", with(halfTranslated), V2(0.5f, 0.25f), V2(0.5f, 0.5f)},
        {"translated 0.2", with(halfTranslated), V2(0.2f, 0.25f), marker},
        {"repeat 4", with(repeat4), V2(0.3f, 0.1f), V2(1.2f, 0.4f)},
        {"mirror", with(mirror4), V2(0.3f, 0.1f), V2(1.8f, 0.4f)},
        {"stagger at 1.5", with(stagger), V2(0.2f, 0.3f), V2(0.7f, 1.5f)},
        {"no stagger at 2.5", with(stagger), V2(0.2f, 0.5f), V2(0.2f, 2.5f)},
        {"rotateUV", with(turn), V2(0.75f, 0.5f), V2(0.5f, 0.75f)},
        {"coverage 0", with(noCoverage), V2(0.5f, 0.5f), marker},
        {"marker passes", with(none), marker, marker},
        {"faint noise is off", with(faintNoise), V2(0.3f, 0.6f), V2(0.3f, 0.6f)},
    };
    for (Case& c : cases) {
        const V2 got = place(std::move(c.in), c.uv);
        // The tolerance grows with the expected value, since the marker's coordinates are huge.
        EXPECT_NEAR(got.x, c.expected.x, 1e-5f * std::max(1.0f, std::fabs(c.expected.x))) << c.name;
        EXPECT_NEAR(got.y, c.expected.y, 1e-5f * std::max(1.0f, std::fabs(c.expected.y))) << c.name;
    }
}

TEST(Place2dTexture, NoiseMovesTheCoordinate) {
    Inputs in = placement();
    in.set("noiseUV", V2(0.1f, 0.1f));
    const V2 got = place(std::move(in), V2(0.37f, 0.61f));
    EXPECT_TRUE(got.x != 0.37f || got.y != 0.61f);
}

TEST(Place2dTexture, FilterSizeIsScaledByRepeatOverCoverage) {
    struct Case {
        V2 coverage;
        V2 expected;
    };
    // With coverage 0.5 the u extent is 0.01 * 4 / 0.5 = 0.08. A coverage of 0 divides by one
    // millionth instead, which keeps the result finite at 40000.
    for (const Case& c : {Case{V2(0.5f, 1), V2(0.08f, 0.02f)}, Case{V2(0, 1), V2(0.01f * 4 * 1000000, 0.02f)}}) {
        Inputs in = placement();
        in.set("uvFilterSize", V2(0.01f, 0.01f)).set("repeatUV", V2(4, 2)).set("coverage", c.coverage);
        Linked<kx::VexaPlace2DTexture::OutUvFilterSizeNode> node(std::move(in));
        Sample s(V3(0, 0, 0));
        const V2 got = node.node.calcVec2(s.context);
        EXPECT_NEAR(got.x, c.expected.x, 1e-6f * c.expected.x);
        EXPECT_NEAR(got.y, c.expected.y, 1e-7f);
        EXPECT_TRUE(node.node.isConstant());
    }
}

} // namespace
