// The own node blocks, made from host nodes of the plug-in's types by the
// shader converter and evaluated on hand-made hits and in small engine
// scenes: values, link failures, and the shading context left as found.
#include "convert/BlockClassRegistry.h"
#include "convert/NodeTypeTable.h"
#include "convert/VexaShaderConverter.h"
#include "convert/materials/UtilityBlocks.h"
#include "convert/ownnodes/AshikhminShirley.h"
#include "convert/ownnodes/Dielectric.h"
#include "convert/ownnodes/PhotonShaders.h"
#include "convert/ownnodes/LuaCode.h"
#include "convert/ownnodes/OcclusionNodes.h"
#include "convert/ownnodes/OrenNayar.h"
#include "convert/ownnodes/OwnNodeBlocks.h"
#include "convert/ownnodes/ShadowMask.h"
#include "convert/ownnodes/SimpleOwnNodes.h"
#include "convert/ownnodes/SurfaceThickness.h"
#include "convert/ownnodes/UVMappingVisualizer.h"
#include "raytrace/ShaderContext.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"
#include "shading/ImplicitNode.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderNode.h"
#include "support/CapturedOutput.h"

#include "OwnNodeRegistry.h"
#include "support/ShaderContextFixture.h"

#include "vexahost/Session.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using sctest::V3;

using owntest::ownRegistry;

// The real plug-in, loaded once: it registers the node types with the host.
class PluginEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string error;
        // A fatal failure here makes GoogleTest skip the tests altogether, so none of them runs
        // against node types that were never registered.
        ASSERT_TRUE(plugin.load(NIMBAL_PLUGIN, error)) << error;
    }
    void TearDown() override {
        // The scene goes first, so that no node of a plug-in type is still alive when the plug-in
        // that implements it is unloaded.
        vexahost::Session::resetScene();
        std::string error;
        EXPECT_TRUE(plugin.unload(error)) << error;
    }
    // Kept in the environment rather than local to SetUp, so the plug-in stays loaded across the
    // whole run until TearDown unloads it.
    vexahost::LoadedPlugin plugin;
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// for the side effect of its initialiser, which runs during static initialisation, before the
// tests start.
[[maybe_unused]] ::testing::Environment* const kPlugin = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

// A host scene per test, converted through the own blocks, over an engine
// scene the test may fill.
class OwnNodes : public sctest::ShadingScene {
protected:
    // The host session is shared by the whole process, so failures, nodes and records left by an
    // earlier test are cleared here. Without this, names such as "nm", which several tests use,
    // could clash.
    void SetUp() override {
        ShadingScene::SetUp();
        vexahost::Session::clearFailures();
        vexahost::Session::resetScene();
        vexahost::Session::clearRecords();
        kx::registerImplicitValues();
    }
    void TearDown() override {
        // Blocks are made from host nodes, so the converter is dropped while those nodes still
        // exist; the scene reset follows, and the base fixture is torn down last.
        converter.reset();
        vexahost::Session::resetScene();
        ShadingScene::TearDown();
    }
    void vel(const std::string& text) {
        const VStatus s = vexahost::Session::run(text, nullptr);
        // The assertion returns from this helper only. A script that fails is reported with its
        // text, but the calling test carries on, which is why callers still check the nodes they
        // ask for.
        ASSERT_TRUE(s) << text << ": " << s.errorString();
    }
    // The linked output `output` of host node `name`; null (and a failure)
    // when the block does not link.
    kx::ShaderNode* output(const std::string& name, const std::string& output) {
        kx::ShaderBlock* block = converter->getBlock(name);
        EXPECT_NE(block, nullptr) << name;
        // The block is linked before its output is looked up, on every call. Failures are recorded
        // without ASSERT, which cannot be used in a function that returns a value, so callers must
        // check for null before evaluating.
        if (!block || !block->link()) {
            ADD_FAILURE() << name << " does not link";
            return nullptr;
        }
        kx::ShaderNode* node = block->getOutputNode(output);
        EXPECT_NE(node, nullptr) << name << "." << output;
        return node;
    }

    // GoogleTest builds a new fixture object for each test, so each test converts with an empty
    // converter and blocks never carry over. Conversion starts when a block is asked for by name,
    // so nodes must be created and set before that.
    std::unique_ptr<kx::VexaShaderConverter> converter =
        std::make_unique<kx::VexaShaderConverter>(ownRegistry(), nullptr, 1.0f);
};

// What every node may change while it evaluates and must put back.
struct ContextState {
    // Copies the values, so that a snapshot taken before an evaluation stays as it was while the
    // node works on the live context. The ray's direction is copied rather than its pointer,
    // because a node could change the direction in place; a context without a ray records a zero
    // vector.
    explicit ContextState(const kx::ShaderContext& c)
        : normalOverride(c.normalOverride), uvOffset(c.uvOffset), direction(c.ray ? c.ray->direction : V3()),
          passMask(c.passMask), secondary(c.secondary), evalNesting(c.evalNesting) {}
    // Compares member by member and without tolerance: a node must restore the exact former
    // values, not recompute something close to them.
    bool operator==(const ContextState&) const = default;
    // Compared as an address, so the check sees a replaced pointer but not a change to the vector
    // it points to.
    V3* normalOverride;
    kx::Vec2<float> uvOffset;
    V3 direction;
    uint32_t passMask;
    uint8_t secondary;
    uint8_t evalNesting;
};

// Ties three sources of the same number together: the class constant, the table entry for the type
// name, and the code that a block converted from a real host node reports.
TEST_F(OwnNodes, TypeCodesAgreeWithTheNodeTypeTable) {
    struct Case {
        const char* type;
        int code;
    };
    const std::vector<Case> cases = {
        {"kxrNormalMap", kx::NormalMap::kTypeCode},
        {"kxrPolyColorPerVertex", kx::PolyColorPerVertex::kTypeCode},
        {"kxrSurfaceThickness", kx::SurfaceThickness::kTypeCode},
        {"kxrShadowMask", kx::ShadowMask::kTypeCode},
        {"kxrUVMappingVisualizer", kx::UVMappingVisualizer::kTypeCode},
        {"kxrOutputShaderBackendNode", kx::OutputShaderBackendNode::kTypeCode},
        {"kxrOrenNayarShader", kx::OrenNayarShaderNode::kTypeCode},
        {"kxrDielectricShader", kx::DielectricMaterialShader::kTypeCode},
        {"kxrAshikhminShader", kx::AshikhminShirleyShader::kTypeCode},
        {"kxrLuaNode", kx::LuaCode::kTypeCode},
        {"kxrOccSampler", kx::OccSampler::kTypeCode},
        {"kxrOccData", kx::VexaOccData::kTypeCode},
        {"kxrBasicPhotonShader", kx::BasicPhotonShader::kTypeCode},
        {"kxrPhysicPhotonShader", kx::PhysicPhotonShader::kTypeCode},
        {"kxrDielectricPhotonShader", kx::DielectricPhotonShader::kTypeCode},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kx::getNodeTypeTable().lookup(c.type), c.code) << c.type;
        // The node's name is built from its code, so the nodes of all types can sit in one scene
        // as long as the codes differ.
        vel(std::string("createNode ") + c.type + " -n n" + std::to_string(c.code));
        kx::ShaderBlock* block = converter->getBlock("n" + std::to_string(c.code));
        // Ends the whole test, not just this case, because the checks below dereference the block.
        ASSERT_NE(block, nullptr) << c.type;
        EXPECT_EQ(block->getTypeCode(), c.code) << c.type;
        // The base block's implicit inputs and "message" are there.
        for (const char* input : {"pointWorld", "normalWorld", "normalCamera", "tangentUWorld", "matrixWorldToEye",
                                  "uvCoord", "rayDirectionWorld"})
            EXPECT_NE(block->getChannel(input), nullptr) << c.type << "." << input;
        EXPECT_NE(block->getOutputNode("message"), nullptr) << c.type;
    }
}

// The node hands on the colour the context points to. Both evaluation paths are checked, since
// primary and secondary rays go through different methods.
TEST_F(OwnNodes, OutputShaderBackendGivesThePixelUnderEvaluation) {
    vel("createNode kxrOutputShaderBackendNode -n back");
    kx::ShaderNode* color = output("back", "outColor");
    kx::ShaderNode* alpha = output("back", "outAlpha");
    ASSERT_TRUE(color && alpha);
    sctest::HandContext hand(nullptr, nullptr, V3(0, 0, 0));
    const kx::Color pixel(0.25f, 0.5f, 0.75f, 0.4f);
    struct Case {
        const kx::Color* under;
        kx::Color color;
        float alpha;
    };
    // With a colour of alpha 0.4 the outputs are that colour and 0.4; with a null pointer they are
    // transparent black and 0. The tolerance of 0 demands an unchanged copy.
    for (const Case& c : {Case{&pixel, pixel, 0.4f}, Case{nullptr, kx::Color(0, 0, 0, 0), 0.0f}}) {
        hand.context.colorUnderEvaluation = c.under;
        sctest::expectColorNear(color->calcColor(hand.context), c.color, 0.0f);
        sctest::expectColorNear(color->calcColorSecondary(hand.context), c.color, 0.0f);
        EXPECT_EQ(alpha->calcFloat(hand.context), c.alpha);
        EXPECT_EQ(alpha->calcFloatSecondary(hand.context), c.alpha);
    }
    // The upper bounds are asked for without a context, so they cannot depend on the pixel and
    // have to be 1 in every channel.
    sctest::expectColorNear(color->maxColor(), kx::Color(1, 1, 1, 1), 0.0f);
    EXPECT_EQ(alpha->maxFloat(), 1.0f);
}

TEST_F(OwnNodes, PolyColorPerVertexGivesTheHitsVertexColour) {
    vel("createNode kxrPolyColorPerVertex -n pc");
    kx::ShaderNode* color = output("pc", "outColor");
    kx::ShaderNode* alpha = output("pc", "outAlpha");
    ASSERT_TRUE(color && alpha);
    sctest::HandContext hand(nullptr, nullptr, V3(0, 0, 0));
    for (const kx::Color& c : {kx::Color(0.2f, 0.4f, 0.6f, 0.25f), kx::Color(0, 0, 0, 0)}) {
        hand.hit.color = c;
        sctest::expectColorNear(color->calcColor(hand.context), c, 0.0f);
        sctest::expectColorNear(color->calcColorSecondary(hand.context), c, 0.0f);
        // outAlpha is the complement of the stored alpha: 0.25 gives 0.75, and a hit whose colour
        // is all zero gives 1.
        EXPECT_FLOAT_EQ(alpha->calcFloat(hand.context), 1.0f - c.a);
    }
}

// Each input channel x decodes to 2x - 1, so 0.5 means 0, 1 means 1 and 0 means -1. The result is
// then expressed in the chosen space and normalised: (1, 1, 0.5) decodes to (1, 1, 0), whose
// length is the square root of 2, hence 0.7071 twice.
TEST_F(OwnNodes, NormalMapDecodesInEachSpace) {
    // A hit facing +z with tangents +x and +y; without a render context the
    // camera is the identity, so camera space equals world space here.
    struct Case {
        int coordSys;
        bool faceTangents;
        V3 input;
        V3 expected;
    };
    // The first number selects the space: 0 is tangent space, while 1 and 2 take the decoded
    // vector directly as a world or camera direction. Only tangent space is tried with face
    // tangents switched on.
    const std::vector<Case> cases = {
        {0, false, {0.5f, 0.5f, 1.0f}, {0, 0, 1}},  {0, false, {1.0f, 0.5f, 0.5f}, {1, 0, 0}},
        {0, false, {0.5f, 0.0f, 0.5f}, {0, -1, 0}}, {0, false, {1.0f, 1.0f, 0.5f}, {0.70710678f, 0.70710678f, 0}},
        // Face tangents: the surface derivatives, here +y and -x.
        {0, true, {1.0f, 0.5f, 0.5f}, {0, 1, 0}},   {0, true, {0.5f, 1.0f, 0.5f}, {-1, 0, 0}},
        {1, false, {1.0f, 0.5f, 0.5f}, {1, 0, 0}},  {2, false, {0.5f, 0.5f, 0.0f}, {0, 0, -1}},
        // A zero-length result is left unnormalised.
        {0, false, {0.5f, 0.5f, 0.5f}, {0, 0, 0}},  {2, false, {0.5f, 0.5f, 0.5f}, {0, 0, 0}},
        // An unknown space is tangent space without face tangents.
        {0, false, {1.0f, 0.5f, 0.5f}, {1, 0, 0}},
    };
    sctest::HandContext hand(nullptr, nullptr, V3(0, 0, 0));
    hand.hit.tangent = V3(1, 0, 0);
    hand.hit.bitangent = V3(0, 1, 0);
    // These derivatives have length 2 and point away from the tangents above. The expected vectors
    // are still unit length, so their scale must drop out, and a node that picked the wrong pair
    // of tangents would give a different axis.
    hand.hit.dPdu = V3(0, 2, 0);
    hand.hit.dPdv = V3(-2, 0, 0);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Every case has its own node, because the settings are read from the host when the block
        // is converted and linked.
        const std::string name = "nm" + std::to_string(i);
        vel("createNode kxrNormalMap -n " + name + "; setAttr " + name + ".input " + std::to_string(c.input.x) + " " +
            std::to_string(c.input.y) + " " + std::to_string(c.input.z) + "; setAttr " + name + ".coordSys " +
            std::to_string(c.coordSys) + "; setAttr " + name + ".faceTangents " + (c.faceTangents ? "1" : "0"));
        SCOPED_TRACE("case " + std::to_string(i));
        for (const char* out : {"outNormal", "outNormalWorld"}) {
            kx::ShaderNode* node = output(name, out);
            ASSERT_NE(node, nullptr);
            const V3 r = node->calcVec3(hand.context);
            sctest::expectVecNear(r, c.expected, 1e-4f);
            sctest::expectVecNear(node->calcVec3Secondary(hand.context), c.expected, 1e-4f);
        }
    }
}

// The space has to be known when the block links, so a coordSys driven by a value that changes
// from hit to hit must be refused there rather than at evaluation.
TEST_F(OwnNodes, NormalMapWithAVaryingCoordSysFailsToLink) {
    vel("createNode kxrNormalMap -n nm; createNode samplerInfo -n si; connectAttr si.flippedNormal nm.coordSys");
    // Asks the converter directly instead of going through output(), which would record a test
    // failure for the very link error expected here.
    kx::ShaderBlock* block = converter->getBlock("nm");
    ASSERT_NE(block, nullptr);
    // Starts as true so that the expectation fails if the captured call never assigns it.
    bool linked = true;
    const std::string log = testsupport::captureOutput([&] { linked = block->link(); });
    EXPECT_FALSE(linked);
    EXPECT_NE(log.find("Error linking node outNormal in block nm"), std::string::npos) << log;
}

TEST_F(OwnNodes, UVVisualiserGreyFollowsTheTexelDensity) {
    // One triangle with corners (0,0,0), (s,0,0), (0,s,0) and UVs scaled by
    // `uvScale`: the UV area is uvScale^2 times the world area.
    struct Case {
        float worldSize;
        float uvSize;
        float mapSize, minTexels, maxTexels;
        float grey;
    };
    // The density is mapSize times the square root of UV area over world area, and the grey is its
    // place between minTexels and maxTexels, held to 0..1. In the fourth case the areas are 0.5
    // and 2, a ratio of 1/4, so the density is 1024 * 1/2 = 512 and the grey 512 / 1024 = 0.5.
    const std::vector<Case> cases = {
        {1, 1, 1024, 0, 2048, 0.5f},   // one UV unit per world unit: 1024 texels per unit
        {1, 1, 1024, 0, 1024, 1.0f},   // at maxTexels: white
        {1, 1, 1024, 1024, 2048, 0.0f}, // at minTexels: black
        {2, 1, 1024, 0, 1024, 0.5f},   // half the density
        {0, 1, 1024, 0, 2048, 1.0f},   // no world area: infinite density
        {0, 0, 1024, 0, 2048, 0.0f},   // no area at all: no density, black
        {1, 1, 1024, 5, 5, 0.0f},      // a ramp of no width: black
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string name = "uv" + std::to_string(i);
        vel("createNode kxrUVMappingVisualizer -n " + name + "; setAttr " + name + ".mapSize " +
            std::to_string(c.mapSize) + "; setAttr " + name + ".minTexels " + std::to_string(c.minTexels) +
            "; setAttr " + name + ".maxTexels " + std::to_string(c.maxTexels));
        auto list = std::make_unique<kx::VertexList>(3, 1);
        const V3 corners[3] = {V3(0, 0, 0), V3(c.worldSize, 0, 0), V3(0, c.worldSize, 0)};
        // Each corner's UV follows its position, so worldSize and uvSize scale the two areas
        // independently and either can be made zero.
        const kx::Vec2<float> uvs[3] = {{0, 0}, {c.uvSize, 0}, {0, c.uvSize}};
        for (uint32_t k = 0; k < 3; ++k) {
            list->setVertex(k, corners[k], V3(0, 0, 1));
            list->setUVTangent(k, 0, uvs[k], V3(1, 0, 0), V3(0, 1, 0));
        }
        const uint32_t indices[3] = {0, 1, 2};
        // A null material is enough, since the node is evaluated directly and the triangle is
        // never shaded.
        kx::MaterialInterface* materials[1] = {nullptr};
        auto shape = kx::Shape::createTriangles("tri", std::move(list), indices, materials);
        sctest::HandContext hand(nullptr, nullptr, V3(0, 0, 0));
        // The hit points into the shape's own triangle array, so the shape has to stay alive until
        // the node has been evaluated. The vertex list was moved into the shape and is reached
        // through it.
        hand.hit.primitive = &shape->triangles[0];
        SCOPED_TRACE("case " + std::to_string(i));
        kx::ShaderNode* node = output(name, "outColor");
        ASSERT_NE(node, nullptr);
        sctest::expectColorNear(node->calcColor(hand.context), kx::Color(c.grey, c.grey, c.grey, 1), 1e-5f);
    }
}

// Connecting only mapSize is enough to make the link fail; the other settings keep their constant
// values. As with the varying coordSys, the block is fetched directly because the failure is the
// expected result.
TEST_F(OwnNodes, UVVisualiserNeedsConstantSettings) {
    vel("createNode kxrUVMappingVisualizer -n uv; createNode samplerInfo -n si; connectAttr si.facingRatio uv.mapSize");
    kx::ShaderBlock* block = converter->getBlock("uv");
    ASSERT_NE(block, nullptr);
    bool linked = true;
    const std::string log = testsupport::captureOutput([&] { linked = block->link(); });
    EXPECT_FALSE(linked);
    EXPECT_NE(log.find("All inputs to UVMappingVisualizer must be constants"), std::string::npos) << log;
}

// A lit floor at z = 0 and the shadow mask of a host node, read at (0, 0).
class ShadowMaskTest : public OwnNodes {
protected:
    // Builds the scene itself, so lights and blocking quads must be added before the call. The two
    // colours share no channel: red in the result comes from minColor and blue from maxColor,
    // which makes the blend readable from a single value.
    kx::Color maskAt(bool masking) {
        vel(std::string("createNode kxrShadowMask -n sm; setAttr sm.minColor 0.2 0 0; setAttr sm.maxColor 0 0 1;"
                        "setAttr sm.maskBackFacingSurfaces ") +
            (masking ? "1" : "0"));
        addQuad("floor", 0.0f, 4.0f, &floor.material);
        build();
        kx::ShaderNode* node = output("sm", "outColor");
        // No blend of the two colours can be negative, so this value also fails the caller's
        // comparison after output() has reported the cause.
        if (!node) return kx::Color(-1, -1, -1, -1);
        // Unlike the hand-made hits without a scene, this one carries the render context, through
        // which the node reaches the lights and the blocking geometry. The hit is at the origin,
        // on the floor.
        sctest::HandContext hand(renderContext.get(), nullptr, V3(0, 0, 0));
        const ContextState before(hand.context);
        const kx::Color result = node->calcColor(hand.context);
        // The node tests lights for shadow while it evaluates, so the context is checked here for
        // every mask test.
        EXPECT_EQ(ContextState(hand.context), before);
        return result;
    }
    // A light at distance 3 from the origin whose cosine on the floor is c.
    void lightAtCosine(float c) { addLight(V3(3.0f * std::sqrt(1.0f - c * c), 0, 3.0f * c)); }
    // The blocking quad uses this material too; the mask depends on whether something is in the
    // way.
    sctest::TestMaterial floor{colorWhite};
};

TEST_F(ShadowMaskTest, OneUnshadowedLightGivesMaxColor) {
    lightAtCosine(1.0f);
    sctest::expectColorNear(maskAt(false), kx::Color(0, 0, 1, 0), 1e-5f);
}

TEST_F(ShadowMaskTest, ABlockedLightGivesMinColor) {
    lightAtCosine(1.0f);
    // At z = 1.5 the quad is halfway between the origin and the light at z = 3, so it cuts the
    // path to the light. It has to be added before maskAt, which builds the scene.
    addQuad("blocker", 1.5f, 1.0f, &floor.material);
    sctest::expectColorNear(maskAt(false), kx::Color(0.2f, 0, 0, 0), 1e-5f);
}

TEST_F(ShadowMaskTest, MaskingFadesLightsNearTheTerminator) {
    // start 0.1, stop 0.2: cosine 0.15 is halfway, t = 0.5, factor 0.5.
    lightAtCosine(0.15f);
    // Half of each colour: 0.5 * 0.2 = 0.1 red from minColor and 0.5 * 1 = 0.5 blue from maxColor.
    sctest::expectColorNear(maskAt(true), kx::Color(0.1f, 0, 0.5f, 0), 1e-4f);
}

TEST_F(ShadowMaskTest, MaskingDropsLightsBelowStart) {
    // A cosine of 0.05 is under the fade's start of 0.1, so the light contributes nothing although
    // no geometry blocks it.
    lightAtCosine(0.05f);
    sctest::expectColorNear(maskAt(true), kx::Color(0.2f, 0, 0, 0), 1e-5f);
}

TEST_F(ShadowMaskTest, WithoutMaskingALightBehindCountsAsLit) {
    lightAtCosine(1.0f);
    // This light is below the floor, with a cosine of -1. With masking off it must not pull the
    // result away from maxColor.
    addLight(V3(0, 0, -3));
    sctest::expectColorNear(maskAt(false), kx::Color(0, 0, 1, 0), 1e-5f);
}

// The only light has a cosine of -1 and is masked out, which leaves nothing lit. The mask must
// then settle on minColor.
TEST_F(ShadowMaskTest, WithMaskingOnlyALightBehindGivesMinColor) {
    addLight(V3(0, 0, -3));
    sctest::expectColorNear(maskAt(true), kx::Color(0.2f, 0, 0, 0), 1e-5f);
}

// A slab between z = 0 and z = -2 and a thickness node read on its top.
class ThicknessTest : public OwnNodes {
protected:
    // The script runs after the node is created, so it can set attributes of "st" or connect other
    // nodes to it. The parameter hides the fixture's render settings of the same name, from which
    // the tests take the bias for their expected values.
    kx::Color thickness(const std::string& settings, bool secondary = false) {
        vel("createNode kxrSurfaceThickness -n st;" + settings);
        addQuads("slab", {0.0f, -2.0f}, 8.0f, &surface.material);
        build();
        kx::ShaderNode* node = output("st", "outThickness");
        // Stays negative if the node does not link or the callback is never reached, so neither
        // can pass for a measured thickness.
        kx::Color result(-1, -1, -1, -1);
        if (!node) return result;
        // The node is evaluated inside the callback, where the context of a hit on the slab
        // exists. The snapshot is taken there as well, just before the call.
        atHit(surface.surface, [&](kx::ShaderContext& context) {
            const ContextState before(context);
            result = secondary ? node->calcColorSecondary(context) : node->calcColor(context);
            EXPECT_EQ(ContextState(context), before);
        });
        return result;
    }
    sctest::TestMaterial surface{colorWhite};
};

// The ray enters at z = 0 and meets the second quad 2 units below. Starting one bias inside
// shortens the measured length by that amount, so the result is slightly under 2 / 10 = 0.2.
TEST_F(ThicknessTest, OneRayMeasuresTheSlab) {
    // Normalised by maxDistance 10; the ray starts one bias inside.
    const float expected = (2.0f - settings.bias.get()) / 10.0f;
    EXPECT_NEAR(thickness("").r, expected, 1e-4f);
}

// With normalize off the primary path returns the plain length, about 2 instead of 0.2.
TEST_F(ThicknessTest, UnnormalisedGivesTheDistanceButSecondaryDivides) {
    const float expected = 2.0f - settings.bias.get();
    EXPECT_NEAR(thickness("setAttr st.normalize 0").g, expected, 1e-4f);
}

// Uses the same settings as the unnormalised case but the secondary path, which ignores normalize
// and returns about 0.2.
TEST_F(ThicknessTest, SecondaryAlwaysDividesByMaxDistance) {
    const float expected = (2.0f - settings.bias.get()) / 10.0f;
    EXPECT_NEAR(thickness("setAttr st.normalize 0", true).b, expected, 1e-4f);
}

TEST_F(ThicknessTest, AConeOfRaysAveragesAboveTheAxisDistance) {
    // 30 degrees: every ray is at least as long as the axis ray and at most
    // 1/cos(30) longer.
    const kx::Color c = thickness("setAttr st.numberOfRays 64; setAttr st.coneAngle 30");
    const float axis = (2.0f - settings.bias.get()) / 10.0f;
    EXPECT_GE(c.r, axis - 1e-4f);
    // The longest ray leans 30 degrees and covers the slab's depth divided by cos(30), about 1.155
    // times the axis length. An average of rays between those lengths must lie there too, roughly
    // 0.2 to 0.231, whatever directions are drawn.
    EXPECT_LE(c.r, axis / std::cos(30.0f * 3.14159265f / 180.0f) + 1e-4f);
    EXPECT_EQ(c.a, 1.0f);
}

// The second quad is 2 units away and out of reach for a maxDistance of 1. A ray that finds
// nothing counts as the full distance, so the normalised value is 1 / 1.
TEST_F(ThicknessTest, NothingWithinReachGivesOne) {
    EXPECT_NEAR(thickness("setAttr st.maxDistance 1").r, 1.0f, 1e-6f);
}

// A plusMinusAverage without inputs outputs 0, so the count arrives as 0 at evaluation time. The
// comparison is exact, which an average over no rays, being not a number, would fail.
TEST_F(ThicknessTest, NoRaysOrNoDistanceGiveZero) {
    // numberOfRays below 1 through a connection, and maxDistance 0 with
    // normalize on: 0 rather than a division by zero.
    EXPECT_EQ(thickness("createNode plusMinusAverage -n pm; connectAttr pm.output1D st.numberOfRays").r, 0.0f);
}

// Here the ray count is left at its default, so the zero distance alone has to produce the 0.
TEST_F(ThicknessTest, ZeroMaxDistanceGivesZero) {
    EXPECT_EQ(thickness("setAttr st.maxDistance 0").r, 0.0f);
}

} // namespace

namespace {

// The returned values are ignored. What matters is that each evaluation gets through without the
// data it lacks and leaves the context untouched.
TEST_F(OwnNodes, EveryNodeLeavesTheContextAsFoundOnItsEarlyExits) {
    // A hit with no primitive, no render context and no colour under
    // evaluation: the paths that give up early.
    vel("createNode kxrOutputShaderBackendNode -n back; createNode kxrPolyColorPerVertex -n pc;"
        "createNode kxrNormalMap -n nm; createNode kxrUVMappingVisualizer -n uv;"
        "createNode kxrShadowMask -n sm; createNode kxrSurfaceThickness -n st; setAttr st.numberOfRays 3;"
        "createNode kxrOccSampler -n occ; setAttr occ.output 3; createNode kxrOccData -n od; setAttr od.mapping 1");
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"back", "outColor"}, {"back", "outAlpha"},      {"pc", "outColor"},        {"pc", "outAlpha"},
        {"nm", "outNormal"},  {"nm", "outNormalWorld"},  {"uv", "outColor"},        {"sm", "outColor"},
        {"sm", "shadowPass"}, {"st", "outThickness"},    {"occ", "outColor"},       {"od", "outColor"},
    };
    sctest::HandContext hand(nullptr, nullptr, V3(0, 0, 0));
    V3 bumped(0, 1, 0);
    // The override and the UV offset get values unlike their defaults, so a node that cleared them
    // instead of restoring them would be noticed.
    hand.context.normalOverride = &bumped;
    hand.context.uvOffset = kx::Vec2<float>(0.25f, 0.5f);
    const ContextState before(hand.context);
    for (const auto& [name, out] : outputs) {
        kx::ShaderNode* node = output(name, out);
        ASSERT_NE(node, nullptr) << name << "." << out;
        for (int secondary = 0; secondary < 2; ++secondary) {
            // Picks the evaluation method by the output's type, since each kind of node answers
            // its own call. Outputs that are neither colour nor float, the two normals, are
            // evaluated as vectors.
            if (dynamic_cast<kx::ColorNode*>(node))
                (void)(secondary ? node->calcColorSecondary(hand.context) : node->calcColor(hand.context));
            else if (dynamic_cast<kx::FloatNode*>(node))
                (void)(secondary ? node->calcFloatSecondary(hand.context) : node->calcFloat(hand.context));
            else
                (void)(secondary ? node->calcVec3Secondary(hand.context) : node->calcVec3(hand.context));
            // The snapshot is taken once, before the first node, so state that a node leaves
            // changed is reported for that node and goes on showing up for the ones after it.
            EXPECT_EQ(ContextState(hand.context), before) << name << "." << out;
        }
    }
}

// The bounds are whole colours ordered by luminance, not minima and maxima per channel. For
// "dark", blue 0.5 is darker than red 0.5, so minColor keeps b = 0.5; a minimum taken per channel
// would give 0 there.
TEST_F(ShadowMaskTest, BoundsOrderTheColoursByLuminance) {
    vel("createNode kxrShadowMask -n light; setAttr light.minColor 1 1 1; setAttr light.maxColor 0 0 0;"
        "createNode kxrShadowMask -n dark; setAttr dark.minColor 0 0 0.5; setAttr dark.maxColor 0.5 0 0");
    kx::ShaderNode* swapped = output("light", "outColor");
    kx::ShaderNode* ordered = output("dark", "outColor");
    ASSERT_TRUE(swapped && ordered);
    // "light" has its colours the wrong way round, white as the minimum and black as the maximum,
    // so the bounds must exchange them.
    EXPECT_EQ(swapped->minColor().r, 0.0f);
    EXPECT_EQ(swapped->maxColor().r, 1.0f);
    EXPECT_EQ(ordered->minColor().b, 0.5f);
    EXPECT_EQ(ordered->maxColor().r, 0.5f);
}

} // namespace
