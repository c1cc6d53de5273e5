// The layered material: layers composited front to back, one transparency
// ray for the stack, the layer materials shaded with their own tracing off.
#include "convert/materials/VexaLayeredShader.h"

#include "MaterialTest.h"

#include <sstream>

namespace materialtest {
namespace {

// A checker whose colour shows the context's two tracing permissions while
// it is evaluated: (allowRefraction, allowTransparency, 0, 1).
class FlagProbeBlock final : public kx::VexaShaderBlock {
public:
    FlagProbeBlock(const VFnDependencyNode& node, float gamma) : VexaShaderBlock(node, gamma) {
        addNode("outColor", std::make_unique<Probe>());
    }
    class Probe final : public kx::ColorNode {
    public:
        [[nodiscard]] kx::Color calcColor(kx::ShaderContext& context) const override {
            return kx::Color(context.allowRefraction, context.allowTransparency, 0, 1);
        }
    };
};

std::string colorText(const kx::Color& c) {
    std::ostringstream text;
    text << c.r << " " << c.g << " " << c.b;
    return text.str();
}

class VexaLayeredShaderTest : public MaterialTest {
protected:
    // A layered material `name` with constant layers (colour, transparency).
    kx::ShaderBlock& layered(const std::string& name, const std::vector<std::pair<kx::Color, kx::Color>>& layers,
                             const std::string& extra = "") {
        std::string script;
        for (size_t i = 0; i < layers.size(); ++i) {
            const std::string element = name + ".inputs[" + std::to_string(i) + "].";
            script += "setAttr " + element + "color " + colorText(layers[i].first) + "; setAttr " + element +
                      "transparency " + colorText(layers[i].second) + ";";
        }
        return material("layeredShader", name, script + extra);
    }
    // What the stack's transparency ray sees with weight R.
    kx::Color seenThrough(const kx::Color& R) {
        Shot reference(renderContext.get(), V3(0, 0, -1));
        return reference.context.traceTransparency(R);
    }
};

TEST_F(VexaLayeredShaderTest, TwoLayersCompositeByTheFlag) {
    // Host colour constants carry alpha 0.
    const kx::Color K0(0.8f, 0.2f, 0.1f, 0), T0(0.5f, 0.25f, 0.1f, 0);
    const kx::Color K1(0.1f, 0.6f, 0.3f, 0), T1(0.2f, 0.4f, 0.6f, 0);
    kx::ShaderBlock& plain = layered("plain", {{K0, T0}, {K1, T1}}, "setAttr plain.matteOpacityMode 2;");
    kx::ShaderBlock& weighted =
        layered("weighted", {{K0, T0}, {K1, T1}}, "setAttr weighted.compositingFlag 1; setAttr weighted.matteOpacityMode 2;");
    build();
    EXPECT_EQ(plain.getTypeCode(), kx::kVexaLayeredShaderCode);
    kx::Color R = colorMul(T0, T1);
    R.a = R.luminance();
    const kx::Color B = seenThrough(R);
    ASSERT_GT(B.luminance(), 0.0f);
    const kx::Color sum0 = colorAdd(K0, colorMul(T0, K1));
    const kx::Color sum1 = colorAdd(colorMul(colorSub(colorWhite, T0), K0),
                                    colorMul(colorMul(T0, colorSub(colorWhite, T1)), K1));
    for (bool secondary : {false, true}) {
        Shot shot(renderContext.get(), V3(0, 0, -1));
        const auto eval = [&](kx::ShaderBlock& b) {
            return secondary ? outColorSecondary(b, shot.context) : outColor(b, shot.context);
        };
        // Matte opacity 1 in mode 2: alpha is the stack's opacity.
        expectColorNear(eval(plain), kx::Color(sum0.r + B.r, sum0.g + B.g, sum0.b + B.b, 1 - R.a + B.a));
        expectColorNear(eval(weighted), kx::Color(sum1.r + B.r, sum1.g + B.g, sum1.b + B.b, 1 - R.a + B.a));
        const kx::ShaderNode& transparency = *plain.getOutputNode("outTransparency");
        expectColorNear(secondary ? transparency.calcColorSecondary(shot.context) : transparency.calcColor(shot.context),
                        colorMul(T0, T1));
        EXPECT_FALSE(transparency.isConstant());
    }
}

TEST_F(VexaLayeredShaderTest, MatteModesAndEmptyOrOpaqueStacks) {
    const kx::Color K0(0.8f, 0.2f, 0.1f, 0), K1(0.1f, 0.6f, 0.3f, 0), T1(0.5f, 0.5f, 0.5f, 0);
    const kx::Color opaque(0, 0, 0, 0);
    struct Case {
        const char* name;
        bool layers; // an opaque front layer over a half-transparent one, or none
        int mode;
        float expectedAlpha; // before the seen alpha is added
        bool seesThrough;
    };
    const float m = 0.25f;
    const Case cases[] = {
        {"opaque front, gain", true, 2, m, false},
        {"opaque front, solid matte", true, 1, m, false},
        {"empty, gain", false, 2, 0.0f, true},
        {"empty, solid matte", false, 1, m, true},
        {"black hole", true, 0, 0.0f, false},
    };
    build();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "ls" + std::to_string(index++);
        std::vector<std::pair<kx::Color, kx::Color>> layers;
        if (c.layers) layers = {{K0, opaque}, {K1, T1}};
        kx::ShaderBlock& block = layered(name, layers,
                                         "setAttr " + name + ".matteOpacityMode " + std::to_string(c.mode) +
                                             "; setAttr " + name + ".matteOpacity " + std::to_string(m) + ";");
        const uint32_t before = renderContext->getRayCounter().getRayCount(kx::RayRefraction) +
                                renderContext->getRayCounter().getRayCount(kx::RayPrimary);
        Shot shot(renderContext.get(), V3(0, 0, -1));
        const kx::Color result = outColor(block, shot.context);
        if (c.mode == 0) {
            expectColorNear(result, colorBlack);
            continue;
        }
        kx::Color B(0, 0, 0, 0);
        if (c.seesThrough) {
            kx::Color R = colorWhite;
            R.a = c.mode == 1 ? 1 - m : 1.0f;
            B = seenThrough(R);
            ASSERT_GT(B.luminance(), 0.0f);
        } else {
            // The front layer hides the rest: nothing is traced through.
            EXPECT_EQ(renderContext->getRayCounter().getRayCount(kx::RayRefraction) +
                          renderContext->getRayCounter().getRayCount(kx::RayPrimary),
                      before);
        }
        const kx::Color C = c.layers ? K0 : colorBlack;
        expectColorNear(result, kx::Color(C.r + B.r, C.g + B.g, C.b + B.b, c.expectedAlpha + B.a));
    }
}

TEST_F(VexaLayeredShaderTest, LayersShadeWithTracingOffAndThePermissionsComeBack) {
    registry.add(4, [](const VFnDependencyNode& node, const kx::BlockServices& services) {
        return std::unique_ptr<kx::ShaderBlock>(std::make_unique<FlagProbeBlock>(node, services.gammaExponent));
    });
    // An inner layered material as the front layer of an outer one, and the
    // probe behind it: the probe must still see tracing off.
    vel("createNode checker -n probe;"
        "createNode layeredShader -n inner; setAttr inner.inputs[0].color 0 0 0;"
        "setAttr inner.inputs[0].transparency 0 0 0;"
        "createNode layeredShader -n outer; connectAttr inner.outColor outer.inputs[0].color;"
        "setAttr outer.inputs[0].transparency 1 1 1; connectAttr probe.outColor outer.inputs[1].color;"
        "setAttr outer.inputs[1].transparency 0 0 0;");
    kx::ShaderBlock* block = converter->getBlock("outer");
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(block->link());
    // A second link pass adds no layers.
    ASSERT_TRUE(block->link());
    build();
    for (uint8_t allowed : {uint8_t{1}, uint8_t{0}}) {
        Shot shot(renderContext.get(), V3(0, 0, -1));
        shot.context.allowRefraction = allowed;
        shot.context.allowTransparency = allowed;
        const kx::Color result = block->getOutputNode("outColor")->calcColor(shot.context);
        // Layer 0 is the inner stack (black, opaque), layer 1 the probe.
        EXPECT_FLOAT_EQ(result.r, 0.0f);
        EXPECT_FLOAT_EQ(result.g, 0.0f);
        EXPECT_EQ(shot.context.allowRefraction, allowed);
        EXPECT_EQ(shot.context.allowTransparency, allowed);
        expectColorNear(block->getOutputNode("outTransparency")->calcColor(shot.context), kx::Color(0, 0, 0, 0));
        EXPECT_EQ(shot.context.allowRefraction, allowed);
        EXPECT_EQ(shot.context.allowTransparency, allowed);
    }
}

TEST_F(VexaLayeredShaderTest, RedLambertOverBlueLambertGivesTheAnalyticMix) {
    vel("createNode lambert -n red; setAttr red.color 1 0 0; setAttr red.diffuse 0.8;"
        "setAttr red.transparency 0.5 0.5 0.5;"
        "createNode lambert -n blue; setAttr blue.color 0 0 1; setAttr blue.diffuse 0.8;"
        "createNode layeredShader -n ls;"
        "connectAttr red.outColor ls.inputs[0].color; connectAttr red.outTransparency ls.inputs[0].transparency;"
        "connectAttr blue.outColor ls.inputs[1].color; connectAttr blue.outTransparency ls.inputs[1].transparency;");
    kx::ShaderBlock* block = converter->getBlock("ls");
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(block->link());
    addLight(V3(0, 0, 1));
    build();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    const kx::Color result = block->getOutputNode("outColor")->calcColor(shot.context);
    // Head-on under a white light of 1: the front layer shows its colour
    // times diffuse times its opacity 0.5, the back one its own colour times
    // diffuse seen through the front's 0.5; the blue layer is opaque, so the
    // stack is, and nothing is traced through either layer.
    EXPECT_NEAR(result.r, 0.8f * 0.5f, 1e-5f);
    EXPECT_NEAR(result.g, 0.0f, 1e-5f);
    EXPECT_NEAR(result.b, 0.5f * 0.8f, 1e-5f);
    EXPECT_NEAR(result.a, 1.0f, 1e-5f);
    uint32_t rays = 0;
    for (unsigned type = 0; type < kx::kRayTypeCount; ++type) rays += raysOf(type);
    EXPECT_EQ(rays, 0u);
}

} // namespace
} // namespace materialtest
