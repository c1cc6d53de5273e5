/*
 * Compares the fractal and noise textures with values computed directly from the noise functions
 * and helper classes. A test starts from a fresh baseline of inputs, overrides what it examines
 * and moves the set into a node, often reading just the red channel of the grey result. Most
 * fractal tests pin the octave count so that the footprint has no influence, and one checks how
 * the footprint yields that count. The random table follows an environment variable, so its test
 * evaluates in forked children that report through a pipe. The noise tests configure a helper
 * object to match the inputs.
 */
#include "convert/textures/VexaFractalTextures.h"

#include "convert/textures/RandomTableChoice.h"
#include "convert/textures/TextureNoise.h"
#include "convert/textures/VexaVolumeTexture.h"
#include "SolidTextureFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

using namespace solidtest;
using kx::Color;
using V2 = kx::Vec2<float>;
using FractalColor = kx::VexaFractal::FractalNodeColor;
using FractalAlpha = kx::VexaFractal::FractalNodeAlpha;
using NoiseColor = kx::VexaNoise::NoiseNodeColor;
using NoiseAlpha = kx::VexaNoise::NoiseNodeAlpha;

// The first point equals the uvCoord in fractalInputs, so results there can be compared with nodes
// linked straight from the baseline.
const V2 kUVs[] = {V2(0.13f, 0.27f), V2(0.71f, 0.05f), V2(0.42f, 0.93f)};

// The 2D base inputs and the fractal's host defaults; a footprint of 0.01
// (w = 0.32 after the ×32).
Inputs fractalInputs() {
    Inputs in;
    in.set("uvCoord", V2(0.13f, 0.27f)).set("uvFilterSize", V2(0.01f, 0.01f));
    in.set("levelMin", 0.0f).set("levelMax", 9.0f).set("timeRatio", 2.0f);
    return in;
}

// Reads red alone, so a difference between the channels would go unnoticed here; tests that care
// compare whole colours.
float grey(const kx::ShaderNode& node) {
    kx::ShaderContext context(nullptr, nullptr, nullptr);
    return node.calcColor(context).r;
}

// Takes the inputs by value because linking consumes them. The uvCoord is set last and replaces
// whatever the caller's set held.
float fractalAt(Inputs in, const V2& uv) {
    in.set("uvCoord", uv);
    Linked<FractalColor> texture(std::move(in));
    return grey(texture.node);
}

// Equal ends collapse the clamp range to one value, so the footprint's own count is overridden and
// exactly this many octaves are summed, fractions included.
float levelsFor(float levels, Inputs in, const V2& uv) {
    in.set("levelMin", levels).set("levelMax", levels);
    return fractalAt(std::move(in), uv);
}

TEST(FractalTexture, LevelCountWeightsOctavesAndTheFractionalLast) {
    for (const V2& uv : kUVs) {
        // One octave: the plain noise value, weighted by the amplitude.
        Inputs one = fractalInputs();
        // With a noise value of 0.4 the result is (0.4 * 0.5 + 1) * 0.5 = 0.6: the amplitude
        // scales the signed noise before it is mapped from -1..1 to 0..1.
        one.set("amplitude", 0.5f);
        EXPECT_FLOAT_EQ(levelsFor(1.0f, std::move(one), uv), (kx::noise2(uv.x, uv.y) * 0.5f + 1.0f) * 0.5f);
        // A whole count n evaluates n octaves; n + 0.5 adds half of the next.
        const float two = levelsFor(2.0f, fractalInputs(), uv);
        const float three = levelsFor(3.0f, fractalInputs(), uv);
        const float half = levelsFor(2.5f, fractalInputs(), uv);
        // The constant offset of the 0..1 mapping cancels in both differences, so the fraction can
        // be checked without knowing the octave weights.
        EXPECT_NEAR(half - two, 0.5f * (three - two), 1e-6f);
        // Guards the check above, which would also pass as 0 = 0 if the third octave contributed
        // nothing.
        EXPECT_NE(two, three);
    }
}

TEST(FractalTexture, LevelRangeAndFrequencyRatioSetTheCount) {
    // w = 0.32: the count from the footprint is -1.4427933 ln w for ratio 2,
    // -ln w / ln f otherwise, 1.01 standing in for ratios up to 1.01.
    const float w = 0.32f;
    struct Case {
        float frequencyRatio, levelMin, levelMax, expected;
    };
    // For w = 0.32 the footprint gives about 1.644 octaves at ratio 2 and about 114.5 at ratio
    // 1.01, which is why those rows need a levelMax of 300 to stay unclamped. In the clamping rows
    // 1.644 is lowered to 1.25 by the range 0.5..1.25, and raised to 2 by the range 2..3.
    const Case cases[] = {
        {2.0f, 0.0f, 30.0f, -1.4427933f * std::log(w)},
        {2.0001f, 0.0f, 30.0f, -std::log(w) / std::log(2.0001f)},
        {1.0f, 0.0f, 300.0f, -std::log(w) / std::log(1.01f)},
        {0.5f, 0.0f, 300.0f, -std::log(w) / std::log(1.01f)},
        // The range clamps, whichever end is given first.
        {2.0f, 0.5f, 1.25f, 1.25f},
        {2.0f, 1.25f, 0.5f, 1.25f},
        {2.0f, 3.0f, 2.0f, 2.0f},
    };
    for (const Case& c : cases) {
        for (const V2& uv : kUVs) {
            Inputs in = fractalInputs();
            in.set("frequencyRatio", c.frequencyRatio).set("levelMin", c.levelMin).set("levelMax", c.levelMax);
            // The reference needs the same frequencyRatio, because the ratio also spaces the
            // octaves; only the way the count is obtained may differ between the two sides.
            Inputs fixed = fractalInputs();
            fixed.set("frequencyRatio", c.frequencyRatio);
            EXPECT_FLOAT_EQ(fractalAt(std::move(in), uv), levelsFor(c.expected, std::move(fixed), uv))
                << c.frequencyRatio << " " << c.levelMin << " " << c.levelMax;
        }
    }
    // 2 and 2.0001 differ by the octave factor as well as by the scaling.
    EXPECT_NE(-1.4427933f * std::log(w), -std::log(w) / std::log(2.0001f));
}

TEST(FractalTexture, NoOctaveBiasAndThresholdCases) {
    struct Case {
        const char* what;
        float levels, bias, threshold;
        std::function<float(float)> expected; // of the plain noise value
    };
    // Without octaves the sum is 0, which maps to 0.5, and the threshold is added after that: 0.5
    // + 0.2 = 0.7, 0.5 + 0.8 is capped at 1, and 0.5 - 2 = -1.5 passes because there is no lower
    // limit. Bias -1 removes all four octaves, leaving 0.5 + 0.1. Bias 1 turns the noise into +1
    // or -1, which map to 1 and 0.
    const Case cases[] = {
        {"no octave", 0.0f, 0.0f, 0.2f, [](float) { return 0.7f; }},
        {"no octave, capped", 0.0f, 0.0f, 0.8f, [](float) { return 1.0f; }},
        {"threshold -2 not clamped", 0.0f, 0.0f, -2.0f, [](float) { return -1.5f; }},
        {"bias -1 silences", 4.0f, -1.0f, 0.1f, [](float) { return 0.6f; }},
        {"bias 1 gives the sign", 1.0f, 1.0f, 0.0f, [](float x) { return x >= 0.0f ? 1.0f : 0.0f; }},
    };
    for (const Case& c : cases) {
        for (const V2& uv : kUVs) {
            Inputs in = fractalInputs();
            in.set("bias", c.bias).set("threshold", c.threshold);
            EXPECT_FLOAT_EQ(levelsFor(c.levels, std::move(in), uv), c.expected(kx::noise2(uv.x, uv.y)))
                << c.what;
        }
    }
}

TEST(FractalTexture, TimeCountsOnlyWhenAnimated) {
    for (const V2& uv : kUVs) {
        Inputs still = fractalInputs();
        // Both time inputs differ from the baseline, so equality shows that neither has an effect
        // while animated is unset.
        still.set("time", 5.0f).set("timeRatio", 3.0f);
        EXPECT_FLOAT_EQ(fractalAt(std::move(still), uv), fractalAt(fractalInputs(), uv));
        Inputs moving = fractalInputs();
        // When animated, time becomes the third noise coordinate. The first octave uses it
        // unscaled, so timeRatio does not enter the expected value.
        moving.set("animated", true).set("time", 0.37f).set("amplitude", 0.25f);
        EXPECT_FLOAT_EQ(levelsFor(1.0f, std::move(moving), uv),
                        (kx::noise3f(uv.x, uv.y, 0.37f) * 0.25f + 1.0f) * 0.5f);
    }
}

TEST(FractalTexture, OutputsSecondaryFormMarkerAndBounds) {
    Inputs in = fractalInputs();
    in.set("alphaIsLuminance", true).set("alphaGain", 2.0f).set("animated", true).set("time", 0.6f);
    // Supplies 0.5 to the primary evaluation and 0.25 to the secondary one, so the test can tell
    // which form the node asked its input for.
    in.put("amplitude", std::make_unique<TwoSlotFloat>(0.5f, 0.25f));
    // One block feeds both nodes, so their results are comparable. It is declared before them and
    // therefore destroyed after them.
    InputBlock block(std::move(in));
    FractalColor color;
    FractalAlpha alpha;
    ASSERT_TRUE(color.init(block));
    ASSERT_TRUE(alpha.init(block));
    kx::ShaderContext context(nullptr, nullptr, nullptr);
    const Color c = color.calcColor(context);
    // With alphaIsLuminance set, alpha is the luminance of the grey result times the gain of 2.
    EXPECT_FLOAT_EQ(c.a, 2.0f * Color(c.r, c.r, c.r, 0).luminance());
    // The alpha output ignores alphaIsLuminance.
    EXPECT_FLOAT_EQ(alpha.calcFloat(context), 2.0f * c.r);
    // Secondary: no footprint (levelMax 9 octaves), no time, the Secondary amplitude.
    Inputs fine = fractalInputs();
    // Raising levelMin to the baseline's levelMax of 9 fixes the count, whatever a zero footprint
    // would give. Time stays unset here, while the node under test has 0.6, so equality shows that
    // the secondary form ignores it.
    fine.set("uvFilterSize", V2(0, 0)).set("levelMin", 9.0f).set("animated", true).set("amplitude", 0.25f);
    EXPECT_FLOAT_EQ(color.calcColorSecondary(context).r, fractalAt(std::move(fine), V2(0.13f, 0.27f)));
    // Bounds: amplitude -5..5 (not constant), threshold 0, capped at 1.
    EXPECT_FLOAT_EQ(color.minColor().r, 1.0f);
    EXPECT_FLOAT_EQ(color.maxColor().r, 1.0f);
    // The gain applies after the cap: 1 * 2 = 2.
    EXPECT_FLOAT_EQ(alpha.maxFloat(), 2.0f);

    Inputs marker = fractalInputs();
    // The largest finite float in both coordinates marks a missing UV. Invert is on to show that
    // the default colour comes back unchanged, with its luminance as alpha.
    marker.set("uvCoord", V2(3.4028235e38f, 3.4028235e38f)).set("invert", true);
    Linked<FractalColor> none(std::move(marker));
    const Color d = none.node.calcColor(context);
    EXPECT_TRUE(sameColor(d, Color(0.5f, 0.25f, 0.125f, Color(0.5f, 0.25f, 0.125f, 0).luminance())));

    Inputs amplitudes = fractalInputs();
    amplitudes.set("amplitude", 0.5f).set("threshold", 0.1f);
    Linked<FractalColor> bounded(std::move(amplitudes));
    // The bounds assume noise in -1..1: (1 - 0.5) * 0.5 + 0.1 = 0.35 below and (1 + 0.5) * 0.5 +
    // 0.1 = 0.85 above.
    EXPECT_FLOAT_EQ(bounded.node.minColor().r, 0.35f);
    EXPECT_FLOAT_EQ(bounded.node.maxColor().r, 0.85f);
}

// The fractal's value at one point in a child process started with the
// variable set or absent.
float fractalInChild(bool old) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The child gets its own copy of the environment and of the table, so changing them leaves the
    // other tests in this process untouched.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (old) setenv("VEXA_RENDERER_OLD_RANDOM_TABLE", "", 1);
        else unsetenv("VEXA_RENDERER_OLD_RANDOM_TABLE");
        // Must run after the variable is changed and before any noise is evaluated. A fork does
        // not load the program again, so the choice has to be repeated by hand.
        kx::chooseRandomTableAtLoad();
        float values[2] = {levelsFor(4.0f, fractalInputs(), V2(0.13f, 0.27f)), kx::noise2(0.13, 0.27)};
        // Four octaves of the plain scaling on the noise of the chosen table.
        float expected = 0.0f, a = 1.0f, u = 0.13f, v = 0.27f;
        for (int i = 0; i < 4; ++i, a *= 0.707f, u *= 2.0f, v *= 2.0f) expected += kx::noise2(u, v) * a;
        // The comparison is exact. With the old table the plain doubling of coordinates must
        // reproduce the texture, and with the other table it must not; a mismatch in either
        // direction replaces the second value with the marker -100.
        const bool plain = values[0] == (expected + 1.0f) * 0.5f;
        values[1] = plain == old ? values[1] : -100.0f;
        const bool written = write(fds[1], values, sizeof values) == ssize_t(sizeof values);
        // Leaves without running exit handlers or flushing buffers copied from the parent, and
        // keeps the child from carrying on with the remaining tests.
        _exit(written ? 0 : 1);
    }
    // With the parent's write end closed, the read below reaches end of file if the child dies
    // early, instead of blocking forever.
    close(fds[1]);
    float values[2] = {};
    EXPECT_EQ(read(fds[0], values, sizeof values), ssize_t(sizeof values));
    close(fds[0]);
    int status = 0;
    // Reaps the child; its exit code is 0 only if both floats were written in full.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(values[1], -100.0f) << "octave coordinates do not follow the table choice";
    return values[0];
}

TEST(FractalTexture, OldRandomTableChangesValuesAndOctaveCoordinates) {
    // Each call forks its own child, so neither setting leaks into the other.
    EXPECT_NE(fractalInChild(true), fractalInChild(false));
}

// --- noise --------------------------------------------------------------------

Inputs noiseInputs(const V2& uv) {
    // These values are repeated in common(), and the time of 0.25 is repeated in the direct
    // evaluations, so a change here must be made there too.
    Inputs in;
    in.set("uvCoord", uv).set("uvFilterSize", V2(0, 0));
    in.set("implodeCenter", V2(0.5f, 0.5f)).set("amplitude", 0.9f).set("ratio", 0.6f).set("frequency", 4.0f);
    in.set("frequencyRatio", 2.5f).set("time", 0.25f);
    return in;
}

// Depth is a 16-bit parameter, matching the width to which the texture is expected to reduce
// depthMax. The helper takes the inverse of frequencyRatio, 1 / 2.5 = 0.4.
void common(kx::VexaVolumeTexture& n, int16_t depth, float inverseRatio = static_cast<float>(1.0 / 2.5)) {
    n.amplitude = 0.9f;
    n.ratio = 0.6f;
    n.depthMax = depth;
    n.frequency = 4.0f;
    n.inverseFrequencyRatio = inverseRatio;
    n.implodeCenter = V3(0.5f, 0.5f, 0);
}

TEST(NoiseTexture, EachNoiseTypeEvaluatesItsKindIn2d) {
    struct Case {
        const char* what;
        int noiseType, depthMax, numWaves;
        float frequencyRatio;
        std::function<float(const V2&)> direct;
    };
    // The large counts show wrapping to 16 bits: 65541 - 65536 = 5 waves, 70000 - 65536 = 4464 and
    // 40000 - 65536 = -25536 levels. A negative wave count acts as 0, an unlisted noise type falls
    // back to plain Perlin, and a frequencyRatio of 0 gives an inverse of 0 instead of a division
    // by zero.
    const Case cases[] = {
        {"perlin", 0, 3, 5, 2.5f, [](const V2& q) { kx::VexaPerlinHelper n; common(n, 3); return n.evaluate2d(q.x, q.y, 0.25f); }},
        {"billow", 1, 3, 5, 2.5f, [](const V2& q) {
             kx::VexaBillowHelper n;
             common(n, 3);
             // The inputs set none of these four, so this row also fixes the defaults that the
             // texture must use.
             n.density = 1.0f, n.spottyness = 0.1f, n.randomness = 1.0f, n.falloff = 2;
             return n.evaluate2d(q.x, q.y, 0.25f);
         }},
        {"waves", 2, 3, 5, 2.5f, [](const V2& q) { kx::VexaCosHelper n; common(n, 3); n.numWaves = 5; return n.evaluate2d(q.x, q.y, 0.25f); }},
        {"no waves", 2, 3, -4, 2.5f, [](const V2& q) { kx::VexaCosHelper n; common(n, 3); n.numWaves = 0; return n.evaluate2d(q.x, q.y, 0.25f); }},
        {"waves 16 bits", 2, 3, 65541, 2.5f, [](const V2& q) { kx::VexaCosHelper n; common(n, 3); n.numWaves = 5; return n.evaluate2d(q.x, q.y, 0.25f); }},
        {"wispy", 3, 3, 5, 2.5f, [](const V2& q) { kx::VexaPerlinHelper n; common(n, 3); n.displaced = true; return n.evaluate2d(q.x, q.y, 0.25f); }},
        {"space time", 4, 3, 5, 2.5f, [](const V2& q) { kx::VexaPerlinHelper n; common(n, 3); n.timeNoise = true; return n.evaluate2d(q.x, q.y, 0.25f); }},
        {"other", 9, 3, 5, 2.5f, [](const V2& q) { kx::VexaPerlinHelper n; common(n, 3); return n.evaluate2d(q.x, q.y, 0.25f); }},
        {"depth 70000", 0, 70000, 5, 2.5f, [](const V2& q) { kx::VexaPerlinHelper n; common(n, 4464); return n.evaluate2d(q.x, q.y, 0.25f); }},
        {"depth 40000", 0, 40000, 5, 2.5f, [](const V2& q) { kx::VexaPerlinHelper n; common(n, -25536); return n.evaluate2d(q.x, q.y, 0.25f); }},
        {"ratio 0", 0, 3, 5, 0.0f, [](const V2& q) { kx::VexaPerlinHelper n; common(n, 3, 0.0f); return n.evaluate2d(q.x, q.y, 0.25f); }},
    };
    kx::ShaderContext context(nullptr, nullptr, nullptr);
    for (const Case& c : cases) {
        for (const V2& uv : kUVs) {
            Inputs in = noiseInputs(uv);
            in.set("noiseType", c.noiseType).set("depthMax", c.depthMax).set("numWaves", c.numWaves);
            in.set("frequencyRatio", c.frequencyRatio);
            Linked<NoiseColor> texture(std::move(in));
            const float v = c.direct(uv);
            // A reference that is not finite would prove nothing about agreement, so the test
            // stops there.
            ASSERT_TRUE(std::isfinite(v)) << c.what;
            // The value fills alpha as well as the colour channels, since alphaIsLuminance is not
            // set.
            EXPECT_TRUE(sameColor(texture.node.calcColor(context), Color(v, v, v, v))) << c.what;
        }
    }
}

TEST(NoiseTexture, SecondaryHasOneOctaveAndAlphaFollowsLuminance) {
    kx::ShaderContext context(nullptr, nullptr, nullptr);
    const V2 uv = kUVs[1];
    Inputs in = noiseInputs(uv);
    // A depth of 6 makes the secondary form's single octave distinguishable from the full sum.
    in.set("noiseType", 0).set("depthMax", 6).set("alphaIsLuminance", true);
    InputBlock block(std::move(in));
    NoiseColor color;
    NoiseAlpha alpha;
    ASSERT_TRUE(color.init(block));
    ASSERT_TRUE(alpha.init(block));
    kx::VexaPerlinHelper one;
    common(one, 1);
    const float v = one.evaluate2d(uv.x, uv.y, 0.25f);
    EXPECT_FLOAT_EQ(color.calcColorSecondary(context).r, v);
    const Color c = color.calcColor(context);
    // Unlike the fractal's alpha output, this one does honour alphaIsLuminance.
    EXPECT_FLOAT_EQ(alpha.calcFloat(context), Color(c.r, c.r, c.r, 0).luminance());
    EXPECT_EQ(alpha.minFloat(), 0.0f);
    EXPECT_EQ(alpha.maxFloat(), 1.0f);
    // amplitude 0.9, threshold 0: [0, 0.9].
    EXPECT_FLOAT_EQ(color.minColor().r, 0.0f);
    EXPECT_FLOAT_EQ(color.maxColor().r, 0.9f);
}

} // namespace
