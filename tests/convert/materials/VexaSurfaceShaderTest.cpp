// The surface shader, displacement shader and shading map blocks.
#include "convert/materials/VexaSurfaceShader.h"

#include "convert/EnvironmentShaderImp.h"

#include "MaterialTest.h"

namespace materialtest {
namespace {

class VexaSurfaceShaderTest : public MaterialTest {};

TEST_F(VexaSurfaceShaderTest, SurfaceShaderPassesColorWithMatteLuminanceAsAlpha) {
    kx::ShaderBlock& block = material("surfaceShader", "ss",
                                      "setAttr ss.outColor 0.2 0.4 0.6; setAttr ss.outTransparency 0 0 0;"
                                      "setAttr ss.outMatteOpacity 0.5 0.5 0.5;");
    build();
    EXPECT_EQ(block.getTypeCode(), kx::kVexaSurfaceShaderCode);
    ASSERT_NE(block.getOutputNode("shadowPass"), nullptr);
    Shot shot(renderContext.get(), V3(0, 0, -1));
    // Alpha 0.5 is the luminance of the grey matte opacity. The transparency is 0, so nothing from
    // behind is added, and the secondary form must give the same result.
    expectColorNear(outColor(block, shot.context), kx::Color(0.2f, 0.4f, 0.6f, 0.5f));
    expectColorNear(outColorSecondary(block, shot.context), kx::Color(0.2f, 0.4f, 0.6f, 0.5f));
    // No light loop: the bounds are the colour's own.
    expectColorNear(block.getOutputNode("outColor")->minColor(), kx::Color(0.2f, 0.4f, 0.6f, 0.0f));
}

TEST_F(VexaSurfaceShaderTest, SurfaceShaderAddsWhatIsSeenThroughIt) {
    kx::ShaderBlock& block = material("surfaceShader", "ss",
                                      "setAttr ss.outColor 0.2 0.4 0.6; setAttr ss.outTransparency 0.5 0.5 0.5;"
                                      "setAttr ss.outMatteOpacity 1 1 1;");
    build();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    // The reference trace runs on its own Shot, so whatever it changes in its context can't leak
    // into the one being shaded.
    Shot reference(renderContext.get(), V3(0, 0, -1));
    const kx::Color B = reference.context.traceTransparency(kx::Color(0.5f, 0.5f, 0.5f, 1.0f));
    // A black background would let the sum below pass even if the block never traced through the
    // surface.
    ASSERT_GT(B.luminance(), 0.0f);
    // What is seen through the surface is added without clamping, and this holds for alpha too: a
    // matte opacity of 1 gives 1 + B.a.
    expectColorNear(outColor(block, shot.context), kx::Color(0.2f + B.r, 0.4f + B.g, 0.6f + B.b, 1.0f + B.a));
}

TEST_F(VexaSurfaceShaderTest, DisplacementIsScaledAndItsRangeOrdered) {
    // This node has no kxrDisplacementScale attribute, so it also checks that a missing scale acts
    // as 1 and leaves 0.5 unchanged.
    kx::ShaderBlock& plain = material("displacementShader", "plain", "setAttr plain.displacement 0.5;");
    kx::ShaderBlock& scaled = material("displacementShader", "scaled",
                                       "addAttr -ln kxrDisplacementScale -at float scaled;"
                                       "setAttr scaled.kxrDisplacementScale -2; setAttr scaled.displacement 0.5;");
    build();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    EXPECT_EQ(plain.getTypeCode(), kx::kVexaDisplacementShaderCode);
    EXPECT_FLOAT_EQ(plain.getOutputNode("displacement")->calcFloat(shot.context), 0.5f);
    const kx::ShaderNode& d = *scaled.getOutputNode("displacement");
    // 0.5 * -2 = -1. The input is a constant, so the lower and upper bounds below have to meet at
    // that same value.
    EXPECT_FLOAT_EQ(d.calcFloat(shot.context), -1.0f);
    EXPECT_FLOAT_EQ(d.calcFloatSecondary(shot.context), -1.0f);
    EXPECT_FLOAT_EQ(d.minFloat(), -1.0f);
    EXPECT_FLOAT_EQ(d.maxFloat(), -1.0f);
}

// A checker whose "outAlpha" varies within [0.25, 1].
class BoundedBlock final : public kx::VexaShaderBlock {
public:
    BoundedBlock(const VFnDependencyNode& node, float gamma) : VexaShaderBlock(node, gamma) {
        // The output name must be the one used in connectAttr, because the displacement finds its
        // input node through it.
        addNode("outAlpha", std::make_unique<Bounded>());
    }
    class Bounded final : public kx::FloatNode {
    public:
        [[nodiscard]] float calcFloat(kx::ShaderContext&) const override { return 0.5f; }
        // The bounds differ from each other and from 0, so a range that is left unscaled or in the
        // wrong order shows up in the test.
        [[nodiscard]] float minFloat() const override { return 0.25f; }
        [[nodiscard]] float maxFloat() const override { return 1.0f; }
    };
};

TEST_F(VexaSurfaceShaderTest, DisplacementRangeWithNegativeScaleIsOrdered) {
    registry.add(4, [](const VFnDependencyNode& node, const kx::BlockServices& services) {
        return std::unique_ptr<kx::ShaderBlock>(std::make_unique<BoundedBlock>(node, services.gammaExponent));
    });
    vel("createNode checker -n varying;");
    kx::ShaderBlock& block = material("displacementShader", "ds",
                                      "addAttr -ln kxrDisplacementScale -at float ds;"
                                      "setAttr ds.kxrDisplacementScale -2; connectAttr varying.outAlpha ds.displacement;");
    // Scaling [0.25, 1] by -2 gives -0.5 and -2, which are in the wrong order for a range. The
    // block has to swap them, or minFloat() would return the larger value.
    const kx::ShaderNode& d = *block.getOutputNode("displacement");
    EXPECT_FLOAT_EQ(d.minFloat(), -2.0f);
    EXPECT_FLOAT_EQ(d.maxFloat(), -0.5f);
}

TEST_F(VexaSurfaceShaderTest, MapFunctionsPickTheCoordinate) {
    struct Case {
        kx::Color c;
        int code;
        float expected;
    };
    // Codes 0 to 2 read hue, saturation and value, 3 to 5 red, green and blue, and 6 the
    // luminance: 0.299 * 0.2 + 0.587 * 0.5 + 0.114 * 1 = 0.4673. Pure red counts as hue 360 and so
    // maps to 1, not 0. A code outside this range, here 9 or -1, gives 0.
    const Case cases[] = {
        {{1, 0, 0, 1}, 0, 1.0f},          // hue 360 / 360
        {{0, 1, 0, 1}, 0, 120.0f / 360.0f},
        {{1, 0.5f, 0.5f, 1}, 1, 0.5f},    // saturation
        {{0.2f, 0.5f, 0.7f, 1}, 2, 0.7f}, // value
        {{0.2f, 0.5f, 1.0f, 1}, 3, 0.2f},
        {{0.2f, 0.5f, 1.0f, 1}, 4, 0.5f},
        {{0.2f, 0.5f, 1.0f, 1}, 5, 1.0f},
        {{0.2f, 0.5f, 1.0f, 1}, 6, 0.4673f},
        {{1, 0, 0, 1}, 9, 0.0f},
        {{1, 0, 0, 1}, -1, 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(kx::shaderMapCoordinate(c.c, c.code), c.expected, 1e-5f) << c.code;
}

// A checker that shows the texture coordinate it is looked up at (the hit's
// UV plus the context's offset) and the offset itself, so the test sees
// where the shading map made its lookup.
class UvProbeBlock final : public kx::VexaShaderBlock {
public:
    UvProbeBlock(const VFnDependencyNode& node, float gamma) : VexaShaderBlock(node, gamma) {
        addNode("outColor", std::make_unique<Probe>());
    }
    class Probe final : public kx::ColorNode {
    public:
        [[nodiscard]] kx::Color calcColor(kx::ShaderContext& context) const override {
            const kx::Vec2<float> uv = kx::contextHitUV(context);
            // Red and green carry the lookup position. Blue 0.25 and alpha 0.75 are fixed marks
            // that tell whether a result came from this lookup or from the map's own colour.
            return kx::Color(uv.x + context.uvOffset.x, uv.y + context.uvOffset.y, 0.25f, 0.75f);
        }
    };
};

TEST_F(VexaSurfaceShaderTest, ShadingMapLooksUpAtTheMappedCoordinateAndRestoresTheOffset) {
    registry.add(4, [](const VFnDependencyNode& node, const kx::BlockServices& services) {
        return std::unique_ptr<kx::ShaderBlock>(std::make_unique<UvProbeBlock>(node, services.gammaExponent));
    });
    vel("createNode checker -n probe;");
    kx::ShaderBlock& block = material("shadingMap", "sm",
                                      "setAttr sm.mapFunctionU 3; setAttr sm.mapFunctionV 6;"
                                      "setAttr sm.color 0.2 0.5 1.0; connectAttr probe.outColor sm.shadingMapColor;"
                                      "setAttr sm.transparency 0.3 0.4 0.5;");
    EXPECT_EQ(block.getTypeCode(), kx::kVexaShaderMapCode);
    build();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    // Both the hit's UV and the offset start away from 0. To land on u = 0.2 from a hit at 0.1,
    // the map has to replace the 0.7 with an offset of 0.1; adding to the old offset would miss.
    shot.hit.uv = kx::Vec2<float>(0.1f, 0.3f);
    shot.context.uvOffset = kx::Vec2<float>(0.7f, 0.8f);
    // Both forms run on the same context, so an offset left behind by the first would also be
    // there when the second starts.
    for (bool secondary : {false, true}) {
        const kx::Color result = secondary ? outColorSecondary(block, shot.context) : outColor(block, shot.context);
        // (0.2, lum(0.2, 0.5, 1.0)); the alpha is the colour's (0 for a host
        // constant), not the lookup's.
        expectColorNear(result, kx::Color(0.2f, 0.4673f, 0.25f, 0.0f));
        // The earlier offset is back, not (0, 0).
        EXPECT_FLOAT_EQ(shot.context.uvOffset.x, 0.7f);
        EXPECT_FLOAT_EQ(shot.context.uvOffset.y, 0.8f);
    }
    // Transparency comes straight from the map's own attribute and does not pass through the
    // lookup, so the probe's blue 0.25 must not appear here.
    const kx::Color T = block.getOutputNode("outTransparency")->calcColor(shot.context);
    expectColorNear(T, kx::Color(0.3f, 0.4f, 0.5f, 1.0f));
    expectColorNear(block.getOutputNode("outTransparency")->calcColorSecondary(shot.context), T);
    ASSERT_NE(block.getOutputNode("outMatteOpacity"), nullptr);
    ASSERT_NE(block.getOutputNode("shadowPass"), nullptr);
}

} // namespace
} // namespace materialtest
