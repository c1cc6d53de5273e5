/*
 * Compares the leather, granite and rock textures with a second calculation of their colours over
 * a grid of points. For leather and granite the spot patterns are evaluated here with the same
 * noise helper and the expected colour is assembled from them, so the tests pin how the patterns
 * are combined and not the noise itself. Rock is checked through its grain table and wave, through
 * settings that make the mix constant, and through the agreement of its colour and alpha outputs.
 * Several expected colours are the nodes' own defaults, which the inputs leave unset.
 */
#include "convert/textures/VexaCellTextures.h"

#include "convert/textures/VexaVolumeTexture.h"
#include "SolidTextureFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace solidtest;
using kx::Color;
using Leather = kx::VexaLeather::LeatherNode;
using Granite = kx::VexaGranite::GraniteNode;
using Rock = kx::VexaRock::RockNode;

Color at(const kx::ShaderNode& node, const V3& p) {
    Sample s(p);
    return node.calcColor(s.context);
}

// Alpha is scaled as well, which does no harm: the callers replace it with the luminance
// afterwards.
Color scaled(const Color& c, float s) { return Color(c.r * s, c.g * s, c.b * s, c.a * s); }

// Has to come after all scaling, since the luminance is taken from the colour as it stands.
Color withLuminanceAlpha(Color c) {
    c.a = c.luminance();
    return c;
}

// A grid of points through the unit cube.
std::vector<V3> grid() {
    // 81 points: x and y run from -0.8 to 0.8 in steps of 0.2, and z = 0.11 * (i - j) tilts the
    // sheet from -0.88 to 0.88, so that the noise varies in all three axes.
    std::vector<V3> points;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) points.emplace_back(-0.8f + 0.2f * i, -0.8f + 0.2f * j, 0.11f * (i - j));
    return points;
}

// The two spot patterns at q as the cell textures set them up: u the cell
// pattern (spot sum with creases, shaped spots without), v the cell weight.
struct Cells {
    float u, v;
};
// The constants repeat the setup of the textures under test and must change along with it. The
// cell size is a divisor, so it must not be 0: 0.5 gives a frequency of 10, 0.15 one of 33.3.
Cells cellsAt(const V3& q, float cellSize, float density, float spottyness, float randomness, bool creases) {
    auto set = [&](kx::VexaBillowHelper& n, float spots, float threshold) {
        n.threshold = threshold;
        n.depthMax = 1;
        n.frequency = 5.0f / cellSize;
        n.density = 0.53f * density;
        n.spottyness = spots;
        n.randomness = randomness;
        n.falloff = 1;
    };
    // The first helper carries the caller's spottyness and no threshold. The second has fixed
    // spots of 1 and a threshold of 0.3, and uses the spot sum whether or not there are creases.
    kx::VexaBillowHelper a, b;
    set(a, spottyness, 0.0f);
    set(b, 1.0f, 0.3f);
    return {creases ? a.evaluateSpots3d(q.x, q.y, q.z, 0) : a.evaluate3d(q.x, q.y, q.z, 0),
            b.evaluateSpots3d(q.x, q.y, q.z, 0)};
}

TEST(LeatherTexture, CellsTakeTheCellColourTimesTheirWeightAndCreasesTheCreaseColour) {
    // Neither colour is passed to the node, so these must equal its defaults. The same holds for
    // the cell size 0.5, density 1 and spottyness 0.1 given to cellsAt below.
    const Color cell(0.36f, 0.18f, 0.06f, 1), crease(0.24f, 0.12f, 0.04f, 1);
    for (bool creases : {true, false}) {
        Inputs in;
        in.set("creases", creases).set("randomness", 0.5f);
        Linked<Leather> texture(std::move(in));
        int inside = 0, outside = 0;
        for (const V3& p : grid()) {
            const Cells c = cellsAt(p, 0.5f, 1.0f, 0.1f, 0.5f, creases);
            // A pattern value of exactly 0 counts as crease. Inside a cell the weight v darkens
            // the colour, and without creases the pattern u does so a second time.
            Color expected = c.u > 0 ? scaled(cell, c.v) : crease;
            if (c.u > 0 && !creases) expected = scaled(expected, c.u);
            (c.u > 0 ? inside : outside)++;
            expectColorNear(at(texture.node, p), withLuminanceAlpha(expected));
        }
        // Both branches must have been met, or the comparison above could pass without testing one
        // of them.
        EXPECT_GT(inside, 0) << creases;
        EXPECT_GT(outside, 0) << creases;
    }
}

TEST(LeatherTexture, AZeroCellSizeGivesAFiniteColour) {
    Inputs in;
    // No expected colour is calculated, because cellsAt would divide by this size; finite channels
    // are all that is asked.
    in.set("cellSize", 0.0f);
    Linked<Leather> texture(std::move(in));
    for (const V3& p : grid()) {
        const Color c = at(texture.node, p);
        EXPECT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a)) << p.x;
    }
}

TEST(GraniteTexture, TheCellWeightPicksOneOfThreeColours) {
    // The second colour has alpha 0, which must not reach the result: alpha is the luminance of
    // the picked colour.
    const Color c1(0.2f, 0.5f, 0.1f, 1), c2(0.6f, 0.3f, 0.4f, 0), c3(0.9f, 0.8f, 0.7f, 1), filler(0.1f, 0.2f, 0.3f, 1);
    for (bool creases : {true, false}) {
        Inputs in;
        // These two settings are repeated in the cellsAt call below and have to stay equal to it.
        in.set("creases", creases).set("cellSize", 0.15f).set("spottyness", 0.3f);
        Linked<Granite> texture(std::move(in));
        int picked[4] = {0, 0, 0, 0};
        for (const V3& p : grid()) {
            const Cells c = cellsAt(p, 0.15f, 1.0f, 0.3f, 1.0f, creases);
            Color expected = filler;
            if (c.u > 0) {
                // The limits are strict: a weight of 0.66 takes the second colour and 0.33 the
                // third. Unlike in leather, the weight selects a colour and does not scale it.
                const int which = c.v > 0.66f ? 0 : c.v > 0.33f ? 1 : 2;
                ++picked[which];
                expected = which == 0 ? c1 : which == 1 ? c2 : c3;
                if (!creases) expected = scaled(expected, c.u);
            } else {
                ++picked[3];
            }
            expectColorNear(at(texture.node, p), withLuminanceAlpha(expected));
        }
        EXPECT_GT(picked[3], 0) << creases;
        // The three cell colours are counted together, so the test does not demand that the grid
        // meets each of them.
        EXPECT_GT(picked[0] + picked[1] + picked[2], 0) << creases;
    }
}

TEST(RockTexture, TheGrainTableAndItsWave) {
    // First, inner and last entry, so a shifted or shortened table is noticed.
    EXPECT_EQ(kx::rockGrainValues[0], 0.251059f);
    EXPECT_EQ(kx::rockGrainValues[47], 0.993476f);
    EXPECT_EQ(kx::rockGrainValues[99], 0.228637f);
    // The index depends on the floored fraction: 7.25 and -3.75 both leave 0.25 and share entry
    // 75. Values that are not finite read entry 0.
    struct Case {
        double t;
        int index;
    };
    // e = 0 after the half shift would read entry 100: it reads the last one.
    const Case cases[] = {{0.0, 0}, {0.5, 99}, {-0.5, 99}, {7.25, 75}, {-3.75, 75},
                          {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 0}};
    for (const Case& c : cases) EXPECT_EQ(kx::rockGrainIndex(c.t), c.index) << c.t;
    // The wave repeats with period 1, below zero too. EXPECT_FLOAT_EQ leaves practically no room
    // around 0, so an answer of 1e-7 at 3.5 would fail.
    for (const auto& [x, wave] : {std::pair{0.0f, 0.0f}, std::pair{0.25f, 1.0f}, std::pair{0.75f, -1.0f},
                                  std::pair{-0.25f, -1.0f}, std::pair{3.5f, 0.0f}})
        EXPECT_FLOAT_EQ(kx::rockWave(x), wave) << x;
}

TEST(RockTexture, TheMixRatioAtItsEndsAndAWideFootprintFixTheMix) {
    const Color c1(0.2f, 0.5f, 0.1f, 1), c2(0.6f, 0.3f, 0.4f, 0);
    struct Case {
        float mixRatio;
        float filterOffset; // 1 makes the footprint wide against the grain (Y = 5)
        bool alphaIsLuminance;
        float rho;
    };
    // rho is the share of the first colour, 1 - mixRatio. For 0.3 red is 0.2 * 0.7 + 0.6 * 0.3 =
    // 0.32. Alpha is rho itself unless it is asked to be the luminance.
    const Case cases[] = {
        {0.0f, 0.0f, false, 1.0f}, {1.0f, 0.0f, false, 0.0f}, {0.3f, 1.0f, false, 0.7f}, {0.3f, 1.0f, true, 0.7f},
    };
    for (const Case& c : cases) {
        Inputs in;
        in.set("mixRatio", c.mixRatio).set("filterOffset", c.filterOffset).set("grainSize", 0.001f);
        in.set("alphaIsLuminance", c.alphaIsLuminance).set("filter", 0.0f);
        Linked<Rock> texture(std::move(in));
        Color expected(c1.r * c.rho + c2.r * (1 - c.rho), c1.g * c.rho + c2.g * (1 - c.rho),
                       c1.b * c.rho + c2.b * (1 - c.rho), c.rho);
        if (c.alphaIsLuminance) expected = withLuminanceAlpha(expected);
        // One expected colour serves the whole grid, so a grain that still showed through would
        // fail.
        for (const V3& p : grid()) expectColorNear(at(texture.node, p), expected, 2e-6f);
    }
}

TEST(RockTexture, AlphaFollowsTheMixAndSecondaryIsThePrimaryColour) {
    Linked<Rock> texture;
    // The alpha output is built on the colour node and linked to the same block, so the colour
    // node has to outlive it.
    kx::VexaRock::RockFloatNode alpha(texture.node);
    ASSERT_TRUE(alpha.init(texture.block));
    std::vector<float> alphas;
    for (const V3& p : grid()) {
        Sample s(p);
        const Color c = texture.node.calcColor(s.context);
        EXPECT_TRUE(sameColor(texture.node.calcColorSecondary(s.context), c));
        EXPECT_EQ(alpha.calcFloat(s.context), c.a);
        alphas.push_back(c.a);
    }
    // Ensures that the equalities in the loop were tested on a mix that varies over the grid.
    EXPECT_NE(alphas.front(), alphas.back()) << "the mix does not vary";
    // The bounds are taken channel by channel, so they need not be one of the two colours: red 0.2
    // comes from the first, green 0.3 from the second.
    expectColorNear(texture.node.minColor(), Color(0.2f, 0.3f, 0.1f, 0));
    expectColorNear(texture.node.maxColor(), Color(0.6f, 0.5f, 0.4f, 1));
    EXPECT_EQ(alpha.minFloat(), 0.0f);
    EXPECT_EQ(alpha.maxFloat(), 1.0f);
}

} // namespace
