/*
 * Checks the shared behaviour of 3D texture nodes, from placing the sample point to the final
 * balanced colour. FixedTexture hands shadeFrame a callback that returns a known raw colour and
 * records the placed point, so tests see both the result and whether the texture was evaluated at
 * all. Wrap, blend and the placement cube decide between the raw and the default colour. Other
 * tests call the balance, bounds, blend weight, filter width and determinant methods directly, and
 * the last ones check linking and the messages of the typed base classes.
 */
#include "convert/textures/VexaTexture3dNode.h"

#include "SolidTextureFixture.h"
#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace solidtest;
using kx::Color;

// A texture whose raw colour is fixed; it records the placed point.
class FixedTexture : public kx::VexaColorTexture3dNode {
public:
    // shadeFrame does the placing, the cube test, the balance and the blending. The callback runs
    // only if the point is to be evaluated, so a change to placed proves that it ran.
    [[nodiscard]] Color calcColor(kx::ShaderContext& context) const override {
        return shadeFrame(context, [&](const V3& q, const kx::Mtx4<float>&) {
            placed = q;
            return raw;
        });
    }
    Color raw{0.2f, 0.4f, 0.6f, 0.8f};
    // Mutable because the const calcColor writes it. The starting value -9 remains if the callback
    // never runs.
    mutable V3 placed{-9, -9, -9};
};

Color withLuminanceAlpha(Color c) {
    c.a = c.luminance();
    return c;
}

// The cube spans -1 to 1 on each axis and includes its faces. A NaN coordinate counts as outside,
// but with wrap on no point does, not even a NaN one.
TEST(Texture3dBase, OutsideTheCubeOnlyWithWrapOff) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        bool wrap;
        V3 q;
        bool outside;
    };
    // 1.0000001f rounds to the next float above 1, so these cases pin the comparison to the exact
    // face.
    const Case cases[] = {
        {false, V3(1, -1, 1), false},          {false, V3(-1, 1, -1), false},
        {false, V3(1.0000001f, 0, 0), true},   {false, V3(0, -1.0000001f, 0), true},
        {false, V3(0, 0, nan), true},          {true, V3(1e30f, -1e30f, nan), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kx::outsidePlacementCube(c.wrap, c.q), c.outside) << c.q.x << " " << c.q.y << " " << c.q.z;
}

TEST(Texture3dBase, OutsideGivesTheDefaultColourWithLuminanceAlphaAndNoBalance) {
    Inputs in;
    // Either setting would visibly change the default colour if the balance were applied to it.
    in.set("colorGain", Color(2, 2, 2, 1)).set("invert", true);
    Linked<FixedTexture> texture(std::move(in));
    // The default's own alpha of 0.75 is replaced by its luminance.
    const Color expected = withLuminanceAlpha(Color(0.5f, 0.25f, 0.125f, 0.75f));

    Sample outside(V3(1.0000001f, 0, 0));
    EXPECT_TRUE(sameColor(texture.node.calcColor(outside.context), expected));
    EXPECT_EQ(texture.node.placed.x, -9.0f) << "the raw colour was evaluated";

    // On the face the texture is evaluated and balanced: inverted, then doubled.
    Sample face(V3(1, -1, 0.5f));
    // Red: (1 - 0.2) * 2 = 1.6. Alpha is inverted but not doubled: 1 - 0.8 = 0.2.
    expectColorNear(texture.node.calcColor(face.context), Color(1.6f, 1.2f, 0.8f, 0.2f));
}

// With wrap on, the blend of 0.5 has no effect, even far outside the cube, and the raw colour
// comes back exactly. The placed point is the sample scaled by 0.5 and is not folded back into the
// cube: 100 becomes 50.
TEST(Texture3dBase, WrapEvaluatesEverywhereWithoutBlending) {
    Inputs in;
    in.set("wrap", true).set("blend", 0.5f).set("placementMatrix", scaling(0.5f));
    Linked<FixedTexture> texture(std::move(in));
    Sample far(V3(100, -40, 6));
    EXPECT_TRUE(sameColor(texture.node.calcColor(far.context), texture.node.raw));
    EXPECT_EQ(texture.node.placed.x, 50.0f);
    EXPECT_EQ(texture.node.placed.y, -20.0f);
    EXPECT_EQ(texture.node.placed.z, 3.0f);
}

// The band reaches inwards from each face by the blend value; at 0.5 it runs from 0.5 to 1. The
// weight is 0 at its inner edge and 1 on the face, and one coordinate on a face is enough for full
// weight. A blend of zero or less switches the fade off, even on a face.
TEST(Texture3dBase, BlendWeightFadesOverTheBandInsideTheFaces) {
    struct Case {
        float blend;
        V3 q;
        float weight;
    };
    const Case cases[] = {
        {0.0f, V3(0.999f, 0.999f, 0.999f), 0.0f}, {-1.0f, V3(1, 0, 0), 0.0f},
        {0.5f, V3(1, 0, 0), 1.0f},                {0.5f, V3(0, -1, 0.3f), 1.0f},
        {0.5f, V3(0.5f, -0.5f, 0.5f), 0.0f},       {0.5f, V3(0, 0, 0), 0.0f},
        // Half-way into the band: the cosine gives half of the fade.
        {0.5f, V3(0.75f, 0, 0), 0.5f},
    };
    for (const Case& c : cases) {
        Inputs in;
        in.set("blend", c.blend);
        Linked<FixedTexture> texture(std::move(in));
        Sample s(c.q);
        EXPECT_NEAR(texture.node.blendWeight(s.context, c.q), c.weight, 1e-6f) << c.blend << " " << c.q.x;
    }
}

// A point on the face is still inside, so it gets the default colour through blending. Unlike a
// point outside, it keeps the default's own alpha of 0.75.
TEST(Texture3dBase, FullBlendWeightGivesTheDefaultColourAsItIs) {
    Inputs in;
    in.set("blend", 0.5f);
    Linked<FixedTexture> texture(std::move(in));
    Sample face(V3(1, 0, 0));
    EXPECT_TRUE(sameColor(texture.node.calcColor(face.context), Color(0.5f, 0.25f, 0.125f, 0.75f)));
}

TEST(Texture3dBase, ColourBalanceInvertsAlphaTooAndMixesOnlyAboveTheThreshold) {
    Inputs in;
    // The alphas of gain and offset are set to 9 to show that they play no part; alpha has its own
    // gain and offset.
    in.set("invert", true)
        .set("colorGain", Color(2, 3, 4, 9))
        .set("colorOffset", Color(0.1f, 0.2f, 0.3f, 9))
        .set("alphaGain", 0.5f)
        .set("alphaOffset", 0.25f)
        .set("defaultColor", Color(1, 1, 1, 1));
    Linked<FixedTexture> texture(std::move(in));
    Sample s(V3(0, 0, 0));
    // Each channel is inverted first, then scaled, then offset. Alpha: (1 - 0.8) * 0.5 + 0.25 =
    // 0.35.
    const Color balanced(2 * 0.8f + 0.1f, 3 * 0.6f + 0.2f, 4 * 0.4f + 0.3f, 0.2f * 0.5f + 0.25f);

    Color c(0.2f, 0.4f, 0.6f, 0.8f);
    // The last argument is the blend weight. At exactly 0.0001 the default colour is not yet mixed
    // in.
    texture.node.applyColorBalance(s.context, c, 0.0001f);
    expectColorNear(c, balanced);

    c = Color(0.2f, 0.4f, 0.6f, 0.8f);
    texture.node.applyColorBalance(s.context, c, 0.00011f);
    // An exact comparison is needed, because so small a weight hardly moves the colour.
    EXPECT_FALSE(sameColor(c, balanced));
    expectColorNear(c, colorLerp(Color(1, 1, 1, 1), balanced, 0.00011f));
}

// An input that is not constant contributes its own minimum or maximum, here -1, -2, -3 and 1, 2,
// 3 for the gain and -5 and 5 for the alpha offset. The 7s and 8s given to the two-slot inputs
// must not reach the bounds. Constant inputs enter with their value, such as the colour offset of
// 0.5.
TEST(Texture3dBase, BalancedBoundsTakeConstantsOrTheInputsOwnBounds) {
    Inputs in;
    in.put("colorGain", std::make_unique<TwoSlotColor>(Color(7, 7, 7, 7), Color(8, 8, 8, 8)))
        .set("colorOffset", Color(0.5f, 0.5f, 0.5f, 0))
        .put("alphaOffset", std::make_unique<TwoSlotFloat>(7.0f, 8.0f))
        .set("alphaGain", 2.0f);
    Linked<FixedTexture> texture(std::move(in));
    Color low(1, 1, 1, 1);
    texture.node.colorBalanceMin(low);
    expectColorNear(low, Color(-1 + 0.5f, -2 + 0.5f, -3 + 0.5f, 2 - 5));
    Color high(1, 1, 1, 1);
    texture.node.colorBalanceMax(high);
    expectColorNear(high, Color(1.5f, 2.5f, 3.5f, 2 + 5));
}

TEST(Texture3dBase, FilterWidthIgnoresANegativeFilterAndNeverFallsBelowItsFloor) {
    struct Case {
        V3 size;
        float filter;
        float offset;
        float width;
    };
    // A negative filter counts as 0, and the width is the absolute value of size times filter plus
    // offset, at least 0.0001. Case one: 3 * 0.5 + 0.1 = 1.6, so the z size of 9 is not used. Last
    // case: 1 * 1 - 3 = -2 gives 2.
    const Case cases[] = {
        {V3(2, 3, 9), 0.5f, 0.1f, 1.6f},          {V3(2, 3, 9), -2.0f, -0.3f, 0.3f},
        {V3(2, 3, 9), -2.0f, 0.00005f, 0.0001f}, {V3(1, 1, 1), 1.0f, -3.0f, 2.0f},
    };
    for (const Case& c : cases) {
        Inputs in;
        in.set("filterSize", c.size).set("filter", c.filter).set("filterOffset", c.offset);
        Linked<FixedTexture> texture(std::move(in));
        Sample s(V3(0, 0, 0));
        EXPECT_NEAR(texture.node.filterWidth(s.context), c.width, 1e-6f) << c.filter << " " << c.offset;
    }
}

TEST(Texture3dBase, PrepareStoresTheDeterminantOfAConstantPlacementOnly) {
    kx::Mtx4<float> placement = scaling(2.0f);
    placement.m[4] = 1.0f; // a shear changes nothing of the determinant
    // This entry lies outside the upper 3x3 part, so it must not affect the result.
    placement.m[14] = 5.0f;
    EXPECT_FLOAT_EQ(kx::VexaTexture3dNode::determinant3(placement), 8.0f);
    kx::Mtx4<float> transposed;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) transposed.m[4 * c + r] = placement.m[4 * r + c];
    // The transpose has the same determinant, so the result does not depend on whether rows or
    // columns come first.
    EXPECT_FLOAT_EQ(kx::VexaTexture3dNode::determinant3(transposed), 8.0f);

    Inputs constant;
    constant.set("placementMatrix", placement);
    EXPECT_FLOAT_EQ(Linked<FixedTexture>(std::move(constant)).node.placementDeterminant(), 8.0f);
    Inputs varying;
    varying.put("placementMatrix", std::make_unique<VaryingMatrix>(placement));
    // Zero stands for a placement that is not constant, although this input was given the same
    // matrix.
    EXPECT_EQ(Linked<FixedTexture>(std::move(varying)).node.placementDeterminant(), 0.0f);
}

TEST(Texture3dBase, LocalPlacesTheObjectOriginAtThePlacementTranslation) {
    Inputs in;
    in.set("local", true)
        .set("wrap", true)
        .set("placementMatrix", translation(3, 4, 5))
        .set("matrixWorldToObject", translation(-1, -2, -3));
    Linked<FixedTexture> texture(std::move(in));
    // The world-to-object matrix takes (1, 2, 3) to the origin, and the placement then moves it to
    // (3, 4, 5). Without the local step the result would be (4, 6, 8).
    Sample objectOrigin(V3(1, 2, 3));
    (void)texture.node.calcColor(objectOrigin.context);
    EXPECT_EQ(texture.node.placed.x, 3.0f);
    EXPECT_EQ(texture.node.placed.y, 4.0f);
    EXPECT_EQ(texture.node.placed.z, 5.0f);
}

TEST(Texture3dBase, InitStopsAtTheFirstMissingInput) {
    Inputs in;
    in.remove("blend");
    InputBlock block(std::move(in));
    FixedTexture node;
    // The output is captured around init, so both its return value and its message can be checked.
    const std::string log = testsupport::captureOutput([&] { EXPECT_FALSE(node.init(block)); });
    EXPECT_NE(log.find("Link Error: Input blend not found in texture"), std::string::npos) << log;
    // The absent name of a later input shows that linking ended at the first failure.
    EXPECT_EQ(log.find("local"), std::string::npos) << "a later input was linked: " << log;
}

// The base classes log an error and return a fallback: black with zero alpha, 0, or a vector whose
// x is 1. The conversions build on that fallback, so the vector (1, 0, 0) reads as opaque red and
// as the float 1.
TEST(Texture3dBase, TypedVariantsReportWhatTheyDoNotComputeAndConvertTheRest) {
    Linked<kx::VexaColorTexture3dNode> color;
    Linked<kx::VexaFloatTexture3dNode> scalar;
    Linked<kx::VexaVec3Texture3dNode> vector;
    Linked<kx::VexaVec2Texture3dNode> pair;
    Sample s(V3(0, 0, 0));
    const std::string log = testsupport::captureOutput([&] {
        EXPECT_TRUE(sameColor(color.node.calcColor(s.context), Color(0, 0, 0, 0)));
        EXPECT_EQ(scalar.node.calcInt(s.context), 0);
        EXPECT_FALSE(scalar.node.calcBool(s.context));
        EXPECT_TRUE(sameColor(vector.node.calcColor(s.context), Color(1, 0, 0, 1)));
        EXPECT_EQ(vector.node.calcFloat(s.context), 1.0f);
        EXPECT_EQ(pair.node.calcFloat(s.context), 1.0f);
    });
    for (const char* message :
         {"calcColor not implemented in kx::Color Texture3d node", "calcFloat not implemented in Float node",
          "calcVec3 not implemented in Vec3 node", "calcVec2 not implemented in Vec2 node"})
        EXPECT_NE(log.find(std::string("[ERROR]    ") + message), std::string::npos) << message << "\n" << log;
}

} // namespace
