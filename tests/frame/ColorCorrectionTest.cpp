/*
 * Checks the sRGB and gamma curves on single components, then the vector forms that correct whole
 * lists of colours. One table serves both curves, and its gamma field picks the functor. Alpha
 * must come through unchanged in each case.
 */
#include "frame/ColorCorrection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using kx::Color;

TEST(ColorCorrection, TransferCurvesOnSingleComponents) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float gamma; // 0: the sRGB curve
        float in;
        float expected;
        float tolerance;
    };
    // A tolerance of 0 asks for the very same float. For one, 1.055 - 0.055 in float arithmetic
    // ends just below 1, and a negative input follows the linear part: 12.92 * -0.5 = -6.46.
    const Case cases[] = {
        {"sRGB threshold is linear", 0, 0.0031308f, 12.92f * 0.0031308f, 0},
        {"sRGB just above the threshold", 0, 0.0031309f, 1.055f * std::pow(0.0031309f, 0.41666666f) - 0.055f, 0},
        {"sRGB of one", 0, 1.0f, 0.99999994f, 0},
        {"sRGB of a half", 0, 0.5f, 0.7354f, 1e-4f},
        {"sRGB of a negative value", 0, -0.5f, -6.46f, 1e-6f},
        {"gamma 1 keeps values", 1.0f, 0.37f, 0.37f, 0},
        {"gamma 2.2 brightens mid-tones", 2.2f, 0.5f, 0.7297f, 1e-4f},
        {"gamma 2 is a square root", 2.0f, 0.25f, 0.5f, 0},
    };
    for (const Case& c : cases) {
        const Color out = c.gamma == 0 ? CCToSRGBFunctor()(Color(c.in, c.in, c.in, 0.3f))
                                       : CCGammaFunctor{c.gamma}(Color(c.in, c.in, c.in, 0.3f));
        EXPECT_NEAR(out.r, c.expected, c.tolerance) << c.what;
        EXPECT_EQ(out.g, out.r) << c.what;
        EXPECT_EQ(out.a, 0.3f) << c.what << ": alpha is never changed";
    }
    // NaN takes the linear branch and stays NaN; gamma 0 gives an infinite
    // exponent, which is passed on.
    EXPECT_TRUE(std::isnan(CCToSRGBFunctor::encode(nan)));
    // Raising to infinity sends a base below one to 0 and a base above one to infinity.
    EXPECT_EQ(CCGammaFunctor{0.0f}(Color(0.5f, 1.0f, 2.0f, 1)).r, 0.0f);
    EXPECT_EQ(CCGammaFunctor{0.0f}(Color(0.5f, 1.0f, 2.0f, 1)).b, std::numeric_limits<float>::infinity());
}

TEST(ColorCorrection, VectorFormsApplyTheCorrectionInOrder) {
    const kx::ColorCorrectionT<CCGammaFunctor> gamma(CCGammaFunctor{2.0f});
    std::vector<Color> colors = {Color(0.25f, 0.04f, 1, 0.5f), Color(0.81f, 0, 0.09f, 1)};
    // Ten filler entries show that correctInto cuts the target to the size of its source and
    // overwrites what was there.
    std::vector<Color> out(10, Color(9, 9, 9, 9));
    gamma.correctInto(colors, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[1].r, 0.9f);
    gamma.correctInPlace(colors);
    EXPECT_FLOAT_EQ(colors[0].g, 0.2f);
    EXPECT_EQ(colors[0].a, 0.5f);
    const kx::NilColorCorrection nil;
    std::vector<Color> same = colors;
    nil.correctInPlace(same);
    EXPECT_EQ(same[1].b, colors[1].b);
}

} // namespace
