// The light-information node over a transform's world matrix, and the light
// fog over engine lights shaded through the engine's light loop.
#include "translate/VexaLightUtilities.h"

#include "convert/BlockClassRegistry.h"
#include "convert/VexaShaderConverter.h"
#include "lights/LightLoop.h"
#include "lights/LightSource.h"
#include "raytrace/ShaderContext.h"
#include "scene/LightManager.h"
#include "shading/ImplicitNode.h"
#include "shading/ShaderBlock.h"
#include "support/ShaderContextFixture.h"
#include "translate/VexaLightShaders.h"

#include "HostTestSupport.h"

#include <cmath>
#include <memory>
#include <set>
#include <string>

namespace {

using V3 = kx::Vec3<float>;

// The function-local static is filled on the first call and then shared by the converters of both
// fixtures. It lives until the program ends, so the reference it hands out outlives every fixture.
const kx::BlockClassRegistry& lightRegistry() {
    static const kx::BlockClassRegistry registry = [] {
        kx::BlockClassRegistry filled;
        kx::registerConvertBlocks(filled);
        kx::registerTranslateBlocks(filled);
        return filled;
    }();
    return registry;
}

// Holds one converter per test and reads block outputs at hand-made sample points, so no scene or
// ray is needed.
class LightInfo : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        kx::registerImplicitValues();
    }
    // The output of `name`, its block linked once.
    kx::ShaderNode& output(const std::string& name, const std::string& outputName) {
        kx::ShaderBlock* block = converter.getBlock(name);
        EXPECT_NE(block, nullptr);
        // insert reports true only the first time a name is seen, so a test can read several
        // outputs of one block while link() runs once.
        if (linked.insert(name).second) {
            EXPECT_TRUE(block->link());
        }
        return *block->getOutputNode(outputName);
    }
    // Names of the blocks output() has already linked. GoogleTest builds a new fixture for each
    // test, so it starts empty.
    std::set<std::string> linked;
    kx::VexaShaderConverter converter{lightRegistry(), nullptr, 1.0f};
};

// With lightDirectionOnly set, the distance is the offset from the light projected on its axis.
// (-3, 0, 5) is offset by (-3, 0, 0), which dotted with (-1, 0, 0) gives 3. (2, 4, 5) is offset by
// (2, 4, 0) and gives -2: the sign marks the far side and the 4 across the axis drops out. The
// node without the flag gives the plain length, sqrt(4 + 16).
TEST_F(LightInfo, PositionDirectionAndSignedDistanceAlongTheAxis) {
    // The light sits at (0, 0, 5), turned 90 degrees about y: its -Z axis
    // points along -x.
    vel("createNode transform -n lamp; setAttr lamp.translate 0 0 5; setAttr lamp.rotate 0 90 0;"
        "createNode lightInfo -n along; connectAttr lamp.worldMatrix[0] along.worldMatrix;"
        "setAttr along.lightDirectionOnly 1;"
        "createNode lightInfo -n away; connectAttr lamp.worldMatrix[0] away.worldMatrix");
    kx::ShaderBlock* along = converter.getBlock("along");
    ASSERT_NE(along, nullptr);
    EXPECT_EQ(along->getTypeCode(), 99);
    sctest::HandContext front(nullptr, nullptr, V3(-3, 0, 5));
    sctest::HandContext behind(nullptr, nullptr, V3(2, 4, 5));
    sctest::expectVecNear(output("along", "lightPosition").calcVec3(front.context), V3(0, 0, 5), 1e-5f);
    sctest::expectVecNear(output("along", "lightDirection").calcVec3(front.context), V3(-1, 0, 0), 1e-5f);
    const kx::ShaderNode& signedDistance = output("along", "sampleDistance");
    EXPECT_NEAR(signedDistance.calcFloat(front.context), 3.0f, 1e-5f);
    EXPECT_NEAR(signedDistance.calcFloat(behind.context), -2.0f, 1e-5f);
    EXPECT_NEAR(output("away", "sampleDistance").calcFloat(behind.context), std::sqrt(20.0f), 1e-5f);
}

TEST_F(LightInfo, DirectionOnlyMustBeConstant) {
    vel("createNode lightInfo -n info; createNode samplerInfo -n si;"
        "connectAttr si.flippedNormal info.lightDirectionOnly");
    kx::ShaderBlock* info = converter.getBlock("info");
    ASSERT_NE(info, nullptr);
    // The block is still created for a connected lightDirectionOnly. The refusal comes from
    // link(), so nothing is evaluated here.
    EXPECT_FALSE(info->link());
}

// A directional engine light: its colour everywhere.
class FlatTestLight final : public kx::LightSource {
public:
    FlatTestLight(uint32_t id, const kx::Color& color) : LightSource("flat" + std::to_string(id), id), color(color) {}
    kx::Color& getColor(kx::Color& out, const V3&, const V3&, kx::ShaderContext&, bool withShadows) const override {
        // Keeps the flag of the latest call so that a test can check whether shadows were asked
        // for.
        shadowed = withShadows;
        return out = color;
    }
    [[nodiscard]] float getCosine(const V3&, const V3&) const override { return -1.0f; }
    V3& getDirection(V3& out, const V3&, const V3&) const override { return out = V3(0, 0, 1); }
    kx::Color& getShadowColor(kx::Color& out, kx::ShaderContext&) const override { return out = colorBlack; }

    kx::Color color;
    // Mutable because getColor() is const and still has to record its argument.
    mutable bool shadowed = false;
};

// A quad at z = 0 seen from z = 5 (hit distance 5), the fog nodes in a host
// scene, and engine lights.
class LightFog : public sctest::ShadingScene {
protected:
    void SetUp() override {
        ShadingScene::SetUp();
        // The services hold a plain pointer to the fixture's own loop, which the fog's lights are
        // shaded through.
        services.lights = &engineLoop;
        vexahost::Session::clearFailures();
        // The session is reached through static calls, so nodes would carry over between tests.
        // The scene is emptied here and again in TearDown().
        vexahost::Session::resetScene();
        kx::registerImplicitValues();
        addQuad("floor", 0.0f, 2.0f, &material.material, sctest::kNoSelfOcclusion);
    }
    void TearDown() override {
        vexahost::Session::resetScene();
        ShadingScene::TearDown();
    }
    FlatTestLight* addLight(const kx::Color& color, bool ambient, bool diffuse) {
        auto light = std::make_unique<FlatTestLight>(scene.newLightId(), color);
        light->setEmitAmbient(ambient);
        light->setEmitDiffuse(diffuse);
        // The pointer is taken before the move, which leaves the unique_ptr empty. The scene owns
        // the light from then on, and the caller uses the pointer only to look at it.
        FlatTestLight* raw = light.get();
        scene.addLight(std::move(light), {}, kx::LightManager::kLinkNone);
        return raw;
    }
    // outColor of a fog with `settings`, at the quad.
    kx::Color fogAtHit(const std::string& settings) {
        // Each call makes a new node, fog1, then fog2 and so on, and runs the settings in the same
        // script after createNode. The settings must therefore already name the node with the
        // number that count is about to reach.
        EXPECT_TRUE(vexahost::Session::run("createNode lightFog -n fog" + std::to_string(++count) + "; " +
                                               settings,
                                           nullptr));
        kx::ShaderBlock* block = converter.getBlock("fog" + std::to_string(count));
        EXPECT_NE(block, nullptr);
        EXPECT_EQ(block->getTypeCode(), 100);
        EXPECT_TRUE(block->link());
        const kx::ShaderNode* node = block->getOutputNode("outColor");
        // Starts at -1 so that a callback that never ran cannot pass for a black fog.
        kx::Color value(-1, -1, -1, -1);
        atHit(material.surface, [&](kx::ShaderContext& ctx) { value = node->calcColor(ctx); });
        return value;
    }
    std::string fogSettings(const std::string& more) {
        // Runs before fogAtHit() raises count, hence the + 1. The three colour channels differ so
        // that a swapped channel changes the result.
        const std::string name = "fog" + std::to_string(count + 1);
        return "setAttr " + name + ".color 0.5 1 2; " + more;
    }

    kx::LightLoop engineLoop;
    kx::VexaShaderConverter converter{lightRegistry(), nullptr, 1.0f};
    sctest::TestMaterial material{kx::Color(1, 1, 1, 1)};
    int count = 0;
};

// The tolerance is zero and alpha is compared as well: with no lights, all four channels must be
// exactly 0.
TEST_F(LightFog, WithoutLightsItIsBlack) {
    build();
    sctest::expectColorNear(fogAtHit(fogSettings("")), kx::Color(0, 0, 0, 0), 0.0f);
}

TEST_F(LightFog, EachLightCountsOncePerAmbientAndDiffuseBit) {
    // White sets both bits and counts twice, green and blue set one bit each and count once. The
    // light of 50 sets neither, so it would swamp the sum if it were counted at all.
    FlatTestLight* both = addLight(kx::Color(1, 1, 1, 1), true, true);
    (void)addLight(kx::Color(0, 1, 0, 1), true, false);
    (void)addLight(kx::Color(0, 0, 1, 1), false, true);
    (void)addLight(kx::Color(50, 50, 50, 1), false, false);
    build();
    // Density 2 without drop-off: the factor is the density itself.
    const std::string name = "fog" + std::to_string(count + 1);
    const kx::Color fog = fogAtHit(fogSettings("setAttr " + name + ".density 2"));
    // Red gets 2 from the white light, green and blue get 2 + 1. Times fog colour and density this
    // makes (2, 6, 12), with alpha 0.
    const kx::Color light(2 + 0, 2 + 1, 2 + 1, 0);
    sctest::expectColorNear(fog, kx::Color(0.5f * light.r * 2, 1.0f * light.g * 2, 2.0f * light.b * 2, 0), 1e-5f);
    EXPECT_TRUE(both->shadowed);
}

TEST_F(LightFog, FastDropOffSaturatesAtOpticalDepthFifteen) {
    (void)addLight(kx::Color(1, 1, 1, 1), true, false);
    build();
    struct Case {
        float density, factor;
    };
    // The hit lies 5 units along the ray.
    const Case cases[] = {{3.0f, 1.0f}, {2.98f, 1.0f - std::exp(-14.9f)}, {0.1f, 1.0f - std::exp(-0.5f)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.density);
        const std::string name = "fog" + std::to_string(count + 1);
        const kx::Color fog = fogAtHit(
            fogSettings("setAttr " + name + ".fastDropOff 1; setAttr " + name + ".density " + std::to_string(c.density)));
        sctest::expectColorNear(fog, kx::Color(0.5f * c.factor, c.factor, 2.0f * c.factor, 0), 1e-6f);
    }
}

} // namespace
