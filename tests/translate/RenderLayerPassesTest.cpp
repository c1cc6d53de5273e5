/*
 * Checks how the switches of the current render layer become entries in a pass table. A test
 * builds a layer with VEL commands, makes it current, calls readRenderLayerPasses and compares the
 * pass names and the log. The reader adds to the table it is given and does not clear it, so
 * results depend on what the table already holds. Beauty is the fallback when the table would
 * otherwise stay empty.
 */
#include "translate/OptionsReaders.h"

#include "TranslateTest.h"

#include "shading/RenderPassTable.h"

#include <string>

namespace {

using translatetest::TranslateTest;
using testsupport::countOf;

class RenderLayerPasses : public TranslateTest {
protected:
    // A render layer "shots" made current, with the renderer's switches added
    // and all fifteen off.
    void layerWithAllSwitchesOff() {
        // Beauty needs switching off because a new layer starts with it on; the other four host
        // switches start off.
        vel("createRenderLayer -n shots; editRenderLayerGlobals -currentRenderLayer shots;"
            "setAttr shots.beauty 0");
        // The attributes are added without a default value, so these ten switches start off as
        // well.
        for (const char* name : kRendererSwitches) vel(std::string("addAttr -ln ") + name + " -at bool shots");
    }
    // Joins the names with single spaces in the table's own order. An empty table gives an empty
    // string, and a duplicate entry would appear as a repeated name.
    static std::string names(const kx::RenderPassTable& passes) {
        std::string out;
        for (const auto& entry : passes.getPasses()) out += (out.empty() ? "" : " ") + entry.first;
        return out;
    }
    static constexpr const char* kRendererSwitches[] = {
        "kxrIllumination", "kxrIndirectIllumination", "kxrAlbedo", "kxrDiffuse",     "kxrSpecular",
        "kxrAmbient",      "kxrIncandescence",        "kxrSss",    "kxrReflections", "kxrRefractions"};
};

TEST_F(RenderLayerPasses, EachSwitchRequestsItsPass) {
    layerWithAllSwitchesOff();
    // The first five switches belong to the host's layer and the other ten are added by the
    // fixture. Pairs such as diffuse and kxrDiffuse are separate requests with separate passes.
    struct Case {
        const char* attribute;
        const char* pass;
    } const cases[] = {
        {"beauty", "beauty"},
        {"shadow", "shadow"},
        {"color", "color"},
        {"specular", "specular"},
        {"diffuse", "diffuse"},
        {"kxrIllumination", "tpIllumination"},
        {"kxrIndirectIllumination", "tpIndirectIllumination"},
        {"kxrAlbedo", "tpAlbedo"},
        {"kxrDiffuse", "tpDiffuse"},
        {"kxrSpecular", "tpSpecular"},
        {"kxrAmbient", "tpAmbient"},
        {"kxrIncandescence", "tpIncandescence"},
        {"kxrSss", "tpSss"},
        {"kxrReflections", "tpReflections"},
        {"kxrRefractions", "tpRefractions"},
    };
    for (const Case& c : cases) {
        vel(std::string("setAttr shots.") + c.attribute + " 1");
        // A new table for each switch, since passes left from the previous round would stay in it.
        kx::RenderPassTable passes;
        std::string log;
        log = logOf([&] { EXPECT_TRUE(kx::readRenderLayerPasses(passes)); });
        EXPECT_EQ(names(passes), c.pass) << c.attribute;
        EXPECT_EQ(log.find("[WARNING]"), std::string::npos) << log;
        // Switched off again so that the next round has exactly one switch on.
        vel(std::string("setAttr shots.") + c.attribute + " 0");
    }
}

TEST_F(RenderLayerPasses, NoSwitchOnRendersBeautyWithTwoWarnings) {
    layerWithAllSwitchesOff();
    kx::RenderPassTable passes;
    bool answer = false;
    const std::string log = logOf([&] { answer = kx::readRenderLayerPasses(passes); });
    EXPECT_TRUE(answer);
    EXPECT_EQ(names(passes), "beauty");
    // The whole log is compared, so the order of the two warnings counts and a further message
    // would fail the test.
    EXPECT_EQ(log, "[WARNING]  No pass specified for layer shots\n[WARNING]  Beauty pass will be rendered\n");

    // The table is not empty now: no fallback, nothing added twice.
    const std::string again = logOf([&] { EXPECT_TRUE(kx::readRenderLayerPasses(passes)); });
    EXPECT_EQ(names(passes), "beauty");
    EXPECT_EQ(again, "");
}

// The fallback looks at the table and not just at the switches: a layer with nothing on adds
// nothing when an earlier read already stored a pass.
TEST_F(RenderLayerPasses, ATableHoldingPassesGetsNoFallbackAndNoDuplicates) {
    vel("createRenderLayer -n albedo; editRenderLayerGlobals -currentRenderLayer albedo;"
        "setAttr albedo.beauty 0; addAttr -ln kxrAlbedo -at bool albedo; setAttr albedo.kxrAlbedo 1");
    kx::RenderPassTable passes;
    ASSERT_TRUE(kx::readRenderLayerPasses(passes));
    EXPECT_EQ(names(passes), "tpAlbedo");
    ASSERT_TRUE(kx::readRenderLayerPasses(passes));
    EXPECT_EQ(names(passes), "tpAlbedo") << "a second call adds nothing";

    // Makes a second layer current with its switches off. The table still holds tpAlbedo from the
    // first layer, so beauty must not be added.
    layerWithAllSwitchesOff();
    const std::string log = logOf([&] { EXPECT_TRUE(kx::readRenderLayerPasses(passes)); });
    EXPECT_EQ(names(passes), "tpAlbedo");
    EXPECT_EQ(log.find("Beauty pass will be rendered"), std::string::npos) << log;
}

// A layer that lacks the renderer's attributes is a normal case: the missing switches count as off
// and cause no warning. Beauty appears next to diffuse because it is on from the layer's creation.
TEST_F(RenderLayerPasses, ALayerWithoutTheRendererSwitchesRendersItsHostPasses) {
    vel("createRenderLayer -n plain; editRenderLayerGlobals -currentRenderLayer plain; setAttr plain.diffuse 1");
    kx::RenderPassTable passes;
    const std::string log = logOf([&] { EXPECT_TRUE(kx::readRenderLayerPasses(passes)); });
    EXPECT_EQ(names(passes), "beauty diffuse");
    EXPECT_EQ(countOf(log, "[WARNING]"), 0);
}

TEST_F(RenderLayerPasses, ADeletedCurrentLayerHandsOverToTheDefaultLayer) {
    // The host makes the default layer current when the current one is
    // deleted, so the reader reads that layer's passes.
    vel("createRenderLayer -n gone; editRenderLayerGlobals -currentRenderLayer gone; setAttr gone.diffuse 1; "
        "delete gone");
    kx::RenderPassTable passes;
    bool answer = false;
    const std::string log = logOf([&] { answer = kx::readRenderLayerPasses(passes); });
    EXPECT_TRUE(answer);
    // The deleted layer had diffuse on, so the absence of that pass shows that its switches were
    // not used.
    EXPECT_EQ(names(passes), "beauty");
    EXPECT_EQ(countOf(log, "[WARNING]  Render layer not found: "), 0) << log;
}

} // namespace
