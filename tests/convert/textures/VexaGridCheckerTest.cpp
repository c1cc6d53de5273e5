/*
 * Checks the filtered line weight of the grid and the colour weight of the checkerboard, first
 * against values worked out by hand and then against brute-force averages over the footprint. The
 * baseline inputs use black and white, so the red channel of a linked node reads directly as the
 * weight. Other tests call the weight functions themselves to reach cut-offs and cell edges, and
 * the rest cover alpha, bounds and the result without a UV.
 */
#include "convert/textures/VexaGridChecker.h"

#include "SolidTextureFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace solidtest;
using kx::Color;
using V2 = kx::Vec2<float>;
using Grid = kx::VexaGrid::GridNodeColor;
using GridAlpha = kx::VexaGrid::GridNodeAlpha;
using Checker = kx::VexaCheckerBoard::CheckerBoardNodeColor;
using CheckerAlpha = kx::VexaCheckerBoard::CheckerBoardNodeAlpha;

// The host's defaults, at (u, v) with a footprint of (size, size) (filter 1).
Inputs gridInputs(const V2& uv, float size = 0.0f) {
    Inputs in;
    in.set("uvCoord", uv).set("uvFilterSize", V2(size, size));
    // Both colours have alpha 0, so any alpha in the result comes from the line weight and not
    // from the colours.
    in.set("fillerColor", Color(0, 0, 0, 0)).set("lineColor", Color(1, 1, 1, 0));
    in.set("contrast", 1.0f).set("uWidth", 0.1f).set("vWidth", 0.1f);
    return in;
}

Inputs checkerInputs(const V2& uv, float size = 0.0f) {
    Inputs in;
    in.set("uvCoord", uv).set("uvFilterSize", V2(size, size));
    in.set("color1", Color(1, 1, 1, 0)).set("color2", Color(0, 0, 0, 0)).set("contrast", 1.0f);
    return in;
}

TEST(GridTexture, LineWeightFromFootprint) {
    struct Case {
        V2 uv;
        float footprint; // wu = wv = 2 × uvFilterSize
        float contrast;
        float weight;
    };
    // Lines of width 0.1 leave 0.9 of the cell on each axis, so the filler covers 0.81 and a
    // footprint of a whole cell sees a line weight of 0.19 wherever it is centred.
    const float wholeCellFiller = 0.9f * 0.9f;
    // A line straddles the cell border with 0.05 on each side, so 0.02 and 0.98 are on it.
    // Contrast scales the distance from 0.5, which makes 0 give 0.5 everywhere.
    const Case cases[] = {
        {V2(0.5f, 0.5f), 0.0f, 1.0f, 0.0f},                  // inside the filler
        {V2(0.02f, 0.5f), 0.0f, 1.0f, 1.0f},                 // on a u line
        {V2(0.5f, 0.98f), 0.0f, 1.0f, 1.0f},                 // on a v line
        {V2(0.5f, 0.5f), 1.0f, 1.0f, 1.0f - wholeCellFiller}, // the whole cell
        {V2(0.3f, 0.7f), 1.0f, 1.0f, 1.0f - wholeCellFiller}, // anywhere
        {V2(0.5f, 0.5f), 0.0f, 0.0f, 0.5f},
        {V2(0.02f, 0.5f), 0.0f, 0.0f, 0.5f},
        {V2(0.5f, 0.5f), 5.0f, 1.0f, 1.0f - wholeCellFiller}, // clamped to a cell
    };
    for (const Case& c : cases) {
        // Halved because the texture doubles uvFilterSize to get the footprint.
        Inputs in = gridInputs(c.uv, 0.5f * c.footprint);
        in.set("contrast", c.contrast);
        const Color got = colorOver<Grid>(std::move(in));
        EXPECT_NEAR(got.r, c.weight, 1e-5f) << c.uv.x << "," << c.uv.y << " footprint " << c.footprint;
        EXPECT_NEAR(got.a, c.weight, 1e-5f);
    }
}

TEST(GridTexture, WeightCutOffWrapAndClamps) {
    // F = 1 everywhere, so W = 0.5 − 0.5·contrast: just below 0.001 is 0.
    EXPECT_EQ(kx::gridLineWeight(0.5f, 0.5f, 1e-8f, 1e-8f, 0.1f, 0.1f, 0.9981f), 0.0f);
    // The case above gives 0.5 - 0.5 * 0.9981 = 0.00095 and is cut to 0, while 0.0015 here is past
    // the cut-off and must survive.
    EXPECT_NEAR(kx::gridLineWeight(0.5f, 0.5f, 1e-8f, 1e-8f, 0.1f, 0.1f, 0.997f), 0.0015f, 1e-5f);
    // 1.0 stays on the line at the top of the cell; 1.25 reads as 0.25.
    EXPECT_EQ(kx::gridLineWeight(1.0f, 0.5f, 0.02f, 1e-8f, 0.1f, 0.1f, 1.0f),
              kx::gridLineWeight(0.999f, 0.5f, 0.02f, 1e-8f, 0.1f, 0.1f, 1.0f));
    EXPECT_EQ(kx::gridLineWeight(1.25f, 0.5f, 0.02f, 1e-8f, 0.1f, 0.1f, 1.0f),
              kx::gridLineWeight(0.25f, 0.5f, 0.02f, 1e-8f, 0.1f, 0.1f, 1.0f));
    // Contrast 3 on a line: W = 2, colours above 1 stay; in the filler they
    // a dark line drives them negative, and they stop at 0.
    Inputs on = gridInputs(V2(0.02f, 0.5f));
    on.set("contrast", 3.0f).set("fillerColor", Color(0.5f, 0.5f, 0.5f, 0));
    // The weight of 2 extrapolates beyond the line colour: 0.5 * (1 - 2) + 1 * 2 = 1.5. Alpha
    // stops at 1.
    expectColorNear(colorOver<Grid>(std::move(on)), Color(1.5f, 1.5f, 1.5f, 1.0f));
    Inputs in = gridInputs(V2(0.02f, 0.5f));
    // With a black line the same weight gives 0.5 * (1 - 2) + 0 * 2 = -0.5, which is raised to 0.
    in.set("contrast", 3.0f).set("fillerColor", Color(0.5f, 0.5f, 0.5f, 0)).set("lineColor", Color(0, 0, 0, 0));
    expectColorNear(colorOver<Grid>(std::move(in)), Color(0, 0, 0, 1));
}

TEST(GridTexture, AlphaOutputAndBounds) {
    Inputs in = gridInputs(V2(0.02f, 0.5f));
    in.set("alphaGain", 0.5f);
    // The point is on a line, so the weight of 1 times the gain gives 0.5.
    EXPECT_NEAR(floatOver<GridAlpha>(std::move(in)), 0.5f, 1e-6f);
    Inputs lum = gridInputs(V2(0.02f, 0.5f));
    // A mid-grey line separates the two alpha sources: its luminance is 0.5, whereas the line
    // weight here is 1.
    lum.set("alphaIsLuminance", true).set("lineColor", Color(0.5f, 0.5f, 0.5f, 0));
    EXPECT_NEAR(floatOver<GridAlpha>(std::move(lum)), 0.5f, 1e-6f);

    Inputs b = gridInputs(V2(0.5f, 0.5f));
    b.set("fillerColor", Color(0.2f, 0.9f, 0.1f, 0.3f)).set("lineColor", Color(0.6f, 0.4f, 0.8f, 0.7f));
    Linked<Grid> grid(std::move(b));
    // Bounds are taken channel by channel, so the result may be a colour that neither input has,
    // such as red from the filler with green from the line.
    expectColorNear(grid.node.minColor(), Color(0.2f, 0.4f, 0.1f, 0.3f));
    expectColorNear(grid.node.maxColor(), Color(0.6f, 0.9f, 0.8f, 0.7f));
}

TEST(CheckerTexture, QuartersWeightsAndFootprints) {
    struct Case {
        V2 uv;
        float footprint;
        float contrast;
        float w1;
    };
    // Color1 fills the squares where u and v lie in the same half of the cell. Contrast 0.5 moves
    // a weight halfway towards 0.5, so 1 becomes 0.75 and 0 becomes 0.25. From a footprint of 2
    // on, both colours count equally. The row with 1.5 works out as (1 + 1/3 * 0.5) * 0.5, about
    // 0.583, and the last as (1 + 0.5) * 0.5 = 0.75.
    const Case cases[] = {
        {V2(0.25f, 0.25f), 0.0f, 1.0f, 1.0f},  {V2(0.75f, 0.75f), 0.0f, 1.0f, 1.0f},
        {V2(0.25f, 0.75f), 0.0f, 1.0f, 0.0f},  {V2(0.75f, 0.25f), 0.0f, 1.0f, 0.0f},
        {V2(0.5f, 0.25f), 0.0f, 1.0f, 0.5f},   // on the edge: the lower side, a = 0
        {V2(1.25f, -0.75f), 0.0f, 1.0f, 1.0f}, // wrapped to (0.25, 0.25)
        {V2(0.25f, 0.25f), 2.0f, 1.0f, 0.5f},  {V2(0.25f, 0.75f), 3.0f, 1.0f, 0.5f},
        {V2(0.25f, 0.25f), 0.0f, 0.5f, 0.75f}, {V2(0.25f, 0.75f), 0.0f, 0.5f, 0.25f},
        // s = 0.5 and wu = 1.5: the edge factor 1/3, then 2 − r = 0.5.
        {V2(0.25f, 0.25f), 1.5f, 1.0f, (1.0f + 0.5f / 1.5f * 0.5f) * 0.5f},
        // wu = 0.1 at s = 0.05 (0.475 → 2u mod 1 = 0.95): the factor 0.5.
        {V2(0.475f, 0.25f), 0.1f, 1.0f, 0.75f},
    };
    for (const Case& c : cases) {
        Inputs in = checkerInputs(c.uv, 0.5f * c.footprint);
        in.set("contrast", c.contrast);
        const Color got = colorOver<Checker>(std::move(in));
        // Alpha carries the weight of color1, although both input colours have alpha 0.
        EXPECT_NEAR(got.a, c.w1, 1e-5f) << c.uv.x << "," << c.uv.y << " footprint " << c.footprint;
        EXPECT_NEAR(got.r, c.w1, 1e-5f);
    }
    // u = 0.5 with v on the lower side: same side as (0.25, 0.25).
    EXPECT_EQ(kx::checkerColor1Weight(0.5f, 0.25f, 1e-8f, 1e-8f, 1.0f) >= 0.5f, true);
    // The footprint of 1e-8 makes the edge far narrower than the step of 0.0001, so this point is
    // clearly in the other square.
    EXPECT_LT(kx::checkerColor1Weight(0.5001f, 0.25f, 1e-8f, 1e-8f, 1.0f), 0.5f);
}

TEST(CheckerTexture, ExactColoursAlphaOutputAndBounds) {
    Inputs in = checkerInputs(V2(0.25f, 0.75f));
    in.set("color2", Color(0.3f, 0.2f, 0.1f, 0.9f));
    // The colour is exactly color2, but alpha is 0 and not its 0.9, because alpha reports the
    // weight of color1.
    expectColorNear(colorOver<Checker>(std::move(in)), Color(0.3f, 0.2f, 0.1f, 0.0f));
    Inputs a = checkerInputs(V2(0.25f, 0.25f));
    EXPECT_NEAR(floatOver<CheckerAlpha>(std::move(a)), 1.0f, 1e-6f);

    Inputs b = checkerInputs(V2(0.5f, 0.5f));
    b.set("color1", Color(0.2f, 0.9f, 0.1f, 0.3f)).set("color2", Color(0.6f, 0.4f, 0.8f, 0.7f));
    b.set("alphaGain", 2.0f);
    Linked<Checker> checker(std::move(b));
    expectColorNear(checker.node.minColor(), Color(0.2f, 0.4f, 0.1f, 0.0f));
    expectColorNear(checker.node.maxColor(), Color(0.6f, 0.9f, 0.8f, 1.0f));
    Inputs c = checkerInputs(V2(0.5f, 0.5f));
    c.set("alphaGain", 2.0f);
    Linked<CheckerAlpha> alpha(std::move(c));
    EXPECT_FLOAT_EQ(alpha.node.minFloat(), 0.0f);
    // The gain of 2 scales the upper bound from 1 to 2 and leaves the lower one at 0.
    EXPECT_FLOAT_EQ(alpha.node.maxFloat(), 2.0f);
}

TEST(GridCheckerTextures, NoUVGivesDefaultColourUnbalanced) {
    // The largest finite float in both coordinates marks a missing UV. The nodes then return the
    // default colour with its luminance as alpha, and invert does not touch it.
    const float m = 3.4028235e38f;
    Color dflt(0.5f, 0.25f, 0.125f, 0);
    dflt.a = dflt.luminance();
    Inputs g = gridInputs(V2(m, m));
    g.set("invert", true);
    EXPECT_TRUE(sameColor(colorOver<Grid>(std::move(g)), dflt));
    Inputs c = checkerInputs(V2(m, m));
    c.set("invert", true);
    EXPECT_TRUE(sameColor(colorOver<Checker>(std::move(c)), dflt));
    // The alpha output has no colour to return, so it gives the luminance of the default colour.
    EXPECT_FLOAT_EQ(floatOver<CheckerAlpha>(checkerInputs(V2(m, m))), dflt.a);
}

// The indicator of the lines (grid) or of color1 (checker) averaged over
// the footprint box on an n × n grid of points.
template <typename Indicator>
float boxAverage(float u, float v, float wu, float wv, Indicator inside) {
    const int n = 400;
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Samples sit at the centres of n equal steps, symmetric about (u, v). Subtracting the
            // floor wraps negative positions too: -0.02 becomes 0.98.
            const double x = u + wu * ((i + 0.5) / n - 0.5), y = v + wv * ((j + 0.5) / n - 0.5);
            sum += inside(x - std::floor(x), y - std::floor(y)) ? 1.0 : 0.0;
        }
    return static_cast<float>(sum / (n * n));
}

// The grid's weight is the exact box average of its lines (contrast 1); the
// checker's edge ratio is a cheaper ramp that stays within 0.25 of it.
TEST(GridCheckerTextures, AnalyticFilterAgreesWithSupersampling) {
    const float footprints[][2] = {{0.01f, 0.01f}, {0.05f, 0.2f}, {0.3f, 0.1f}, {0.5f, 0.5f}, {0.9f, 0.7f}, {1.0f, 1.0f}};
    const V2 points[] = {V2(0.03f, 0.5f), V2(0.5f, 0.5f), V2(0.96f, 0.04f), V2(0.47f, 0.53f), V2(0.21f, 0.77f)};
    // Must match the widths of 0.1 passed to gridLineWeight below: half of each line lies on
    // either side of the cell border.
    auto onLine = [](double x, double y) { return x < 0.05 || x > 0.95 || y < 0.05 || y > 0.95; };
    auto firstColor = [](double x, double y) { return (x <= 0.5) == (y <= 0.5); };
    for (const auto& fp : footprints)
        for (const V2& p : points) {
            const float grid = kx::gridLineWeight(p.x, p.y, fp[0], fp[1], 0.1f, 0.1f, 1.0f);
            const float gridRef = boxAverage(p.x, p.y, fp[0], fp[1], onLine);
            // The reference gets the same cut-off as the grid function, otherwise tiny averages
            // would be compared with 0. One row of samples is 1/400 = 0.0025 of the box, so the
            // tolerance allows for two rows.
            EXPECT_NEAR(grid, gridRef < 0.001f ? 0.0f : gridRef, 0.005f) << p.x << "," << p.y << " " << fp[0];
            const float checker = kx::checkerColor1Weight(p.x, p.y, fp[0], fp[1], 1.0f);
            EXPECT_NEAR(checker, boxAverage(p.x, p.y, fp[0], fp[1], firstColor), 0.25f)
                << p.x << "," << p.y << " " << fp[0];
        }
}

} // namespace
