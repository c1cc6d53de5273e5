// The layered texture: layers blended bottom to top with the blend modes.
#include "convert/textures/VexaLayeredTexture.h"

#include "convert/BlockClassRegistry.h"
#include "convert/VexaShaderConverter.h"
#include "convert/textures/TextureBlocks.h"
#include "raytrace/ShaderContext.h"
#include "shading/ImplicitNode.h"
#include "shading/ShaderBlock.h"
#include "support/ShaderContextFixture.h"

#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sctest::expectColorNear;

// One element of the stack as it is written to the host. The mode goes through unchecked, so a
// test can hand over 13 or -1, and visible defaults to true so that only hidden layers have to
// spell it out.
struct Layer {
    kx::Color color;
    float alpha;
    int mode;
    bool visible = true;
};

// The registry is declared before the converter and so is destroyed after it. TearDown also
// releases the converter before the base fixture runs its own teardown.
class VexaLayeredTextureTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        kx::registerImplicitValues();
        kx::registerTextureBlocks(registry);
        converter = std::make_unique<kx::VexaShaderConverter>(registry, nullptr, 1.0f);
    }
    void TearDown() override {
        converter.reset();
        HostTest::TearDown();
    }
    // A layered texture `name` with `layers`, element 0 on top.
    kx::ShaderBlock& stack(const std::string& name, const std::vector<Layer>& layers, bool alphaIsLuminance = false) {
        // The layers become one script of setAttr commands, run before the converter is asked for
        // the block by name. Stacks within one test need different names, because the lookup goes
        // by name alone.
        std::ostringstream script;
        script << "createNode layeredTexture -n " << name << ";";
        for (size_t i = 0; i < layers.size(); ++i) {
            const std::string element = name + ".inputs[" + std::to_string(i) + "].";
            const Layer& l = layers[i];
            script << "setAttr " << element << "color " << l.color.r << " " << l.color.g << " " << l.color.b << ";"
                   << "setAttr " << element << "alpha " << l.alpha << ";"
                   << "setAttr " << element << "blendMode " << l.mode << ";"
                   << "setAttr " << element << "isVisible " << (l.visible ? 1 : 0) << ";";
        }
        script << "setAttr " << name << ".alphaIsLuminance " << (alphaIsLuminance ? 1 : 0) << ";";
        vel(script.str());
        kx::ShaderBlock* block = converter->getBlock(name);
        EXPECT_NE(block, nullptr);
        // Linked before it is returned, so the output helpers below can evaluate it at once.
        EXPECT_TRUE(block->link());
        return *block;
    }
    kx::Color color(kx::ShaderBlock& block) { return block.getOutputNode("outColor")->calcColor(context); }
    float alpha(kx::ShaderBlock& block) { return block.getOutputNode("outAlpha")->calcFloat(context); }
    kx::Color transparency(kx::ShaderBlock& block) {
        return block.getOutputNode("outTransparency")->calcColor(context);
    }

    kx::BlockClassRegistry registry;
    std::unique_ptr<kx::VexaShaderConverter> converter;
    kx::ShaderContext context = kx::ShaderContext::makeZeroContext();
};

// With no layer each output is 0.5, the fourth colour component included, and the transparency 1 -
// 0.5 agrees. A lone multiplying layer behaves differently: it ends black with alpha 0.
TEST_F(VexaLayeredTextureTest, EmptyStackIsGrey) {
    kx::ShaderBlock& block = stack("lt", {});
    EXPECT_EQ(block.getTypeCode(), kx::kVexaLayeredTextureCode);
    expectColorNear(color(block), kx::Color(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_FLOAT_EQ(alpha(block), 0.5f);
    expectColorNear(transparency(block), kx::Color(0.5f, 0.5f, 0.5f, 0.5f));
    expectColorNear(block.getOutputNode("outColor")->calcColorSecondary(context), kx::Color(0.5f, 0.5f, 0.5f, 0.5f));
}

TEST_F(VexaLayeredTextureTest, OneReplacingLayerGivesItsColorAndAlpha) {
    // Host colour constants carry alpha 0.
    const kx::Color red(1, 0, 0, 0);
    // Mode 0 takes the colour unscaled: alpha 0.3 does not darken the red, it only becomes the
    // alpha output. The transparency is 1 - 0.3 = 0.7 in all four components.
    kx::ShaderBlock& plain = stack("plain", {{red, 0.3f, 0}});
    expectColorNear(color(plain), red);
    EXPECT_FLOAT_EQ(alpha(plain), 0.3f);
    expectColorNear(transparency(plain), kx::Color(0.7f, 0.7f, 0.7f, 0.7f));
    expectColorNear(plain.getOutputNode("outTransparency")->calcColorSecondary(context),
                    kx::Color(0.7f, 0.7f, 0.7f, 0.7f));
    // With alphaIsLuminance the alpha output is the luminance of the blended colour, 0.299 for
    // pure red, and the layer's own 0.3 no longer shows. The two are close, but the float
    // comparison tells them apart.
    kx::ShaderBlock& luminance = stack("lum", {{red, 0.3f, 0}}, true);
    expectColorNear(color(luminance), red);
    EXPECT_FLOAT_EQ(alpha(luminance), 0.299f);
    expectColorNear(transparency(luminance), kx::Color(0.701f, 0.701f, 0.701f, 0.701f));
}

TEST_F(VexaLayeredTextureTest, StackBlendsBottomToTopAndSkipsHiddenLayers) {
    const kx::Color T(0.8f, 0.4f, 0.2f, 0), B(0.2f, 0.6f, 1.0f, 0);
    // B replaces first, then T goes over it with weight 0.25. For red that is 0.8 * 0.25 + 0.2 *
    // 0.75 = 0.35, and the alpha is 1 - (1 - 1) * (1 - 0.25) = 1.
    kx::ShaderBlock& over = stack("over", {{T, 0.25f, 1}, {B, 1.0f, 0}});
    expectColorNear(color(over), colorAdd(colorScale(T, 0.25f), colorScale(B, 0.75f)));
    EXPECT_FLOAT_EQ(alpha(over), 1.0f);
    expectColorNear(over.getOutputNode("outColor")->calcColorSecondary(context), color(over));
    // A hidden bottom layer changes nothing, nor does a hidden top one.
    kx::ShaderBlock& hiddenBottom = stack("hb", {{T, 0.25f, 1}, {B, 1.0f, 0, false}});
    // The hidden case is compared with a stack that lacks the layer altogether, so the check does
    // not depend on the formula of mode 1.
    kx::ShaderBlock& topOnly = stack("top", {{T, 0.25f, 1}});
    expectColorNear(color(hiddenBottom), color(topOnly));
    EXPECT_FLOAT_EQ(alpha(hiddenBottom), alpha(topOnly));
    kx::ShaderBlock& hiddenTop = stack("ht", {{T, 0.25f, 1, false}, {B, 1.0f, 0}});
    expectColorNear(color(hiddenTop), B);
    // Out-of-range modes replace, like mode 0.
    for (int mode : {13, -1}) {
        // Adding one gives the names m14 and m0, which keeps the minus sign of -1 out of the node
        // name.
        const std::string name = "m" + std::to_string(mode + 1);
        kx::ShaderBlock& block = stack(name, {{T, 0.25f, mode}, {B, 1.0f, 0}});
        expectColorNear(color(block), T);
        // Replacing covers the alpha too: the result is T's 0.25, although B below it had brought
        // the alpha to 1.
        EXPECT_FLOAT_EQ(alpha(block), 0.25f);
    }
}

// Calls the blend function directly, without host or converter. L and D0 have fourth components
// that are neither 0 nor 1, so a formula that treats that component differently from the other
// three is noticed.
TEST_F(VexaLayeredTextureTest, BlendModesFollowTheirFormulas) {
    const kx::Color L(0.6f, 0.2f, 0.9f, 0.5f);
    const float a = 0.4f;
    const kx::Color D0(0.3f, 0.5f, 0.2f, 0.8f);
    const float q0 = 0.6f;
    // The layer colour weighted by its alpha, (0.24, 0.08, 0.36, 0.2). Modes 4 to 12 work on this
    // product and not on L itself.
    const kx::Color A = colorScale(L, a);
    const auto each = [](const kx::Color& x, const kx::Color& y, float (*f)(float, float)) {
        return kx::Color(f(x.r, y.r), f(x.g, y.g), f(x.b, y.b), f(x.a, y.a));
    };
    // Modes 7 to 9 weigh their result against the colour below a second time. For mode 7 in red:
    // |0.24 - 0.3| = 0.06, then 0.06 * 0.4 + 0.3 * 0.6 = 0.204.
    const auto mix = [&](const kx::Color& m) { return colorAdd(colorScale(m, a), colorScale(D0, 1 - a)); };
    // Adds the same amount to all four components. Mode 6 uses it to fade the factor towards 1 as
    // the alpha falls: red is 0.3 * (0.24 + 0.6) = 0.252.
    const auto plus = [](const kx::Color& c, float s) { return kx::Color(c.r + s, c.g + s, c.b + s, c.a + s); };
    struct Case {
        int mode;
        kx::Color D;
        float q;
    };
    // The expected colour and alpha for each mode. Only modes 0 to 3 and the out-of-range ones
    // change the alpha: mode 1 gives 1 - 0.4 * 0.6 = 0.76, mode 2 gives 0.24 and mode 3 gives
    // 0.36. Modes 2 and 3 ignore the layer's colour and use its alpha alone.
    const Case cases[] = {
        {0, L, a},
        {1, colorAdd(A, colorScale(D0, 1 - a)), 1 - (1 - q0) * (1 - a)},
        {2, colorScale(D0, a), q0 * a},
        {3, colorScale(D0, 1 - a), q0 * (1 - a)},
        {4, colorAdd(D0, A), q0},
        {5, colorSub(D0, A), q0},
        {6, colorMul(D0, plus(A, 1 - a)), q0},
        {7, mix(each(A, D0, [](float x, float y) { return std::fabs(x - y); })), q0},
        {8, mix(each(A, D0, [](float x, float y) { return std::max(x, y); })), q0},
        {9, mix(each(A, D0, [](float x, float y) { return std::min(x, y); })), q0},
        {10, colorMul(D0, colorAdd(colorWhite, A)), q0},
        {11, colorMul(D0, colorSub(colorWhite, A)), q0},
        {12, colorMul(D0, plus(colorScale(A, 2), 1 - a)), q0},
        {13, L, a},
        {-1, L, a},
    };
    for (const Case& c : cases) {
        // The function writes its result into D and q, so each case starts from fresh copies of
        // the values below the layer.
        kx::Color D = D0;
        float q = q0;
        kx::layeredTextureBlend(L, a, D, q, c.mode);
        expectColorNear(D, c.D);
        EXPECT_FLOAT_EQ(q, c.q) << c.mode;
    }
}

// Blending starts from black with alpha 0, and these modes only scale what lies below them, so a
// single such layer stays at zero whatever its own colour and alpha are.
TEST_F(VexaLayeredTextureTest, MultiplyingModesOverNothingGiveBlack) {
    int index = 0;
    for (int mode : {2, 3, 6, 10, 11, 12}) {
        kx::ShaderBlock& block = stack("mul" + std::to_string(index++), {{kx::Color(0.5f, 0.5f, 0.5f, 0), 0.5f, mode}});
        expectColorNear(color(block), colorBlack);
        EXPECT_FLOAT_EQ(alpha(block), 0.0f) << mode;
    }
}

} // namespace
