// The ray sampler: the choice between the front and back hit, the three
// outputs over source quads in front of and behind a hand-made target hit,
// the backgrounds, and the normal's colour coding.
#include "../materials/MaterialTest.h"

#include "convert/ownnodes/OwnNodeBlocks.h"
#include "convert/ownnodes/RaySampler.h"

#include <cmath>

namespace materialtest {
namespace {

TEST(RaySamplerChoice, PicksByModeDistanceAndNormals) {
    struct Case {
        int mode;
        float front, back;
        float nf, nb;
        bool expectFront;
    };
    const Case cases[] = {
        // Nearer wins; ties and a missing front go to the back.
        {0, 0.5f, 0.3f, 1, 1, false},
        {0, 0.2f, 0.3f, 1, 1, true},
        {0, 0.3f, 0.3f, 1, 1, false},
        {0, -1.0f, 0.3f, 1, 1, false},
        {0, 0.5f, -1.0f, 1, 1, true},
        {0, -1.0f, -1.0f, 1, 1, false},
        // "Distance with flipped Normal" is the same rule.
        {2, 0.5f, 0.3f, 1, -1, false},
        {2, 0.2f, 0.3f, -1, 1, true},
        // Best Normal: the one hit facing the target's side wins.
        {1, 0.5f, 0.3f, 1, -1, true},
        {1, 0.5f, 0.3f, 1, 0, true},
        {1, 0.2f, 0.3f, -1, 1, false},
        {1, 0.2f, 0.3f, 0, 1, false},
        {1, 0.5f, 0.3f, 1, 1, false},
        {1, 0.2f, 0.3f, -1, -1, true},
        {1, -1.0f, 0.3f, 1, -1, false},
        {1, 0.5f, -1.0f, -1, 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kx::raySamplerPicksFront(c.mode, c.front, c.back, c.nf, c.nb), c.expectFront)
            << c.mode << " " << c.front << "/" << c.back << " " << c.nf << "/" << c.nb;
}

TEST(RaySamplerChoice, NormalColourCodingAndChannelFlips) {
    const V3 n(0.6f, -0.8f, 0.0f);
    struct Case {
        int flip;
        V3 expected;
    };
    const Case cases[] = {{0, V3(0.8f, 0.1f, 0.5f)},
                          {1, V3(0.2f, 0.1f, 0.5f)},
                          {2, V3(0.8f, 0.9f, 0.5f)},
                          {3, V3(0.1f, 0.8f, 0.5f)}};
    for (const Case& c : cases) {
        const V3 got = kx::raySamplerEncodeNormal(n, c.flip);
        EXPECT_NEAR((got - c.expected).lengthSquared(), 0.0f, 1e-10f) << c.flip;
    }
    // A normal parallel to the target: the same under every flip.
    for (int flip : {0, 2, 3})
        EXPECT_NEAR((kx::raySamplerEncodeNormal(V3(0, 0, 1), flip) - V3(0.5f, 0.5f, 1)).lengthSquared(), 0.0f, 0.0f);
}

class RaySamplerTest : public MaterialTest {
protected:
    void SetUp() override {
        MaterialTest::SetUp();
        kx::registerOwnNodeBlocks(registry);
        settings.bias.set(0.0f);
    }
    // Source quads 0.5 in front of the target (red) and 0.3 behind (green),
    // lit straight from above and from below, so either side of a quad
    // shades as its colour.
    void buildSources() {
        addQuad(0.5f, 4.0f, kx::Color(1, 0, 0, 1));
        addQuad(-0.3f, 4.0f, kx::Color(0, 1, 0, 1));
        addLight(V3(0, 0, 1));
        addLight(V3(0, 0, -1));
        build();
    }
    kx::ShaderBlock& sampler(const std::string& script) {
        converter = std::make_unique<kx::VexaShaderConverter>(registry, nullptr, 1.0f);
        vexahost::Session::resetScene();
        return material("kxrRaySampler", "rs",
                        "setAttr rs.displacementOffset 0.1; setAttr rs.displacementScale 2; "
                        "setAttr rs.displacementBackground 0.7; setAttr rs.colorBackground 0.2 0.3 0.4; "
                        "setAttr rs.normalBackground 0.1 0.2 0.3; " +
                            script);
    }
};

TEST_F(RaySamplerTest, OutputsFollowTheChosenHit) {
    buildSources();
    struct Case {
        const char* label;
        const char* script;
        bool selfIsBack; // the back quad is the object being shaded
        float displacement;
        kx::Color shaded;
        V3 normal;
    };
    const kx::Color background(0.2f, 0.3f, 0.4f, 1.0f);
    const V3 up(0.5f, 0.5f, 1.0f);
    const V3 normalBackground(0.1f, 0.2f, 0.3f);
    const Case cases[] = {
        {"nearer back hit", "", false, (0.1f - 0.3f) * 2, kx::Color(0, 1, 0, 1), up},
        {"flipped-normal mode", "setAttr rs.selectionMode 2;", false, (0.1f - 0.3f) * 2, kx::Color(0, 1, 0, 1), up},
        {"no back ray", "setAttr rs.backRange 0;", false, (0.1f + 0.5f) * 2, kx::Color(1, 0, 0, 1), up},
        {"back out of range", "setAttr rs.backRange 0.2;", false, (0.1f + 0.5f) * 2, kx::Color(1, 0, 0, 1), up},
        {"own object skipped", "", true, (0.1f + 0.5f) * 2, kx::Color(1, 0, 0, 1), up},
        {"no rays", "setAttr rs.frontRange 0; setAttr rs.backRange 0;", false, 0.7f, background, normalBackground},
        {"nothing in range", "setAttr rs.frontRange 0.4; setAttr rs.backRange 0.2;", false, 0.7f, background,
         normalBackground},
    };
    for (const Case& c : cases) {
        kx::ShaderBlock& block = sampler(std::string("setAttr rs.colorMode 1; ") + c.script);
        Shot shot(renderContext.get(), V3(0, 0, -1));
        if (c.selfIsBack) shot.hit.instance = scene.findInstance("quad2");
        kx::ShaderContext& ctx = shot.context;
        EXPECT_NEAR(block.getOutputNode("outDisplacement")->calcFloat(ctx), c.displacement, 1e-5f) << c.label;
        EXPECT_NEAR(block.getOutputNode("outDisplacement")->calcFloatSecondary(ctx), c.displacement, 1e-5f)
            << c.label;
        const kx::Color shaded = outColor(block, ctx);
        EXPECT_NEAR(shaded.r, c.shaded.r, 1e-5f) << c.label;
        EXPECT_NEAR(shaded.g, c.shaded.g, 1e-5f) << c.label;
        EXPECT_NEAR(shaded.b, c.shaded.b, 1e-5f) << c.label;
        const V3 n = block.getOutputNode("outNormal")->evalVec3(ctx);
        EXPECT_NEAR((n - c.normal).lengthSquared(), 0.0f, 1e-10f) << c.label;
    }
}

TEST_F(RaySamplerTest, ColourModes) {
    buildSources();
    struct Case {
        int mode;
        kx::Color expected;
    };
    // The back (green) quad is chosen; the light is direct, so the indirect
    // sum is black.
    const Case cases[] = {
        {0, kx::Color(0, 0, 0, 1)},  // the sample's diffuse colour (base: black) times its weight 1
        {1, kx::Color(0, 1, 0, 1)},  // shaded by its material
        {2, kx::Color(1, 1, 1, 1)},  // the light at its point and normal
        {3, kx::Color(0, 0, 0, 0)},  // no indirect light
    };
    for (const Case& c : cases) {
        kx::ShaderBlock& block = sampler("setAttr rs.colorMode " + std::to_string(c.mode) + ";");
        Shot shot(renderContext.get(), V3(0, 0, -1));
        kx::Color got = outColor(block, shot.context);
        EXPECT_NEAR(got.r, c.expected.r, 1e-5f) << c.mode;
        EXPECT_NEAR(got.g, c.expected.g, 1e-5f) << c.mode;
        EXPECT_NEAR(got.b, c.expected.b, 1e-5f) << c.mode;
    }
}

TEST_F(RaySamplerTest, NormalSpaces) {
    buildSources();
    // The target's frame is tilted 30 degrees about x, so the sources' +z
    // normal is (0, -1/2, cos 30) in its tangent space.
    const float s = 0.5f;
    const float c = std::sqrt(3.0f) * 0.5f;
    struct Case {
        const char* script;
        V3 expected;
    };
    const Case cases[] = {
        {"setAttr rs.normalSpace 0;", V3(0.5f, 0.25f, (c + 1) * 0.5f)},
        {"setAttr rs.normalSpace 0; setAttr rs.flipNormalChannel 1;", V3(0.5f, 0.25f, (c + 1) * 0.5f)},
        {"setAttr rs.normalSpace 0; setAttr rs.flipNormalChannel 2;", V3(0.5f, 0.75f, (c + 1) * 0.5f)},
        {"setAttr rs.normalSpace 0; setAttr rs.flipNormalChannel 3;", V3(0.25f, 0.5f, (c + 1) * 0.5f)},
        // Flips belong to tangent space only.
        {"setAttr rs.normalSpace 2; setAttr rs.flipNormalChannel 2;", V3(0.5f, 0.5f, 1)},
        {"setAttr rs.normalSpace 1;", V3(0.5f, 0.5f, 1)},
    };
    for (const Case& k : cases) {
        kx::ShaderBlock& block = sampler(k.script);
        Shot shot(renderContext.get(), V3(0, -s, -c));
        shot.hit.normal = shot.hit.geometricNormal = V3(0, s, c);
        shot.hit.tangent = V3(1, 0, 0);
        shot.hit.bitangent = V3(0, c, -s);
        const V3 n = block.getOutputNode("outNormal")->evalVec3(shot.context);
        EXPECT_NEAR((n - k.expected).lengthSquared(), 0.0f, 1e-10f)
            << k.script << ": " << n.x << " " << n.y << " " << n.z;
    }
}

TEST_F(RaySamplerTest, BlockLinksAndPublishesItsOutputs) {
    build();
    kx::ShaderBlock& block = sampler("");
    for (const char* output : {"outColor", "outNormal", "outDisplacement", "colorOverride", "transparencyOverride"})
        EXPECT_TRUE(block.hasOutput(output)) << output;
    kx::ShaderContext zero = kx::ShaderContext::makeZeroContext();
    expectColorNear(block.getOutputNode("colorOverride")->calcColor(zero), kx::Color(0.1f, 0.1f, 0.1f, 1), 0.0f);
}

} // namespace
} // namespace materialtest
