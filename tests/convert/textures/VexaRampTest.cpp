// The ramp texture and the other 2D procedural textures as the converter
// makes them from host nodes: codes, links over the host's rows, and the
// ramp's lookups over its "colorEntryList".
#include "convert/textures/VexaRamp.h"

#include "convert/ConvertTest.h"
#include "convert/textures/VexaTexture2dNode.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/hit/Intersection.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using converttest::ConvertTest;
using kx::Color;

// One element of "colorEntryList". Positions may be unsorted, repeated or outside [0, 1]. Only r,
// g and b reach the script, so the alpha of `color` has no effect on the ramp.
struct Entry {
    float position;
    Color color;
};

// Builds ramps from script text, so each test covers conversion, linking and shading together. The
// helpers read a finished ramp through its output nodes.
class RampTest : public ConvertTest {
protected:
    // A ramp of `type` and `interpolation` over `entries`, plus `extra`
    // setAttr commands, converted and linked.
    kx::ShaderBlock& ramp(int type, int interpolation, const std::vector<Entry>& entries,
                          const std::string& extra = "") {
        // The counter gives each ramp of a test its own name, since several are alive at once and
        // `block` finds them by name.
        const std::string name = "ramp" + std::to_string(count++);
        std::ostringstream script;
        script << "createNode ramp -n " << name << ";";
        script << "setAttr " << name << ".type " << type << ";";
        script << "setAttr " << name << ".interpolation " << interpolation << ";";
        // Entries are written under consecutive indices in the given order, unsorted, so the index
        // is the list order that settles ties between equal positions.
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string element = name + ".colorEntryList[" + std::to_string(i) + "].";
            const Entry& e = entries[i];
            script << "setAttr " << element << "position " << e.position << ";";
            script << "setAttr " << element << "color " << e.color.r << " " << e.color.g << " " << e.color.b << ";";
        }
        std::string more = extra;
        // `@` in `extra` stands for the ramp's name, which the caller can't know beforehand. Each
        // pass replaces the first one left; the loop ends because the name holds no `@` itself.
        for (size_t at = more.find('@'); at != std::string::npos; at = more.find('@')) more.replace(at, 1, name);
        script << more;
        vel(script.str());
        kx::ShaderBlock& made = block(name);
        bool linkedOk = false;
        // The link runs inside the capture so that its messages can be shown with a failure. Its
        // result comes out through `linkedOk`.
        const std::string log = logOf([&] { linkedOk = made.link(); });
        // These are EXPECT and not ASSERT because gtest's ASSERT macros return without a value,
        // which a function returning a reference doesn't allow.
        EXPECT_TRUE(linkedOk) << log;
        EXPECT_EQ(log.find("Link Error"), std::string::npos) << log;
        return made;
    }
    // Shades one point, with nothing but the uv set on the hit. The context points at the local
    // hit, so the node is evaluated before the function returns.
    static Color at(kx::ShaderBlock& block, float u, float v, bool secondary = false) {
        kx::Intersection hit;
        hit.uv = kx::Vec2<float>(u, v);
        kx::ShaderContext context(&hit, nullptr, nullptr);
        const kx::ShaderNode* node = block.getOutputNode("outColor");
        return secondary ? node->calcColorSecondary(context) : node->calcColor(context);
    }
    static float alphaAt(kx::ShaderBlock& block, float u, float v) {
        kx::Intersection hit;
        hit.uv = kx::Vec2<float>(u, v);
        kx::ShaderContext context(&hit, nullptr, nullptr);
        return block.getOutputNode("outAlpha")->calcFloat(context);
    }
    // Alpha is left out: the expected colours here carry alpha 0, while a ramp's alpha follows its
    // luminance. Tests that care about alpha check it on its own.
    static void expectRgb(const Color& actual, const Color& expected, float tolerance = 1e-5f) {
        EXPECT_NEAR(actual.r, expected.r, tolerance);
        EXPECT_NEAR(actual.g, expected.g, tolerance);
        EXPECT_NEAR(actual.b, expected.b, tolerance);
    }
    int count = 0;
};

const Color kBlack(0, 0, 0, 0), kWhite(1, 1, 1, 0), kRed(1, 0, 0, 0), kGreen(0, 1, 0, 0), kBlue(0, 0, 1, 0);

TEST_F(ConvertTest, EachProceduralTextureBecomesIts2dBlockOverTheHostsAttributes) {
    const struct {
        const char* type;
        int code;
    } cases[] = {{"fractal", 8}, {"noise", 6}, {"mountain", 16}, {"cloth", 7}, {"ramp", 15}};
    for (const auto& c : cases) {
        // Each type occurs once in the table, so the prefixed names can't collide.
        const std::string name = std::string("a") + c.type;
        vel("createNode " + std::string(c.type) + " -n " + name);
        kx::ShaderBlock& made = block(name);
        bool linkedOk = false;
        const std::string log = logOf([&] { linkedOk = made.link(); });
        EXPECT_TRUE(linkedOk) << c.type << "\n" << log;
        EXPECT_EQ(log.find("Link Error"), std::string::npos) << c.type << "\n" << log;
        EXPECT_EQ(made.getTypeCode(), c.code) << c.type;
        const kx::ShaderNode* color = made.getOutputNode("outColor");
        const kx::ShaderNode* alpha = made.getOutputNode("outAlpha");
        // These must be ASSERTs because both pointers are used below. A dynamic_cast of null gives
        // null, so an absent output node stops the test here as well.
        ASSERT_NE(dynamic_cast<const kx::VexaColorTexture2dNode*>(color), nullptr) << c.type;
        ASSERT_NE(dynamic_cast<const kx::VexaFloatTexture2dNode*>(alpha), nullptr) << c.type;
        kx::Intersection hit;
        hit.uv = kx::Vec2<float>(0.3f, 0.6f);
        kx::ShaderContext context(&hit, nullptr, nullptr);
        const Color value = color->calcColor(context);
        EXPECT_TRUE(std::isfinite(value.r) && std::isfinite(value.a)) << c.type;
        // The mountain's colour alpha is the balance of 0, its alpha a noise.
        if (c.code != 16) {
            EXPECT_FLOAT_EQ(alpha->calcFloat(context), value.a) << c.type;
        }
    }
}

TEST_F(RampTest, CoordinatesWrapWithOneKept) {
    // A black to white ramp with linear blending makes the grey value equal to the wrapped u. So
    // 1.5 reads 0.5 and -0.25 reads 0.75, while 1.0 must stay 1 and not wrap round to 0.
    kx::ShaderBlock& r = ramp(1, 1, {{0, kBlack}, {1, kWhite}});
    const struct {
        float u, expected;
    } cases[] = {{1.0f, 1.0f}, {1.5f, 0.5f}, {-0.25f, 0.75f}, {0.25f, 0.25f}};
    for (const auto& c : cases) {
        const Color got = at(r, c.u, 0.3f);
        expectRgb(got, Color(c.expected, c.expected, c.expected, 0));
        EXPECT_NEAR(got.a, got.luminance(), 1e-6f);
    }
    // NaN and infinity have no fractional part to wrap to, so both must come out as exactly 0.
    EXPECT_EQ(kx::wrapRampCoordinate(std::nanf("")), 0.0f);
    EXPECT_EQ(kx::wrapRampCoordinate(-INFINITY), 0.0f);
}

TEST_F(RampTest, UnsortedEntriesTiesAndTheEndsForEveryInterpolation) {
    // By position this is green, white (both 0.2), blue, red. Green has index 1 and white index 3,
    // so green wins the tie.
    const std::vector<Entry> entries = {{0.8f, kRed}, {0.2f, kGreen}, {0.5f, kBlue}, {0.2f, kWhite}};
    // Each lookup falls on an entry or beyond the outermost ones, where the shape of the blend
    // curve must not matter. That is why one set of expectations serves all seven codes.
    for (int interpolation = 0; interpolation <= 6; ++interpolation) {
        kx::ShaderBlock& r = ramp(0, interpolation, entries);
        expectRgb(at(r, 0.5f, 0.5f), kBlue);
        // Among equal positions the first in list order.
        expectRgb(at(r, 0.5f, 0.2f), kGreen);
        // Before the first entry and after the last one the nearest end colour holds, without
        // wrapping round to the other end.
        expectRgb(at(r, 0.5f, 0.1f), kGreen);
        expectRgb(at(r, 0.5f, 0.95f), kRed);
    }
    // Positions outside [0, 1] act as the ends.
    kx::ShaderBlock& ends = ramp(0, 1, {{7, kWhite}, {-3, kBlack}});
    expectRgb(at(ends, 0.5f, 0.0f), kBlack);
    expectRgb(at(ends, 0.5f, 1.0f), kWhite);
    // With 7 acting as 1 and -3 as 0, the blend at 0.25 is 0.25. Unlimited positions would give
    // (0.25 + 3) / 10 = 0.325.
    expectRgb(at(ends, 0.5f, 0.25f), Color(0.25f, 0.25f, 0.25f, 0));
}

TEST_F(RampTest, OneEntryAndNoEntryByType) {
    const Color c(0.5f, 0.25f, 0.8f, 0);
    const float u = 0.3f, v = 0.6f;
    for (int type = 0; type <= 8; ++type) {
        kx::ShaderBlock& one = ramp(type, 1, {{0.4f, c}});
        Color expected = c;
        // Type 6 multiplies two lookups. With one entry both return c, so each channel is squared,
        // for example 0.5 to 0.25.
        if (type == 6) expected = Color(c.r * c.r, c.g * c.g, c.b * c.b, 0);
        if (type == 7) {
            // For type 7 a single entry counts for one corner only and the others add nothing. The
            // weight is 0.7 * 0.4 = 0.28, so red 0.5 becomes 0.14.
            const float w = (1 - u) * (1 - v);
            expected = Color(c.r * w, c.g * w, c.b * w, 0);
        }
        expectRgb(at(one, u, v), expected);
        // An empty list must give black with alpha 0 for every type.
        kx::ShaderBlock& none = ramp(type, 1, {});
        const Color black = at(none, u, v);
        expectRgb(black, kBlack);
        EXPECT_EQ(black.a, 0.0f);
    }
}

TEST_F(RampTest, RadialTypeReadsZeroAtTheCentre) {
    kx::ShaderBlock& r = ramp(3, 1, {{0, kRed}, {1, kBlue}});
    // The centre has no direction and must read position 0. Treating it as angle 0 would give the
    // middle of the ramp, as in the check below, and so purple instead of red.
    expectRgb(at(r, 0.5f, 0.5f), kRed);
    // atan2(du, dv): straight up (du 0, dv > 0) is the middle of the ramp.
    expectRgb(at(r, 0.5f, 0.9f), Color(0.5f, 0, 0.5f, 0));
}

TEST_F(RampTest, NegativeAmountsSwitchTheirEffectOff) {
    const std::vector<Entry> entries = {{0, kRed}, {0.5f, kGreen}, {1, kBlue}};
    kx::ShaderBlock& plain = ramp(2, 1, entries);
    kx::ShaderBlock& negative =
        ramp(2, 1, entries,
             "setAttr @.noise -1; setAttr @.uWave -0.3; setAttr @.vWave -0.3; setAttr @.hueNoise -1;"
             "setAttr @.satNoise -1; setAttr @.valNoise -1;");
    kx::ShaderBlock& waved = ramp(2, 1, entries, "setAttr @.vWave 0.1;");
    for (const float u : {0.1f, 0.45f, 0.8f}) {
        // Compared exactly: an effect that is switched off must not disturb the result even by
        // rounding.
        EXPECT_EQ(at(negative, u, 0.3f).g, at(plain, u, 0.3f).g);
        // A positive v wave moves v by 0.1 sin(2πu).
        const float moved = 0.3f + 0.1f * std::sin(6.2831855f * u);
        expectRgb(at(waved, u, 0.3f), at(plain, u, moved));
    }
}

TEST_F(RampTest, CurvesFiveAndSixMirrorEachOtherBySign) {
    const float t = 0.25f;
    // At t = 0.25 `up` is about 0.383 and `down` about 0.076, far enough apart to show which curve
    // was taken.
    const float up = std::sin(t * 1.5707964f), down = 1.0f + std::sin((t - 1.0f) * 1.5707964f);
    const struct {
        float s, five, six;
    } cases[] = {{1.0f, up, down}, {-1.0f, down, up}, {0.0f, down, down}};
    // The sign of s picks the curve: code 5 takes `up` for a positive s and `down` for a negative
    // one, and code 6 the reverse. Zero gives `down` for both. The unknown code -2 behaves as 6.
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(kx::rampBlendWeight(5, t, c.s), c.five);
        EXPECT_FLOAT_EQ(kx::rampBlendWeight(6, t, c.s), c.six);
        EXPECT_FLOAT_EQ(kx::rampBlendWeight(-2, t, c.s), c.six);
    }
    EXPECT_FLOAT_EQ(kx::rampBlendWeight(4, 0.5f, 0), 0.5f);
    kx::ShaderBlock& five = ramp(0, 5, {{0, kBlack}, {1, kWhite}});
    kx::ShaderBlock& six = ramp(0, 6, {{0, kBlack}, {1, kWhite}});
    // Going from black to white acts as a positive sign, so the ramps give the values of the s = 1
    // row.
    expectRgb(at(five, 0.5f, t), Color(up, up, up, 0));
    expectRgb(at(six, 0.5f, t), Color(down, down, down, 0));
}

TEST_F(RampTest, MarkerBoundsAndAlpha) {
    kx::ShaderBlock& r = ramp(0, 1, {{0, Color(0.2f, 0.9f, 0.4f, 0)}, {1, Color(0.6f, 0.1f, 0.8f, 0)}},
                              "setAttr @.defaultColor 0.5 0.25 0.125; setAttr @.invert 1;");
    // The largest float in both coordinates marks a point without usable uv, and the ramp answers
    // with defaultColor. Its alpha is the plain luminance even though invert is on.
    const Color d = at(r, 3.4028235e38f, 3.4028235e38f);
    expectRgb(d, Color(0.5f, 0.25f, 0.125f, 0));
    EXPECT_NEAR(d.a, Color(0.5f, 0.25f, 0.125f, 0).luminance(), 1e-6f);
    EXPECT_NEAR(alphaAt(r, 3.4028235e38f, 3.4028235e38f), d.a, 1e-6f);
    const kx::ShaderNode* color = r.getOutputNode("outColor");
    const Color lo = color->minColor(), hi = color->maxColor();
    // Bounds are taken per channel over the entries, so neither needs to be an entry's colour: the
    // lowest green, 0.1, comes from the second entry and the lowest red from the first. Alpha
    // always spans 0 to 1.
    EXPECT_TRUE(lo.r == 0.2f && lo.g == 0.1f && lo.b == 0.4f && lo.a == 0.0f);
    EXPECT_TRUE(hi.r == 0.6f && hi.g == 0.9f && hi.b == 0.8f && hi.a == 1.0f);
    // Inverted: the alpha output is 1 − the luminance.
    const Color c = at(r, 0.5f, 0.5f);
    EXPECT_NEAR(alphaAt(r, 0.5f, 0.5f), c.a, 1e-6f);
    // Halfway between the two entries the colour is (0.4, 0.5, 0.6).
    EXPECT_NEAR(c.a, 1.0f - Color(0.4f, 0.5f, 0.6f, 0).luminance(), 1e-5f);
    kx::ShaderBlock& empty = ramp(0, 1, {});
    // Without entries the colour bounds collapse to 0, but alpha keeps its range of 0 to 1.
    const Color elo = empty.getOutputNode("outColor")->minColor(), ehi = empty.getOutputNode("outColor")->maxColor();
    EXPECT_TRUE(elo.r == 0 && elo.a == 0 && ehi.r == 0 && ehi.a == 1);
}

} // namespace
