// The material converter over host shading groups: materials by group with
// the surface-shader precedence, the shared fallbacks and default photon
// shaders, environments by key, output shaders per request, and the prepare
// pass over every linked block.
#include "ConvertTest.h"
#include "convert/ShaderLinkContext.h"
#include "convert/SurfaceShaderImp.h"
#include "convert/VexaMaterialConverter.h"
#include "convert/VexaShaderBlock.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/ShaderBlock.h"
#include "shading/StructuralNodes.h"
#include "shading/interfaces/DisplacementShaderInterface.h"
#include "shading/interfaces/EnvironmentShaderInterface.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/OutputShaderInterface.h"
#include "shading/interfaces/PhotonShaderInterface.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

using kx::Color;

// How often each block's colour output was prepared, and whether named
// gather callbacks were being merged at the last time.
struct PrepareRecord {
    int count = 0;
    bool merged = false;
};
// One map shared by all the nodes and outliving each test, so SetUp clears it. Looking up a name
// with operator[] inserts a zero record, so a check that the map is empty has to come before any
// such lookup.
std::map<std::string, PrepareRecord>& prepared() {
    static std::map<std::string, PrepareRecord> records;
    return records;
}

// Stands in for a real colour output: its colour is a constant grey, and what matters is that
// prepare writes to the shared records under the owner's name.
class RecordingColorNode : public kx::ColorNode {
public:
    explicit RecordingColorNode(std::string owner) : owner(std::move(owner)) {}
    [[nodiscard]] Color calcColor(kx::ShaderContext&) const override { return Color(0.5f, 0.5f, 0.5f, 1.0f); }
    // Counts the call before deciding the result, so a failing block is recorded too. A context
    // without gather events counts as not merged. An owner named "broken" is the one that reports
    // failure, which lets a test choose the failing block by its node name.
    [[nodiscard]] bool prepare(kx::ShaderLinkContext& context) override {
        PrepareRecord& record = prepared()[owner];
        ++record.count;
        record.merged = context.gatherEvents != nullptr && context.gatherEvents->mergeNamedCallbacks;
        return owner != "broken";
    }

private:
    std::string owner;
};

// A surface material publishing a recording "outColor".
class TestSurfaceBlock : public kx::VexaShaderBlock {
public:
    TestSurfaceBlock(const VFnDependencyNode& node, float gamma) : VexaShaderBlock(node, gamma) {
        // The host node's name becomes the record key, so tests can look up prepared() by the name
        // they gave to lambert().
        addNode("outColor", std::make_unique<RecordingColorNode>(node.name().str()));
    }
};

// A displacement node publishing a constant "displacement".
class TestDisplacementBlock : public kx::VexaShaderBlock {
public:
    TestDisplacementBlock(const VFnDependencyNode& node, float gamma) : VexaShaderBlock(node, gamma) {
        addNode("displacement", kx::FloatConstantNode::create(0.25f));
    }
};

// Fixture with a converter over test blocks and helpers that build host shading groups by script.
// The link context is filled in here but reaches the converter only when a test calls postLink, so
// a test decides when the prepare pass happens.
class VexaMaterialConverterTest : public converttest::ConvertTest {
protected:
    void SetUp() override {
        ConvertTest::SetUp();
        prepared().clear();
        converttest::registerTestBlocks(registry);
        registry.add(12, converttest::make<TestSurfaceBlock>); // lambert
        registry.add(42, converttest::make<TestDisplacementBlock>);
        converter = std::make_unique<kx::VexaMaterialConverter>(registry, nullptr, 1.0f, "/project");
        context.gatherEvents = &gatherEvents;
    }
    void TearDown() override {
        // The converter was built over the registry and host nodes, so it is released before the
        // base fixture tears down.
        converter.reset();
        ConvertTest::TearDown();
    }
    // A shading group `sg` with `shader` on `attribute`: the group's own
    // colour and float attributes take the shader's colour or displacement,
    // the plug-in's attributes (added as messages) its message.
    void assign(const std::string& sg, const std::string& attribute, const std::string& shader) {
        // The set makes the group node on its first use only; later calls for the same group just
        // add connections to it.
        if (groups.insert(sg).second) vel("createNode shadingEngine -n " + sg + ";");
        std::string source = shader + ".message";
        if (attribute == "surfaceShader") {
            source = shader + ".outColor";
        } else if (attribute == "displacementShader") {
            // The group's displacement input is a float, so a plain shader connects a single
            // colour channel. Only the node named "bumps" is taken to have a real displacement
            // output.
            source = shader + (shader == "bumps" ? ".displacement" : ".outColorR");
        } else if (added.insert(sg + "." + attribute).second) {
            // Runs once per group and attribute, because adding the same attribute again would
            // fail.
            vel("addAttr -ln " + attribute + " -at message " + sg + ";");
        }
        vel("connectAttr -f " + source + " " + sg + "." + attribute + ";");
    }
    void lambert(const std::string& name) { vel("createNode lambert -n " + name + ";"); }

    kx::BlockClassRegistry registry;
    kx::GatherEventHandler gatherEvents;
    kx::ShaderLinkContext context;
    std::unique_ptr<kx::VexaMaterialConverter> converter;
    // Groups whose node already exists. A test that creates a group by hand enters it here so that
    // assign does not create it again.
    std::set<std::string> groups;
    std::set<std::string> added;
};

// Checks that repeated requests return the same pointer, that a surface without a photon shader
// gets a default one named after it ("red" gives "red_photon"), and that the two reserved names
// yield materials although no host node bears them.
TEST_F(VexaMaterialConverterTest, AShadingGroupGivesOneMaterialAndTheFallbacksAreShared) {
    lambert("red");
    assign("redSG", "surfaceShader", "red");
    kx::MaterialInterface* material = converter->getMaterial("redSG");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(converter->getMaterial("redSG"), material);
    EXPECT_EQ(converter->findMaterial("redSG"), material);
    EXPECT_EQ(material->name, "redSG");
    ASSERT_NE(material->surface, nullptr);
    EXPECT_EQ(material->surface->name, "red");
    ASSERT_NE(material->photon, nullptr);
    EXPECT_EQ(material->photon->name, "red_photon");
    EXPECT_EQ(material->displacement, nullptr);

    kx::MaterialInterface* none = converter->getMaterial("nullMaterialInterface");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(converter->getMaterial("nullMaterialInterface"), none);
    EXPECT_EQ(none->surface, converter->getNullSurfaceShader());
    EXPECT_EQ(none->surface->name, "nullSurfaceShader");
    EXPECT_EQ(none->photon, nullptr);

    kx::MaterialInterface* dummy = converter->getMaterial("KXDUMMYMATERIAL");
    ASSERT_NE(dummy, nullptr);
    EXPECT_EQ(converter->getMaterial("KXDUMMYMATERIAL"), dummy);
    EXPECT_EQ(dummy->surface->name, "dummySurfaceShader");

    EXPECT_EQ(converter->findMaterial("otherSG"), nullptr) << "find makes nothing";
    std::string log = logOf([&] { EXPECT_EQ(converter->getMaterial("noSuchSG"), nullptr); });
    EXPECT_NE(log.find("Failed to lookup vexa node noSuchSG"), std::string::npos) << log;
    // The failed request above left no entry behind, so find still gives null.
    EXPECT_EQ(converter->findMaterial("noSuchSG"), nullptr);
}

// Each group isolates one step of the order: the override beats surfaceShader in bothSG,
// renderHairs beats Baldness in hairSG, and Baldness serves alone in baldSG. A group with nothing
// connected gets the shared null surface and a log message.
TEST_F(VexaMaterialConverterTest, TheSurfaceShaderComesFromTheFirstConnectedAttribute) {
    for (const char* name : {"plain", "override", "hair", "bald"}) lambert(name);
    assign("bothSG", "surfaceShader", "plain");
    assign("bothSG", "kxrSurfaceShaderOverride", "override");
    assign("hairSG", "renderHairs", "hair");
    assign("hairSG", "Baldness", "bald");
    assign("baldSG", "Baldness", "bald");
    // This group is made by hand because assign would also connect a shader.
    groups.insert("emptySG");
    vel("createNode shadingEngine -n emptySG;");
    const struct {
        const char* group;
        const char* surface;
    } cases[] = {{"bothSG", "override"}, {"hairSG", "hair"}, {"baldSG", "bald"}, {"emptySG", "nullSurfaceShader"}};
    for (const auto& c : cases) {
        kx::MaterialInterface* material = nullptr;
        const std::string log = logOf([&] { material = converter->getMaterial(c.group); });
        ASSERT_NE(material, nullptr) << c.group;
        EXPECT_EQ(material->surface->name, c.surface) << c.group;
        // Compared in both directions: the message must appear for emptySG and must be absent for
        // the groups that have a shader.
        const bool unassigned = log.find(std::string(c.group) + " has no surface shader assigned") != std::string::npos;
        EXPECT_EQ(unassigned, std::string(c.surface) == "nullSurfaceShader") << log;
    }
}

// notPhoton is a lambert block, with an outColor but neither a photon nor a displacement output.
// In the photon role it gets a default shader, in the displacement role nothing, and both cases
// are logged.
TEST_F(VexaMaterialConverterTest, PhotonAndDisplacementShadersOfAGroup) {
    lambert("shared");
    lambert("notPhoton");
    vel("createNode displacementShader -n bumps;");
    assign("aSG", "surfaceShader", "shared");
    assign("bSG", "surfaceShader", "shared");
    assign("bSG", "displacementShader", "bumps");
    assign("cSG", "surfaceShader", "shared");
    assign("cSG", "kxrPhotonShader", "notPhoton");
    assign("dSG", "surfaceShader", "shared");
    assign("dSG", "displacementShader", "notPhoton");

    kx::MaterialInterface* a = converter->getMaterial("aSG");
    kx::MaterialInterface* b = converter->getMaterial("bSG");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->surface, b->surface);
    EXPECT_EQ(a->photon, b->photon) << "one shared_photon for both groups";
    EXPECT_EQ(a->photon->name, "shared_photon");
    ASSERT_NE(b->displacement, nullptr);
    EXPECT_EQ(b->displacement->name, "bumps");

    kx::MaterialInterface* c = nullptr;
    std::string log = logOf([&] { c = converter->getMaterial("cSG"); });
    EXPECT_NE(log.find("No outPhoton node found for shader notPhoton"), std::string::npos) << log;
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->photon, nullptr) << "a default photon shader stands in";
    EXPECT_EQ(c->photon->name, "notPhoton");

    kx::MaterialInterface* d = nullptr;
    log = logOf([&] { d = converter->getMaterial("dSG"); });
    EXPECT_NE(log.find("No displacement node found for shader notPhoton"), std::string::npos) << log;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->displacement, nullptr);
}

TEST_F(VexaMaterialConverterTest, AMaterialThatIsAlsoItsGroupsPhotonShaderKeepsItsNodes) {
    // The second role must not link the block again: that would replace the
    // nodes the surface shader already holds.
    lambert("both");
    assign("eSG", "surfaceShader", "both");
    assign("eSG", "kxrPhotonShader", "both");
    kx::MaterialInterface* e = nullptr;
    // The block has no photon output, so the conversion logs a message; it is captured and dropped
    // here because another test checks it.
    static_cast<void>(logOf([&] { e = converter->getMaterial("eSG"); }));
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->surface, nullptr);
    kx::Intersection hit;
    hit.normal = hit.geometricNormal = kx::Vec3<float>(0, 0, 1);
    hit.flags = kx::Intersection::kFlagValid;
    kx::Ray ray;
    // Shadows the fixture's link context of the same name; this one is for shading a hit.
    kx::ShaderContext context(&hit, &ray, nullptr);
    // Evaluates through the nodes the surface holds, so the check covers their use and not just
    // the pointers. The hit's normal (0, 0, 1) should come back unchanged.
    const kx::Vec3<float> n = e->surface->sample->normal(context);
    EXPECT_NEAR(n.z, 1.0f, 1e-6f);
}

TEST_F(VexaMaterialConverterTest, FailedShadersAreReportedEveryTimeAndNotRemembered) {
    vel("createNode place2dTexture -n uvs;");
    // The second attempt must log again; a remembered failure would return the null shader
    // silently.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string log = logOf([&] { EXPECT_EQ(converter->getSurfaceShader("uvs"), converter->getNullSurfaceShader()); });
        EXPECT_NE(log.find("No outColor node found for shader uvs"), std::string::npos) << attempt << log;
    }
    // Two kinds of failure: "uvs" exists but lacks the needed output, while "missing" has no host
    // node at all. Surface requests fall back to the null shader, whereas the three kinds below
    // return null.
    const struct {
        const char* name;
        const char* message;
    } cases[] = {{"uvs", "No outColor node found for shader uvs"},
                 {"missing", "Error converting vexa shader: missing"}};
    for (const auto& c : cases) {
        std::string log = logOf([&] { EXPECT_EQ(converter->getEnvironmentShader(c.name), nullptr); });
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        log = logOf([&] { EXPECT_EQ(converter->getOutputShader(c.name), nullptr); });
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        log = logOf([&] { EXPECT_EQ(converter->getPhotonShader(c.name), nullptr); });
        // Only the name is matched, since a photon request looks for a different output and words
        // its message differently.
        EXPECT_NE(log.find(c.name), std::string::npos) << log;
    }
    EXPECT_EQ(converter->findEnvironmentShader("uvs"), nullptr);

    lambert("sky");
    kx::EnvironmentShaderInterface* sky = converter->getEnvironmentShader("sky");
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(converter->getEnvironmentShader("sky"), sky);
    EXPECT_EQ(converter->findEnvironmentShader("sky"), sky);
    // Environments are shared by name, but each output request builds a new shader that the caller
    // owns.
    const std::unique_ptr<kx::OutputShaderInterface> first = converter->getOutputShader("sky");
    const std::unique_ptr<kx::OutputShaderInterface> second = converter->getOutputShader("sky");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
}

// The printed colour is both name and key, so colours that print alike share one environment:
// 0.50001 prints as 0.5000 and gives the same object, while 0.5001 prints differently and gives a
// new one.
TEST_F(VexaMaterialConverterTest, ConstantEnvironmentsAreSharedToFourDecimals) {
    kx::EnvironmentShaderInterface* grey = converter->getConstantEnvironment(Color(0.5f, 0.5f, 0.5f, 1.0f));
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->name, "ConstantEnv((0.5000, 0.5000, 0.5000, 1.0000))");
    EXPECT_EQ(converter->getConstantEnvironment(Color(0.50001f, 0.5f, 0.5f, 1.0f)), grey);
    EXPECT_EQ(converter->findEnvironmentShader(grey->name), grey);
    EXPECT_NE(converter->getConstantEnvironment(Color(0.5001f, 0.5f, 0.5f, 1.0f)), grey);
}

// "shared" is reached through two groups and a direct request, yet must be prepared once. The true
// passed for "light" marks it for preparation with merged callbacks.
TEST_F(VexaMaterialConverterTest, EveryLinkedBlockIsPreparedOnceAndLightBlocksWithMergedCallbacks) {
    for (const char* name : {"shared", "light", "late", "broken"}) lambert(name);
    assign("aSG", "surfaceShader", "shared");
    assign("bSG", "surfaceShader", "shared");
    assign("cSG", "surfaceShader", "broken");
    ASSERT_NE(converter->getMaterial("aSG"), nullptr);
    ASSERT_NE(converter->getMaterial("bSG"), nullptr);
    ASSERT_NE(converter->getMaterial("cSG"), nullptr);
    ASSERT_NE(converter->getLinkedBlock("shared", false), nullptr);
    ASSERT_NE(converter->getLinkedBlock("light", true), nullptr);
    EXPECT_TRUE(prepared().empty()) << "nothing is prepared before the pass";

    // Starts as true so that the false checked below can only come from postLink.
    bool ok = true;
    const std::string log = logOf([&] { ok = converter->postLink(context); });
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("Error postLinking vexa shader: broken"), std::string::npos) << log;
    EXPECT_EQ(prepared()["shared"].count, 1);
    EXPECT_FALSE(prepared()["shared"].merged);
    EXPECT_EQ(prepared()["light"].count, 1);
    EXPECT_TRUE(prepared()["light"].merged);
    // Merging is switched on for the light block only and must be off again after the pass.
    EXPECT_FALSE(gatherEvents.mergeNamedCallbacks);
    // The pass counts as done even though one block failed.
    EXPECT_FALSE(converter->isPostLinkPending());

    ASSERT_NE(converter->getSurfaceShader("late"), nullptr);
    EXPECT_EQ(prepared()["late"].count, 1) << "a block asked after the pass is prepared at once";
    EXPECT_EQ(prepared()["shared"].count, 1);
    // Returns true although "broken" failed earlier, so a failed block is not tried again.
    EXPECT_TRUE(converter->postLink(context)) << "the pass has nothing left to prepare";
    EXPECT_EQ(prepared()["shared"].count, 1);
}

TEST_F(VexaMaterialConverterTest, AddedMaterialsFileTheirPartsUnderTheirOwnNames) {
    lambert("red");
    kx::SurfaceShaderInterface* red = converter->getSurfaceShader("red");
    // Allocated with new and not deleted here, because addMaterial hands it to the converter. The
    // material around it is a local object, and only its parts are filed.
    auto* surface = new kx::NullSurfaceShader("outside", Color(1, 0, 0, 1));
    kx::MaterialInterface outside("outsideMaterial", surface, nullptr, nullptr);
    converter->addMaterial(&outside);
    // No host node is called "outside", so this lookup succeeds only through the entry that
    // addMaterial made.
    EXPECT_EQ(converter->getSurfaceShader("outside"), surface) << "the converter now owns it";
    EXPECT_EQ(converter->findMaterial("outsideMaterial"), nullptr);

    // Its surface is already filed under "red"; adding it again must leave that entry pointing to
    // the same shader.
    kx::MaterialInterface clash("clash", red, nullptr, nullptr);
    converter->addMaterial(&clash);
    EXPECT_EQ(converter->getSurfaceShader("red"), red);

    // Wraps a shader in a material without any shading group, reusing the filed surface, and gives
    // the same material on the next request.
    kx::MaterialInterface* shaderMaterial = converter->getShaderMaterial("red");
    ASSERT_NE(shaderMaterial, nullptr);
    EXPECT_EQ(shaderMaterial->surface, red);
    EXPECT_EQ(converter->getShaderMaterial("red"), shaderMaterial);
}

} // namespace
