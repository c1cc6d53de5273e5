/*
 * Checks the wood texture first by the tables a linked node holds, then by the colours it returns.
 * The table tests read the ring starts and ends and the grain cells directly, and compare them
 * with counts and widths worked out here. The colour tests shade chosen points, taking plainRings
 * as the simple case whose result depends on the distance from the centre. That same plain wood is
 * then the reference for what a rippled one returns to secondary rays.
 */
#include "convert/textures/VexaWood.h"

#include "SolidTextureFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using namespace solidtest;
using kx::Color;
using Wood = kx::VexaWood::WoodNode;

// Shades one point with a fresh sample. A distance of 0 leaves the node without a footprint
// estimate, which widens its filter window.
Color at(const kx::ShaderNode& node, const V3& p, float distance = 0.0f) {
    Sample s(p);
    s.hit.distance = distance;
    return node.calcColor(s.context);
}

TEST(WoodTexture, TheRingCountFollowsTheLayerSize) {
    // The expected counts agree with 10 / layerSize cut to a whole number and capped at 2000: 10 /
    // 0.001 would be 10000 but gives 2000, and 10 / 11 gives 0.
    for (const auto& [layerSize, rings] :
         {std::pair{0.005f, 2000u}, std::pair{0.001f, 2000u}, std::pair{10.0f, 1u}, std::pair{11.0f, 0u}}) {
        Inputs in;
        in.set("layerSize", layerSize);
        Linked<Wood> wood(std::move(in));
        // There is one entry more than there are rings, so ring 0 exists even when the count is 0.
        ASSERT_EQ(wood.node.ringStarts().size(), rings + 1) << layerSize;
        EXPECT_EQ(wood.node.ringEnds()[0], 0.001f);
        // Each ring starts exactly where the previous one ends, with no tolerance, so no radius
        // can fall between two rings.
        for (size_t j = 1; j < wood.node.ringStarts().size(); ++j)
            ASSERT_EQ(wood.node.ringStarts()[j], wood.node.ringEnds()[j - 1]);
    }
}

TEST(WoodTexture, RingWidthsComeFromTheFixedGeneratorSequence) {
    // The C library's generator from srand48(1)'s state, for comparison.
    unsigned short state[3] = {0x330E, 0x0001, 0x0000};
    // The two initialisers run from left to right and each call advances the state, so x1 is the
    // first draw and x2 the second.
    const double x1 = erand48(state), x2 = erand48(state);
    // Zero randomness cancels the draws and tests the growth term alone; 0.5 lets them widen the
    // rings.
    for (const float randomness : {0.0f, 0.5f}) {
        Inputs in;
        in.set("layerSize", 0.05f).set("age", 20.0f).set("randomness", randomness);
        Linked<Wood> wood(std::move(in));
        const auto& ends = wood.node.ringEnds();
        // Growth rises with the ring number. At age 20 it is about 0.0488 and then 0.0952, so
        // without randomness the widths are 25.6 times these, about 1.25 and 2.44.
        const float grow1 = 1.0f - std::exp(-1.0f / 20.0f), grow2 = 1.0f - std::exp(-2.0f / 20.0f);
        EXPECT_NEAR(ends[1] - ends[0], (x1 * randomness + 1) * 512 * 0.05f * grow1, 1e-4) << randomness;
        EXPECT_NEAR(ends[2] - ends[1], (x2 * randomness + 1) * 512 * 0.05f * grow2, 1e-4) << randomness;
    }
}

TEST(WoodTexture, TheGrainSpacingSetsHowManyPointsAreSplatted) {
    // Builds a wood with the given spacing and counts the cells above zero among its 256 by 256,
    // checking on the way that none exceeds 1.
    auto nonZeroCells = [](float spacing) {
        Inputs in;
        in.set("grainSpacing", spacing);
        Linked<Wood> wood(std::move(in));
        int count = 0;
        for (int r = 0; r < 256; ++r)
            for (int c = 0; c < 256; ++c) {
                EXPECT_LE(wood.node.grainAt(r, c), 1.0f);
                count += wood.node.grainAt(r, c) > 0.0f;
            }
        return count;
    };
    EXPECT_EQ(nonZeroCells(2.0f), 0);
    EXPECT_GT(nonZeroCells(1.0f / 512.0f), 60000);
    // Halving the spacing from 1/256 to 1/512 adds no further cells, so the point count has
    // stopped growing there.
    EXPECT_EQ(nonZeroCells(1.0f / 512.0f), nonZeroCells(1.0f / 256.0f));
}

// A wood without ripples or grain, its rings about (0.5, 0.5).
Inputs plainRings() {
    Inputs in;
    in.set("amplitudeX", 0.0f).set("amplitudeY", -1.0f).set("grainContrast", 0.0f).set("wrap", true);
    in.set("center", kx::Vec2<float>(0.5f, 0.5f)).set("veinColor", Color(1, 0, 0, 1)).set("fillerColor", Color(0, 0, 1, 1));
    in.set("normalWorld", V3(0, 0, 1)).set("rayDirection", V3(0, 0, -1));
    return in;
}

TEST(WoodTexture, WithoutRipplesTheRingsAreCirclesInEveryUnitSquare) {
    Linked<Wood> wood(plainRings());
    const Color reference = at(wood.node, V3(0.7f, 0.5f, 0), 1.0f);
    // Every point lies 0.2 from the centre of its own unit square, as the reference does. For
    // example, -0.7 has the fraction 0.3, so (1.5, -0.7) becomes (0.5, 0.3). The differing z
    // values must not matter.
    for (const V3& p : {V3(0.5f, 0.7f, 3), V3(0.3f, 0.5f, -2), V3(1.5f, -0.7f, 0), V3(-3.7f, 2.5f, 1)})
        expectColorNear(at(wood.node, p, 1.0f), reference, 1e-5f);
    // The centre lies in ring 0 at its start: the vein colour, for a
    // footprint narrower than a ring position.
    Color vein(1, 0, 0, 0);
    // The returned alpha is the colour's luminance, not the alpha of the vein input.
    vein.a = vein.luminance();
    expectColorNear(at(wood.node, V3(0.5f, 0.5f, 0), 1.0f), vein, 1e-6f);
    // Without a footprint estimate the window spans two positions each way.
    EXPECT_LT(at(wood.node, V3(0.5f, 0.5f, 0), 0.0f).r, 0.99f);
}

TEST(WoodTexture, SecondaryDropsTheRipplesAndTinyNegativeCoordinatesStayInTheTable) {
    Inputs rippled = plainRings();
    rippled.set("amplitudeX", 0.3f).set("amplitudeY", 0.3f).set("depth", kx::Vec2<float>(3, 8)).set("grainContrast", 1.0f);
    Linked<Wood> wood(std::move(rippled));
    Inputs flat = plainRings();
    // Grain stays on in both woods, so they differ only in the ripple inputs.
    flat.set("grainContrast", 1.0f);
    Linked<Wood> plain(std::move(flat));
    bool differs = false;
    for (const V3& p : {V3(0.12f, 0.34f, 0.2f), V3(0.61f, 0.27f, -0.4f), V3(0.93f, 0.81f, 0.5f)}) {
        Sample s(p);
        s.hit.distance = 1.0f;
        Sample r(p);
        r.hit.distance = 1.0f;
        // A secondary ray must see exactly the colour of the wood without ripples.
        EXPECT_TRUE(sameColor(wood.node.calcColorSecondary(s.context), plain.node.calcColor(r.context)));
        // One differing point is enough, because a ripple may happen to leave a particular point
        // unchanged.
        differs |= !sameColor(wood.node.calcColor(s.context), plain.node.calcColor(r.context));
    }
    EXPECT_TRUE(differs);
    // -1e-9 has the fraction 1 in single precision: the last grain cell.
    const Color edge = at(plain.node, V3(-1e-9f, -1e-9f, 0), 1.0f);
    EXPECT_TRUE(std::isfinite(edge.r) && std::isfinite(edge.a));
}

} // namespace
