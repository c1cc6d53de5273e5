// The outputs every material block publishes beside its colour.
#include "MaterialTest.h"

namespace materialtest {
namespace {

class MaterialOutputNodesTest : public MaterialTest {};

TEST_F(MaterialOutputNodesTest, GlowIsBlackAndMatteOpacityFollowsItsMode) {
    build();
    struct Case {
        int mode;
        bool gain; // (white - transparency) * opacity
    };
    // The host's enum stops at 2; a connected mode of 3 or more takes the
    // same branch as 2.
    const Case cases[] = {{0, false}, {1, false}, {2, true}};
    for (const Case& c : cases) {
        const std::string name = "mat" + std::to_string(c.mode);
        kx::ShaderBlock& block = material("phong", name,
                                          "setAttr " + name + ".transparency 0.25 0.5 0.75; setAttr " + name +
                                              ".matteOpacity 0.5; setAttr " + name + ".matteOpacityMode " +
                                              std::to_string(c.mode) + ";");
        Shot shot(renderContext.get(), V3(0, 0, -1));
        expectColorNear(block.getOutputNode("outGlowColor")->calcColor(shot.context), colorBlack);
        const kx::Color T = block.getOutputNode("outTransparency")->calcColor(shot.context);
        EXPECT_FLOAT_EQ(T.g, 0.5f);
        EXPECT_TRUE(block.getOutputNode("outTransparency")->isConstant());
        const kx::Color matte = block.getOutputNode("outMatteOpacity")->calcColor(shot.context);
        kx::Color expected = c.mode == 0 ? colorBlack : kx::Color(0.5f, 0.5f, 0.5f, 0.5f);
        if (c.gain) expected = colorScale(colorSub(colorWhite, T), 0.5f);
        expectColorNear(matte, expected);
    }
}

TEST_F(MaterialOutputNodesTest, ShadowPassPutsTheShadowDensityInAlpha) {
    kx::ShaderBlock& block = material("lambert", "mat");
    FakeLight& front = addLight(V3(0, 0, 1), kx::Color(1, 1, 1, 1));
    FakeLight& behind = addLight(V3(0, 0, -1), kx::Color(5, 5, 5, 1));
    build();
    behind.transmission = kx::Color(0, 0, 0, 0);
    struct Case {
        kx::Color frontColor;
        float transmission;
        kx::Color expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 1}, 0.0f, {0, 0, 0, 0}},  // unlit, and the light behind does not count
        {{1, 1, 1, 1}, 0.0f, {0, 0, 0, 1}},  // fully shadowed
        {{1, 1, 1, 1}, 0.25f, {0, 0, 0, 0.75f}},
        {{1, 1, 1, 1}, 2.0f, {0, 0, 0, 0}},  // more light through than unshadowed
    };
    for (const Case& c : cases) {
        front.color = c.frontColor;
        front.transmission = kx::Color(c.transmission, c.transmission, c.transmission, 1);
        Shot shot(renderContext.get(), V3(0, 0, -1));
        // The pass bits play no part.
        shot.context.passMask = kx::kPassNone;
        expectColorNear(block.getOutputNode("shadowPass")->calcColor(shot.context), c.expected);
    }
}

} // namespace
} // namespace materialtest
