/*
 * Pins down the colour arithmetic, clamping, HSV conversion, gamma, 8-bit quantization and text
 * output with values worked out by hand. Most checks go through expectColor, whose tolerance is
 * set to zero where a result must be exact. The quantization tests also watch the random
 * generator, comparing it with a twin in a known state to see how many numbers were drawn. Much of
 * the rest fixes what happens to alpha, NaN and out-of-range channels, which differs from one
 * function to another.
 */
#include "core/Color.h"

#include "ValueTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using kx::Color;

// Compares channel by channel, so a failure names the channel that is off. The tolerance is
// absolute, and a NaN channel fails at any tolerance.
void expectColor(const Color& c, float r, float g, float b, float a, float tolerance = 1e-6f) {
    EXPECT_NEAR(c.r, r, tolerance);
    EXPECT_NEAR(c.g, g, tolerance);
    EXPECT_NEAR(c.b, b, tolerance);
    EXPECT_NEAR(c.a, a, tolerance);
}

void expectSame(const Color& x, const Color& y) { expectColor(x, y.r, y.g, y.b, y.a, 0.0f); }

TEST(Color, ConstantsArithmeticAndBlend) {
    expectColor(colorWhite, 1, 1, 1, 1);
    expectColor(colorBlack, 0, 0, 0, 0); // transparent
    const Color a(1, 0.5f, 0.25f, 1);
    const Color b(0.5f, 2, 1, 0.5f);
    expectColor(colorAdd(a, b), 1.5f, 2.5f, 1.25f, 1.5f);
    expectColor(colorSub(a, b), 0.5f, -1.5f, -0.75f, 0.5f);
    expectColor(colorMul(a, b), 0.5f, 1, 0.25f, 0.5f);
    expectColor(colorScale(a, 2), 2, 1, 0.5f, 2);
    expectColor(colorDivide(a, 4), 0.25f, 0.125f, 0.0625f, 0.25f);
    // The in-place calls build on each other: the sum is doubled, halved and then divided by 0.5.
    // Each return value is checked, and the last line checks that c itself was changed.
    Color c = a;
    expectColor(colorAddInPlace(c, b), 1.5f, 2.5f, 1.25f, 1.5f);
    expectColor(colorMulInPlace(c, Color(2, 2, 2, 2)), 3, 5, 2.5f, 3);
    expectColor(colorScaleInPlace(c, 0.5f), 1.5f, 2.5f, 1.25f, 1.5f);
    expectColor(colorDivInPlace(c, 0.5f), 3, 5, 2.5f, 3);
    expectColor(c, 3, 5, 2.5f, 3);
    // The weight belongs to the first colour, so 1 gives a and 0 gives b.
    expectSame(colorLerp(a, b, 1), a);
    expectSame(colorLerp(a, b, 0), b);
    // Red is 0.25 * 1 + 0.75 * 0.5 = 0.625 and green 0.25 * 0.5 + 0.75 * 2 = 1.625.
    expectColor(colorLerp(a, b, 0.25f), 0.625f, 1.625f, 0.8125f, 0.625f);
}

TEST(Color, LuminanceAndInvalidTest) {
    // Alpha takes no part, whether it is 0 here or 9 below. The three weights add up to 1, so
    // white has luminance 1.
    EXPECT_FLOAT_EQ(Color(1, 1, 1, 0).luminance(), 1.0f);
    EXPECT_EQ(Color(1, 0, 0, 9).luminance(), 0.299f);
    EXPECT_EQ(Color(0, 1, 0, 0).luminance(), 0.587f);
    EXPECT_EQ(Color(0, 0, 1, 0).luminance(), 0.114f);
    // A huge channel is still valid; only infinity and NaN in a colour channel count as invalid.
    EXPECT_FALSE(Color(1e30f, 0, 0, 0).isInvalid());
    EXPECT_TRUE(Color(0, std::numeric_limits<float>::infinity(), 0, 0).isInvalid());
    EXPECT_TRUE(Color(0, 0, std::numeric_limits<float>::quiet_NaN(), 0).isInvalid());
    EXPECT_FALSE(Color(0, 0, 0, std::numeric_limits<float>::quiet_NaN()).isInvalid()); // alpha ignored
}

TEST(Color, ClampTestsTheUpperBoundFirstAndNaNGoesLow) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Color c(1.5f, -0.5f, nan, 7);
    // The last argument decides whether alpha is clamped too: 7 survives here and becomes 1 in the
    // second call.
    colorClamp(c, colorBlack, colorWhite, false);
    expectColor(c, 1, 0, 0, 7);
    Color d(1.5f, -0.5f, nan, 7);
    colorClamp(d, colorBlack, colorWhite, true);
    expectColor(d, 1, 0, 0, 1);
    // With crossed bounds the upper one wins for high values.
    Color e(5, 0.5f, -5, 0);
    // Red 5 is above the upper bound and becomes 1. Green 0.5 passes that test, is then found
    // below the lower bound and becomes 2, as does blue.
    colorClamp(e, Color(2, 2, 2, 2), Color(1, 1, 1, 1), false);
    expectColor(e, 1, 2, 2, 0);
}

TEST(Color, ClampKeepHueScalesToTheLimit) {
    // The largest channel is twice the limit, so all three are halved and keep their ratio. Alpha
    // is not scaled but set to 1.
    Color c(2, 1, 0, 0.5f);
    colorClampKeepHue(c, 1);
    expectColor(c, 1, 0.5f, 0, 1);
    // No channel exceeds the limit, so the colour stays exactly as it was, alpha included.
    Color d(0.5f, 0.2f, 0.1f, 0.3f);
    colorClampKeepHue(d, 1);
    expectColor(d, 0.5f, 0.2f, 0.1f, 0.3f, 0.0f);
}

TEST(Color, ToHsv) {
    struct Case {
        Color rgb;
        float h, s, v;
    };
    // Hues are in degrees, with pure red at 360 and grey at 0. In the last case the spread is 0.4
    // - 0.1 = 0.3, so the saturation is 0.3 / 0.4 = 0.75 and the hue 120 + 60 * (0.1 - 0.2) / 0.3
    // = 100.
    const Case cases[] = {
        {Color(1, 0, 0, 0.5f), 360, 1, 1}, {Color(0, 1, 0, 0), 120, 1, 1}, {Color(0, 0, 1, 0), 240, 1, 1},
        {Color(1, 1, 0, 0), 60, 1, 1},     {Color(0.5f, 0.5f, 0.5f, 0), 0, 0, 0.5f},
        {Color(0, 1, 1, 0), 180, 1, 1},    {Color(1, 0, 1, 0), 300, 1, 1}, {Color(0.2f, 0.4f, 0.1f, 0), 100, 0.75f, 0.4f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(colorToString(k.rgb));
        // The result's alpha is 1 whatever the input's was.
        expectColor(colorToHsv(k.rgb), k.h, k.s, k.v, 1, 1e-4f);
    }
}

TEST(Color, FromHsvSectorsAndOutOfRangeHues) {
    const Color red = colorFromHsv(Color(360, 1, 1, 0)); // sector 6 repeats sector 0
    EXPECT_EQ(red.r, 1);
    EXPECT_NEAR(red.g, 0, 1e-5f);
    EXPECT_EQ(red.b, 0);
    EXPECT_EQ(red.a, 1);
    // Hues are not wrapped around: -60, 420 and NaN belong to no sector and give opaque black.
    expectColor(colorFromHsv(Color(-60, 1, 1, 0)), 0, 0, 0, 1);
    expectColor(colorFromHsv(Color(420, 1, 1, 0)), 0, 0, 0, 1);
    expectColor(colorFromHsv(Color(std::numeric_limits<float>::quiet_NaN(), 1, 1, 0)), 0, 0, 0, 1);
    expectColor(colorFromHsv(Color(0, 0, 0.3f, 0)), 0.3f, 0.3f, 0.3f, 1);
    expectColor(colorFromHsv(Color(120, 1, 1, 0)), 0, 1, 0, 1, 1e-5f);
    // 210 / 60 = 3.5 is sector 3 with the fraction 0.5. Red is 0.8 * (1 - 0.5) = 0.4, green 0.8 *
    // (1 - 0.5 * 0.5) = 0.6, and blue keeps the value 0.8.
    expectColor(colorFromHsv(Color(210, 0.5f, 0.8f, 0)), 0.4f, 0.6f, 0.8f, 1, 1e-5f);
}

TEST(Color, HsvRoundTripsAndInPlaceForms) {
    for (const Color& c : {Color(0.9f, 0.1f, 0.4f, 0), Color(0.2f, 0.7f, 0.3f, 0), Color(0.05f, 0.2f, 0.95f, 0),
                           Color(0.6f, 0.6f, 0.1f, 0)}) {
        expectColor(colorFromHsv(colorToHsv(c)), c.r, c.g, c.b, 1, 1e-5f);
        // The three-float forms overwrite their arguments. They must agree exactly with the Color
        // form on the way to HSV, and come back to the original within rounding.
        float r = c.r, g = c.g, b = c.b;
        rgbToHsv(r, g, b);
        const Color hsv = colorToHsv(c);
        EXPECT_EQ(r, hsv.r);
        EXPECT_EQ(g, hsv.g);
        EXPECT_EQ(b, hsv.b);
        hsvToRgb(r, g, b);
        EXPECT_NEAR(r, c.r, 1e-5f);
        EXPECT_NEAR(g, c.g, 1e-5f);
        EXPECT_NEAR(b, c.b, 1e-5f);
    }
}

TEST(Color, GammaCorrectKeepsAlpha) {
    // The exponent is 1 / gamma: gamma 0.5 squares 0.25 to 0.0625, and gamma 2 takes its root,
    // 0.5.
    expectColor(colorGammaCorrect(Color(0.25f, 1, 0, 0.5f), 0.5f), 0.0625f, 1, 0, 0.5f);
    expectColor(colorGammaCorrect(Color(0.25f, 0.64f, 1, 0.7f), 2.0f), 0.5f, 0.8f, 1, 0.7f, 1e-6f);
}

TEST(Color, QuantizeTakesTheFloorAndClamps) {
    kx::MersenneTwister g(1);
    // This copy keeps the generator's state from before the calls, to show later that they drew
    // nothing.
    const kx::MersenneTwister untouched = g;
    Color c(1, 0.5f, 0.999f, -0.1f);
    // 0.5 * 255 = 127.5 gives 127 and 0.999 * 255 = 254.7 gives 254, so values are cut, not
    // rounded. The negative alpha becomes 0.
    colorQuantize8Bit(c, g, false);
    expectColor(c, 255, 127, 254, 0, 0.0f);
    Color d(2, std::numeric_limits<float>::quiet_NaN(), 0.2f, 1);
    colorQuantize8Bit(d, g, false);
    expectColor(d, 255, 0, 51, 255, 0.0f);
    // No dithering, no draws.
    kx::MersenneTwister copy = untouched;
    EXPECT_EQ(g.nextUInt(), copy.nextUInt());
}

TEST(Color, DitheringDrawsOncePerChannelAndKeepsTheMean) {
    kx::MersenneTwister g(99);
    // The same seed gives the same sequence, so four skipped draws bring this twin level with one
    // dithered colour.
    kx::MersenneTwister oracle(99);
    Color ends(1, 0, 1, 0);
    colorQuantize8Bit(ends, g, true);
    // Dithering must not move the end values, so full and zero channels come out as without it.
    expectColor(ends, 255, 0, 255, 0, 0.0f);
    for (int i = 0; i < 4; ++i) (void)oracle.nextUInt();
    EXPECT_EQ(g.nextUInt(), oracle.nextUInt());

    // 0.3 * 255 = 76.5: 76 or 77, each about half the time.
    double sum = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        Color c(0.3f, 0.3f, 0.3f, 0.3f);
        colorQuantize8Bit(c, g, true);
        ASSERT_TRUE(c.r == 76 || c.r == 77) << c.r;
        sum += c.r + c.g + c.b + c.a;
    }
    // The mean runs over 80000 channel values, enough to tell a fair dither from one that always
    // cuts 76.5 to 76.
    EXPECT_NEAR(sum / (4.0 * n), 0.3 * 255, 0.05);
}

TEST(Color, TextForms) {
    EXPECT_EQ(colorToString(Color(0, 0, 0, 1)), "(0.0000, 0.0000, 0.0000, 1.0000)");
    EXPECT_EQ(colorToString(Color(-0.5f, 10, 0, 1)), "(-0.5000, 10.0000, 0.0000, 1.0000)");
    EXPECT_EQ(colorToString(Color(1, 0.5f, 0, 1)), "(1.0000, 0.5000, 0.0000, 1.0000)");
    // A colour without alpha prints three numbers, again with four decimals.
    EXPECT_EQ(colorToString(kx::_RGB<float>(0.25f, 1, 3)), "(0.2500, 1.0000, 3.0000)");
    // Huge channels print in full.
    EXPECT_EQ(colorToString(kx::_RGB<float>(1e20f, 0, 0)), "(100000002004087734272.0000, 0.0000, 0.0000)");
}

} // namespace
