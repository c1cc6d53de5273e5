// The bakes' passes by name: components to passes, custom shader passes
// (with one the converter does not know), baked layer numbers and the
// channel names of frame layers.
#include "plugin/bake/BakePasses.h"

#include "support/CapturedOutput.h"

#include "config/BakeComponentSettings.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/LinearMemoryLayerT.h"
#include "scene/MaterialConverterInterface.h"
#include "scene/Scene.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/RenderPassTable.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// A surface that only has to exist: the tests compare its address with the shader of the pass and
// do not shade with it.
class BlackSurface final : public kx::SurfaceShaderInterface {
public:
    BlackSurface() : SurfaceShaderInterface("black", std::make_unique<kx::ShadingSampleInterface>()) {}
    void shade(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(0, 0, 0, 0); }
    void transparency(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(0, 0, 0, 0); }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(0, 0, 0, 0); }
};

// Knows "occShader" (a material with a surface) and "hollow" (a material
// without one); records whether each look-up ran with merging on.
class Converter final : public kx::MaterialConverterInterface {
public:
    // Members are initialised in declaration order, so the surface, which the list doesn't name,
    // is built before the material that points at it.
    explicit Converter(kx::GatherEventHandler& handler)
        : handler(handler), occ("occShader", &surface, nullptr, nullptr), hollow("hollow", nullptr, nullptr, nullptr) {}
    kx::MaterialInterface* getMaterial(const std::string& name) override {
        // Recorded before the name is looked at, so look-ups that find nothing count as well; the
        // test expects three entries for its three names.
        mergedDuringLookup.push_back(handler.mergeNamedCallbacks);
        if (name == "occShader") return &occ;
        if (name == "hollow") return &hollow;
        return nullptr;
    }
    // The same handler that the test passes to addComponentPasses, held by reference, so the
    // converter sees the flag as it stands during the call. The handler has to outlive the
    // converter.
    kx::GatherEventHandler& handler;
    BlackSurface surface;
    kx::MaterialInterface occ, hollow;
    std::vector<bool> mergedDuringLookup;
};

// Keeps the table's own order, so a comparison with an expected list checks the order as well as
// the names.
std::vector<std::string> passNames(const kx::RenderPassTable& table) {
    std::vector<std::string> names;
    for (const auto& [name, pass] : table.getPasses()) names.push_back(name);
    return names;
}

struct ComponentCase {
    const char* name;
    // The switches to turn on, as pointers to members of the base class; they can be applied to a
    // RenderComponents object, which lets a row name its switches as data.
    std::vector<kx::KXCType<bool> kx::RenderComponentsBase::*> on;
    std::vector<std::string> passes; // name order
};

TEST(AddComponentPasses, EachSwitchGivesItsPass) {
    using C = kx::RenderComponentsBase;
    const std::vector<ComponentCase> cases = {
        {"all off", {}, {}},
        {"full shading and albedo", {&C::fullShading, &C::albedo}, {"beauty", "tpAlbedo"}},
        {"all eleven",
         {&C::fullShading, &C::illumination, &C::indirectIllumination, &C::albedo, &C::diffuse, &C::specular,
          &C::ambient, &C::incandescence, &C::sss, &C::reflections, &C::refractions},
         {"beauty", "tpAlbedo", "tpAmbient", "tpDiffuse", "tpIllumination", "tpIncandescence",
          "tpIndirectIllumination", "tpReflections", "tpRefractions", "tpSpecular", "tpSss"}},
        // Handled by the bake commands themselves.
        {"rnm, lua and normals", {&C::rnm, &C::lua, &C::normals}, {}},
    };
    for (const ComponentCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Components and table are new for each row, so neither a switch nor a pass carries over
        // from the row before.
        kx::RenderComponents components;
        for (auto member : c.on) (components.*member).set(true);
        kx::RenderPassTable table;
        kx::Scene scene;
        kx::GatherEventHandler handler;
        kx::addComponentPasses(components, table, scene, handler);
        EXPECT_EQ(passNames(table), c.passes);
    }
}

TEST(AddComponentPasses, CustomPassesReplaceTheirNameAndUnknownShadersAreSkipped) {
    kx::RenderComponents components;
    // One name for each outcome: a material with a surface, no material at all, and a material
    // without a surface.
    for (const char* shader : {"occShader", "missing", "hollow"}) {
        kx::KXCType<std::string> entry("element", shader);
        components.customPasses.addClone(entry);
    }
    kx::RenderPassTable table;
    // A pass already stored under the custom pass's name. The table owns it, and the pointer is
    // kept only to be compared later; it must not be dereferenced once the table has replaced the
    // pass.
    kx::RenderPass* stale = table.addPass("occShader", std::make_unique<kx::NullRenderPass>());
    kx::Scene scene;
    kx::GatherEventHandler handler;
    Converter converter(handler);
    scene.setMaterialConverter(&converter);

    const std::string out =
        testsupport::captureOutput([&] { kx::addComponentPasses(components, table, scene, handler); });
    // One name in the table shows both that the old pass was replaced rather than kept beside the
    // new one and that the two unusable shaders left no entry.
    EXPECT_EQ(passNames(table), std::vector<std::string>{"occShader"});
    // The cast gives null for another kind of pass, such as the NullRenderPass put there before,
    // so the next check also proves the new type.
    const auto* pass = dynamic_cast<const kx::ReplaceShaderPass*>(table.getPass("occShader"));
    ASSERT_NE(pass, nullptr);
    EXPECT_NE(static_cast<const kx::RenderPass*>(pass), stale);
    // The pass holds the surface of the converted material, not the material itself.
    EXPECT_EQ(pass->shader, &converter.surface);
    EXPECT_NE(out.find("Custom pass skipped: no shader named \"missing\""), std::string::npos) << out;
    // A material without a surface is reported in the same words as an unknown name.
    EXPECT_NE(out.find("Custom pass skipped: no shader named \"hollow\""), std::string::npos) << out;
    // Conversion registers its gathers globally; the flag is off afterwards.
    EXPECT_EQ(converter.mergedDuringLookup, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(handler.mergeNamedCallbacks);

    // Without a converter nothing is made, and that is an error.
    kx::Scene bare;
    // The components still ask for the three custom passes, so the table stays empty because of
    // the missing converter and not for lack of requests.
    kx::RenderPassTable empty;
    const std::string error =
        testsupport::captureOutput([&] { kx::addComponentPasses(components, empty, bare, handler); });
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_NE(error.find("ERROR"), std::string::npos) << error;
}

// The name includes its trailing number, which selects a layer within a group: "tpPtm3" is 18 and
// "tpPtm5" is 20, so that group starts at 15, and "tpRnm2" is 23. A name that matches no known one
// exactly falls back to 10; "beauty" without its 0 does so as well.
TEST(PassLayerNumber, KnownNamesAndTheCustomFallback) {
    const std::map<std::string, int> cases = {
        {"beauty0", 0},       {"tpRefractions0", 9}, {"custom0", 10},    {"tpNormals0", 11},
        {"tpDispacement0", 12}, {"tpPtm3", 18},      {"tpPtm5", 20},     {"tpRnm2", 23},
        {"tpOcclusion0", 24}, {"occShader0", 10},    {"beauty", 10},     {"", 10},
        {"tpDisplacement0", 10},
    };
    for (const auto& [name, number] : cases) EXPECT_EQ(kx::passLayerNumber(name), number) << name;
}

// The beauty layer gives bare channel letters, while another colour layer puts its name and a dot
// in front. A custom float layer numbers its channels from 0 without a dot, so six channels give
// "tpPtm0" to "tpPtm5". The plain float layer and the one with no channels add nothing.
TEST(LayerChannelNames, ColourFloatAndCustomFloatLayers) {
    const kx::Vec2<int> size(2, 2);
    kx::LinearMemoryLayerT<kx::Color> beauty("beauty", size), albedo("tpAlbedo", size);
    kx::LinearMemoryLayerT<float> depth("depth", size);
    kx::LinearMemoryLayerCF ptm("tpPtm", size, 6), none("empty", size, 0);

    // One list goes through all five calls, which shows that each call appends and leaves the
    // earlier names in place.
    std::vector<std::string> names;
    kx::layerChannelNames(beauty, names);
    kx::layerChannelNames(albedo, names);
    kx::layerChannelNames(depth, names);
    kx::layerChannelNames(ptm, names);
    kx::layerChannelNames(none, names);
    EXPECT_EQ(names, (std::vector<std::string>{"R", "G", "B", "A", "tpAlbedo.R", "tpAlbedo.G", "tpAlbedo.B",
                                               "tpAlbedo.A", "tpPtm0", "tpPtm1", "tpPtm2", "tpPtm3", "tpPtm4",
                                               "tpPtm5"}));
}

} // namespace
