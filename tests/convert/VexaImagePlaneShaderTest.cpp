// The image-plane block composited over what lies behind the plane, in a
// small traced scene: the plane's quad in front of a blue one.
#include "convert/VexaImagePlaneShader.h"
#include "shading/ImplicitNode.h"
#include "support/ConvertTestBlocks.h"
#include "support/ShaderContextFixture.h"

#include "vexahost/Session.h"

namespace {

// Fixture that sends one ray down onto a front quad shaded by the image-plane block, with a blue
// quad behind it to composite over. SetUp builds the quads, and planeColor swaps in the front
// shading once a script has made the node.
class ImagePlane : public sctest::ShadingScene {
protected:
    void SetUp() override {
        ShadingScene::SetUp();
        kx::registerImplicitValues();
        vexahost::Session::resetScene();
        // The blue is scaled by the arriving ray's weight, so a ray weighted 0.75 brings back 0.75
        // blue.
        behind.surface.onShade = [](kx::ShaderContext& ctx, kx::Color& out) {
            out = colorMul(kx::Color(0, 0, 1, 1), ctx.ray->weight);
        };
        addQuad("plane", 1.0f, 2.0f, &front.material);
        addQuad("behind", 0.0f, 2.0f, &behind.material);
        build();
    }
    void TearDown() override {
        vexahost::Session::resetScene();
        ShadingScene::TearDown();
    }
    static void vel(const std::string& text) {
        const VStatus s = vexahost::Session::run(text, nullptr);
        // ASSERT_TRUE leaves only this helper; after a failed script the caller carries on.
        ASSERT_TRUE(s) << text << ": " << s.errorString();
    }

    // What the plane shows at the centre, through its "outColor".
    kx::Color planeColor(const std::string& planeScript, int expectedMode) {
        vel("createNode imagePlane -n ip;" + planeScript);
        converttest::TestBlockTable table(1.0f);
        kx::ShaderBlock* plane = table.build("ip");
        EXPECT_NE(plane, nullptr);
        if (!plane) return kx::Color();
        EXPECT_EQ(plane->getTypeCode(), kx::kVexaImagePlaneShaderCode);
        const auto* output = dynamic_cast<const kx::VexaImagePlaneShader::OutputNode*>(plane->getOutputNode("outColor"));
        EXPECT_NE(output, nullptr);
        if (!output) return kx::Color();
        EXPECT_EQ(output->getDisplayMode(), expectedMode);
        kx::Color result;
        // Keeps the block's own colour, apart from what shade returns. If the ray missed the quad,
        // result would stay a default Color.
        front.surface.onShade = [&](kx::ShaderContext& ctx, kx::Color& out) { out = result = output->calcColor(ctx); };
        kx::Ray ray = downRay();
        (void)shade(ray);
        return result;
    }

    sctest::TestMaterial front{kx::Color(1, 1, 1, 1)};
    sctest::TestMaterial behind{kx::Color(1, 1, 1, 1)};
};

TEST_F(ImagePlane, OpaqueModesShowTheSourceWhateverLiesBehind) {
    sctest::expectColorNear(planeColor("setAttr ip.sourceTexture 1 0 0; setAttr ip.displayMode 2", 2),
                            kx::Color(1, 0, 0, 1));
}

// The file node is connected as in the next test but is named tex, not ipkxrTexFile. Mode 3 then
// becomes mode 2: the 0.25 alpha is ignored and green comes back opaque.
TEST_F(ImagePlane, ModesNeedingAlphaFallBackToTheOpaqueModeWithoutThePlanesFileTexture) {
    sctest::expectColorNear(planeColor("createNode file -n tex; setAttr tex.colorGain 0 1 0; setAttr tex.alphaGain 0.25;"
                                       "connectAttr tex.outColor ip.sourceTexture; setAttr ip.displayMode 3",
                                       2),
                            kx::Color(0, 1, 0, 1));
}

TEST_F(ImagePlane, AlphaModesCompositeOverWhatLiesBehind) {
    const std::string texture = "createNode file -n ipkxrTexFile; setAttr ipkxrTexFile.colorGain 1 0.5 0;"
                                "setAttr ipkxrTexFile.alphaGain 0.25; connectAttr ipkxrTexFile.outColor ip.sourceTexture;";
    // Luminance of the texture colour (1, 0.5, 0), which is 0.5925; the blue term is zero. Mode 4
    // thus expects about 0.148 in red and green and 0.898 in blue.
    const float l = 0.299f + 0.587f * 0.5f;
    struct Case {
        int mode;
        kx::Color expected;
    };
    for (const Case& c : {Case{3, kx::Color(0.25f, 0.125f, 0.75f, 1.0f)},
                          Case{4, kx::Color(0.25f * l, 0.25f * l, 0.25f * l + 0.75f, 1.25f)},
                          Case{5, kx::Color(0.25f, 0.25f, 1.0f, 1.0f)}}) {
        // Each pass creates ip and ipkxrTexFile again, so the host scene must be emptied first.
        vexahost::Session::resetScene();
        sctest::expectColorNear(planeColor(texture + "setAttr ip.displayMode " + std::to_string(c.mode), c.mode),
                                c.expected);
    }
    vexahost::Session::resetScene();
    // Mode 0 gives zero in all four channels, so the blue quad is not mixed in either.
    sctest::expectColorNear(planeColor(texture + "setAttr ip.displayMode 0", 0), kx::Color(0, 0, 0, 0));
}

} // namespace
