// The render-options node type as the host sees it once the real library is
// loaded: its registration, its attributes' kinds, names, defaults, fields
// and limits, the values a scene sets on it, and the failure path of its
// initialiser.
#include "NodeTypeTesting.h"

#include "vexa/VAttributes.h"
#include "vexa/VPxNode.h"
#include "vexa/VSelection.h"

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using hosttest::HostTest;
using nodetypetest::kindOf;
using nodetypetest::loadFailing;
using nodetypetest::node;
using nodetypetest::ownAttributes;
using vexahost::Session;

// Both paths come from macros the build has to define. The tests use kNimbal where a failed
// initialiser must fail the whole load, and kOptionsTest where the load must succeed with a
// shortened attribute list or where the readOptionsSettings command is called.
const std::string kNimbal = NIMBAL_PLUGIN;
const std::string kOptionsTest = OPTIONS_TEST_PLUGIN;

// Every test of this fixture starts with the library loaded and one options node in the scene, and
// ends with the library unloaded again.
class OptionsNodeTest : public HostTest {
protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last, so the host is there for the whole
        // life of the plugin. Position 0 injects no failure and also clears any left over from an
        // earlier test.
        HostTest::SetUp();
        std::string out;
        // A failed load returns from SetUp here, and googletest then skips the test body but still
        // runs TearDown.
        ASSERT_TRUE(loadFailing(plugin, kNimbal, 0, out)) << out;
        vel("createNode kxrOptionsNode -n NimbalRenderOptions");
    }
    void TearDown() override {
        // The scene is emptied before the unload, so that no node of the library's type is left
        // when the library goes.
        Session::resetScene();
        std::string error;
        EXPECT_TRUE(plugin.unload(error)) << error;
        HostTest::TearDown();
    }
    // Looks the node up by name on each call, so it gives whatever holds the name at that moment;
    // if nothing does, the function set wraps a null object.
    static VFnDependencyNode options() { return node("NimbalRenderOptions"); }
    vexahost::LoadedPlugin plugin;
};

TEST_F(OptionsNodeTest, RegisteredThroughTheEntryAsAPlainDependencyNode) {
    // The loop skips other registrations, so without this flag a missing kxrOptionsNode entry
    // would pass with nothing checked.
    bool found = false;
    for (const vexahost::RegistryCall& c : Session::registryCalls()) {
        if (c.call != "registerNode" || c.name != "kxrOptionsNode") continue;
        found = true;
        EXPECT_TRUE(c.status);
        EXPECT_EQ(c.id, 0x107D80u);
        EXPECT_EQ(c.kind, VPxNode::kDependNode);
        EXPECT_EQ(c.classification, "");
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(options().typeName().str(), "kxrOptionsNode");
    EXPECT_EQ(options().typeId().id(), 0x107D80u);
}

TEST_F(OptionsNodeTest, VersionHoldsTheProductVersionAndCannotBeSetOrConnected) {
    EXPECT_FLOAT_EQ(options().findPlug("version").asFloat(), 5.402f);
    // The short name is used here and the long one above; both have to lead to the same attribute.
    const VFnAttribute version(options().attribute("ver"));
    EXPECT_FALSE(version.isWritable());
    EXPECT_FALSE(version.isConnectable());
    velError("setAttr NimbalRenderOptions.version 7");
    // The second node supplies a source plug. The same source is connected to a plain attribute at
    // the end, which shows that the refusal comes from the destination and not from aaContrast.
    vel("createNode kxrOptionsNode -n other");
    velError("connectAttr other.aaContrast NimbalRenderOptions.version");
    // Reads the value again after both refused commands, to catch one that reports an error but
    // still changes the plug.
    EXPECT_FLOAT_EQ(options().findPlug("version").asFloat(), 5.402f);
    // The same connection into a plain attribute is allowed.
    vel("connectAttr other.aaContrast NimbalRenderOptions.aaMinValue");
}

TEST_F(OptionsNodeTest, AttributesByKindInOrderFromVersionToOutputShader) {
    const std::vector<VObject> attributes = ownAttributes(options());
    // The size has to be asserted before the indexing below, which reaches position 222 and would
    // read past the end of a shorter list.
    ASSERT_EQ(attributes.size(), 229u);
    EXPECT_EQ(VFnAttribute(attributes.front()).name().str(), "version");
    EXPECT_EQ(VFnAttribute(attributes.back()).name().str(), "outputShader");
    std::map<std::string, int> census;
    // A missing key starts at zero. An attribute of kind "other" would add a key of its own and so
    // break the comparison with the expected map, whose counts add up to 229.
    for (const VObject& a : attributes) ++census[kindOf(a)];
    const std::map<std::string, int> expected = {{"bool", 72},  {"int", 50},   {"float", 67}, {"enum", 25},
                                                 {"string", 11}, {"colour", 3}, {"point", 1}};
    EXPECT_EQ(census, expected);
    // Positions the other families start at.
    const std::pair<unsigned, const char*> positions[] = {
        {45, "rtMaxRayDepth"}, {56, "enableGI"},     {107, "fgPreview"},     {157, "aaMinSampleRate"},
        {168, "rtEnvironment"}, {194, "iblPhotonEnergy"}, {202, "enableTextureCache"}, {222, "enableBloom"}};
    // Positions count from 1, as the injected addition numbers do, so {45, "rtMaxRayDepth"} is
    // checked at index 44.
    for (const auto& [position, name] : positions)
        EXPECT_EQ(VFnAttribute(attributes[position - 1]).name().str(), name) << position;
    // Apart from version, no attribute is made unwritable or unconnectable.
    for (size_t i = 1; i < attributes.size(); ++i) {
        // Index 0 is version, as checked at the top of the test, so this loop starts at 1.
        const VFnAttribute a(attributes[i]);
        EXPECT_TRUE(a.isWritable() && a.isConnectable() && !a.isArray()) << a.name().str();
    }
}

TEST_F(OptionsNodeTest, ShortNamesAsScenesStoreThem) {
    const std::pair<const char*, const char*> pairs[] = {
        {"rmgr", "rtMaxShadowRays"},         {"rmsr", "rtMaxGlossyRays"},   {"rmisr", "rtMinShadowRays"},
        {"all", "renderAll"},                {"w", "width"},                {"dpmshgc", "dynamicPhotonMapSHGatherCells"},
        {"tsouvf", "tsOddUVFlipping"},       {"gout", "gammaOutput"},       {"ops", "outputShader"},
        {"skls", "skyLightShader"},          {"cs1", "composeScale1"},      {"def", "debugFile"}};
    // Looks up by the short name and compares the long one, so two swapped short names show up
    // even when both attributes exist.
    for (const auto& [shortName, longName] : pairs) {
        const VFnAttribute a(options().attribute(shortName));
        EXPECT_EQ(a.name().str(), longName) << shortName;
    }
    // A scene that sets rmgr sets the largest number of shadow rays.
    vel("setAttr NimbalRenderOptions.rmgr 7; setAttr NimbalRenderOptions.rmsr 3");
    // The two values differ, so a mix-up between rmgr and rmsr cannot pass.
    EXPECT_EQ(options().findPlug("rtMaxShadowRays").asInt(), 7);
    EXPECT_EQ(options().findPlug("rtMaxGlossyRays").asInt(), 3);
}

TEST_F(OptionsNodeTest, EnumFieldsInTheirOrderWithTheirDefaults) {
    using Fields = std::vector<std::pair<short, std::string>>;
    struct Case {
        const char* name;
        // The default as the enum's stored value, not as the index of a field.
        int value;
        Fields fields;
    };
    // Order and values are independent. renderAll lists value 1 before 0, and secondaryIntegrator
    // has no value 4, so its field at index 4 holds value 5.
    const Case cases[] = {
        {"renderAll", 1, {{1, "Render All"}, {0, "Render Active"}}},
        {"tileSize", 5, {{4, "16x16"}, {5, "32x32"}, {6, "64x64"}, {7, "128x128"}}},
        {"textureTileSize",
         32,
         {{16, "16x16"}, {32, "32x32"}, {64, "64x64"}, {128, "128x128"}, {256, "256x256"}}},
        {"secondaryIntegrator",
         0,
         {{0, "None"}, {1, "Photon Map"}, {2, "Dynamic Photon Map"}, {3, "Path Tracer"}, {5, "Monte Carlo"}}},
        {"primaryIntegrator",
         4,
         {{0, "None"}, {1, "Photon Map"}, {2, "Dynamic Photon Map"}, {3, "Path Tracer"}, {4, "Final Gather"},
          {5, "Monte Carlo"}}},
        {"fgUseFile",
         0,
         {{0, "Off"}, {1, "Overwrite"}, {2, "Reuse"}, {3, "Reuse and append"}, {4, "Precalc. for animation"}}},
        {"ptUseFile", 0, {{0, "Off"}, {1, "Overwrite"}, {2, "Reuse"}, {3, "Reuse and refine"}}},
        {"rtEnvironment", 1, {{0, "None"}, {1, "Camera Background"}, {2, "Sky Light"}, {3, "Image Based Lighting"}}},
        {"textureCompressionType", 3, {{0, "None"}, {1, "RLE"}, {2, "PIZ"}, {3, "ZIP"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VFnEnumAttribute e(options().attribute(c.name));
        Fields fields;
        for (unsigned i = 0; i < e.numFields(); ++i) {
            VString label;
            short value = 0;
            // The index runs over the fields in the order they were added; the value comes back
            // through the last argument.
            ASSERT_TRUE(e.field(i, label, value));
            fields.emplace_back(value, label.str());
        }
        // Compares count, order, values and labels in one step, so an extra or missing field fails
        // too.
        EXPECT_EQ(fields, c.fields);
        EXPECT_EQ(options().findPlug(c.name).asInt(), c.value);
    }
    // For this enum only the number of fields, one label and the default are checked.
    const VFnEnumAttribute format(options().attribute("imageFormat"));
    EXPECT_EQ(format.numFields(), 10u);
    EXPECT_EQ(format.fieldName(6).str(), "Vexa IFF (iff)");
    EXPECT_EQ(options().findPlug("imageFormat").asInt(), 6);
}

TEST_F(OptionsNodeTest, HardLimitsClampAndSoftLimitsOnlyBoundTheSlider) {
    const double none = std::nan("");
    struct Case {
        const char* name;
        double min, max, softMin, softMax;
        // The value given to setAttr and the value expected on the plug afterwards.
        double set, stored;
    };
    // renderThreads gets 40, which is above both its soft maximum 8 and its hard maximum 32, and
    // must store 32. minimumTextureSize gets 500, above its soft maximum 100 but without a hard
    // one, and keeps 500. Limits such as 0.001f need the f: they are compared exactly as doubles,
    // and 0.001f widened to double is not equal to 0.001.
    const Case cases[] = {
        {"renderThreads", 1, 32, 1, 8, 40, 32},
        {"memLimit", 0, 2048, none, none, -1, 0},
        {"aaMinSampleRate", -4, 4, -4, 4, -9, -4},
        {"rtBias", -1000000, 1000000, 0, 1, -2e6, -1000000},
        {"fgRays", 10, 1e9, 10, 10000, 5, 10},
        {"prepassMinSampleRate", -5, 0, -5, 0, 3, 0},
        {"dynamicPhotonMapGridCells", 1, 1e8, 1, 1000000, 0, 1},
        {"globalPhotonMapGridCells", 0, 1e9, 0, 1000000, 0, 0},
        {"ptAccuracy", 0, none, 0.001f, 10, 1e6, 1e6},
        {"ptConservativeEnergyLimit", 0.001f, 1, none, none, 2, 1},
        {"minimumTextureSize", 0, none, none, 100, 500, 500},
        {"iblTurnDome", -360, 360, -180, 180, 400, 360},
        {"tonemapPreScale", 0.0001f, 10000, 0.01f, 10, 0, 0.0001f},
        {"composeScale1", none, none, 0.01f, 1, 100, 100},
        {"bloomRadius", none, none, 1, 50, -3, -3},
        {"eyeRayIntegrator", none, none, none, none, -7, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VFnNumericAttribute n(options().attribute(c.name));
        // NaN where the limit is not set.
        const auto limit = [&](bool has, VStatus (VFnNumericAttribute::*get)(double&) const) {
            // The NaN stays in place when the limit is not set, which lets an unset limit be told
            // from a limit of zero.
            double v = std::nan("");
            if (has) (void)(n.*get)(v);
            return v;
        };
        // NaN never equals itself, so two unset limits need their own test; a set limit against an
        // unset one still fails.
        const auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
        EXPECT_PRED2(same, limit(n.hasMin(), &VFnNumericAttribute::getMin), c.min);
        EXPECT_PRED2(same, limit(n.hasMax(), &VFnNumericAttribute::getMax), c.max);
        EXPECT_PRED2(same, limit(n.hasSoftMin(), &VFnNumericAttribute::getSoftMin), c.softMin);
        EXPECT_PRED2(same, limit(n.hasSoftMax(), &VFnNumericAttribute::getSoftMax), c.softMax);
        // to_string writes six decimals, so 40 is sent as 40.000000, to integer attributes as
        // well. A new case needing finer steps than a millionth would be rounded here.
        vel("setAttr NimbalRenderOptions." + std::string(c.name) + " " + std::to_string(c.set));
        // Both sides are narrowed to float, since a float attribute cannot hold every double
        // exactly.
        EXPECT_FLOAT_EQ(static_cast<float>(options().findPlug(c.name).asDouble()), static_cast<float>(c.stored));
    }
}

TEST_F(OptionsNodeTest, ThreeValueDefaultsAndTheirChildren) {
    struct Case {
        const char* name;
        // One letter per child, in child order; the letter is added to the parent's name, so
        // skyLightShader gives skyLightShaderR, skyLightShaderG and skyLightShaderB.
        const char* suffixes;
        bool colour;
        float a, b, c;
    };
    // skyLightShader has three different defaults, so it is the case that would reveal children in
    // the wrong order.
    const Case cases[] = {
        {"skyLightShader", "RGB", true, 0.75f, 0.875f, 1},
        {"outputShader", "RGB", true, 0, 0, 0},
        {"ptDefaultColor", "RGB", true, 0, 0, 0},
        {"dynamicPhotonMapPreviewLightDirection", "XYZ", false, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VFnCompoundAttribute triple(options().attribute(c.name));
        // Asserted because the loop below takes children 0 to 2 without a further check.
        ASSERT_EQ(triple.numChildren(), 3u);
        EXPECT_EQ(triple.isUsedAsColor(), c.colour);
        const float values[] = {c.a, c.b, c.c};
        for (int i = 0; i < 3; ++i) {
            const std::string child = std::string(c.name) + c.suffixes[i];
            EXPECT_EQ(VFnAttribute(triple.child(i)).name().str(), child);
            EXPECT_FLOAT_EQ(options().findPlug(child.c_str()).asFloat(), values[i]);
        }
    }
}

TEST_F(OptionsNodeTest, SceneSetsValuesByLongAndShortNames) {
    // Values are mostly set by one name and read back by the other: tsz is written and tileSize
    // read, fgRays is read after fgr was written.
    vel("setAttr NimbalRenderOptions.renderThreads 6;"
        "setAttr NimbalRenderOptions.tsz 7;"
        "setAttr NimbalRenderOptions.imageFormat 2;"
        "setAttr NimbalRenderOptions.fgr 64;"
        "setAttr -type \"string\" NimbalRenderOptions.tcd \"/tmp/cache\";"
        "setAttr NimbalRenderOptions.skyLightShader 0.1 0.2 0.3;"
        "setAttr NimbalRenderOptions.gammaInput 1.8");
    EXPECT_EQ(vel("getAttr NimbalRenderOptions.rth"), "6");
    EXPECT_EQ(vel("getAttr NimbalRenderOptions.tileSize"), "7");
    EXPECT_EQ(vel("getAttr NimbalRenderOptions.imf"), "2");
    EXPECT_EQ(vel("getAttr NimbalRenderOptions.fgRays"), "64");
    EXPECT_EQ(vel("getAttr NimbalRenderOptions.textureCacheDirectory"), "/tmp/cache");
    // Reads one child by its short name; green is the second of the three values set on the
    // parent.
    EXPECT_FLOAT_EQ(options().findPlug("sklsG").asFloat(), 0.2f);
    EXPECT_FLOAT_EQ(options().findPlug("gin").asFloat(), 1.8f);
    // A string the scene did not set reads as empty.
    EXPECT_EQ(options().findPlug("fileNamePrefix").asString().str(), "");
}

TEST_F(OptionsNodeTest, TextureCacheDirectoryIsTheOnlyStringWithADefault) {
    for (const VObject& a : ownAttributes(options())) {
        if (kindOf(a) != "string") continue;
        const std::string name = VFnAttribute(a).name().str();
        EXPECT_EQ(options().findPlug(name.c_str()).asString().str(),
                  name == "textureCacheDirectory" ? "//nimbal/textureCache" : "")
            << name;
    }
}

// A failed addition stops the initialiser there: two ERROR lines, named only
// for the environment and image-based-light attributes, the failed status
// returned (the entry reports it as the failed registration), earlier
// attributes kept and later ones missing.
TEST_F(HostTest, OptionsNodeInitialiserStopsAtTheFailedAddition) {
    struct Case {
        // Number of the addAttribute call that fails, counted from 1, so position - 1 attributes
        // remain. A colour or point counts as one addition together with its children.
        int position;
        const char* message;
        const char* last; // the last attribute kept
    };
    // For position 170 the message names rtEnvironmentRefl, and the last attribute kept is the
    // 169th, rtEnvironmentEye. The pairs 167/168 and 194/195 lie on either side of the range where
    // messages carry the attribute's name.
    const Case cases[] = {
        {1, "addAttribute() failed", nullptr},
        {55, "addAttribute() failed", "rtMaxGlossyRays"},
        {167, "addAttribute() failed", "aaFilterSizeX"},
        {168, "addAttribute(rtEnvironment) failed", "aaFilterSizeY"},
        {170, "addAttribute(rtEnvironmentRefl) failed", "rtEnvironmentEye"},
        {177, "addAttribute(skyLightShader) failed", "giEnvironmentSecondaryScale"},
        {194, "addAttribute(iblPhotonEnergy) failed", "iblCausticsPhotons"},
        {195, "addAttribute() failed", "iblPhotonEnergy"},
        {229, "addAttribute() failed", "brightnessThreshold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        const std::string injected = "addAttribute failed (injected)";
        std::string out;
        {
            // The inner block ends this plugin object's life before the other library, which
            // registers a type of the same name, is loaded.
            vexahost::LoadedPlugin plugin;
            EXPECT_FALSE(loadFailing(plugin, kNimbal, c.position, out));
            const std::string lines = "[ERROR]    " + std::string(c.message) + "\n[ERROR]    " + injected +
                                      "\n[ERROR]    registerNode failed\n[ERROR]    " + injected + "\n";
            // Searches rather than compares, because the captured output is joined with the error
            // text of the load.
            EXPECT_NE(out.find(lines), std::string::npos) << out;
        }
        Session::resetScene();
        vexahost::LoadedPlugin partial;
        // With this library the same injected failure does not fail the load, so a node of the
        // shortened type can be created and inspected.
        ASSERT_TRUE(loadFailing(partial, kOptionsTest, c.position, out)) << out;
        vel("createNode kxrOptionsNode -n partial");
        const std::vector<VObject> kept = ownAttributes(node("partial"));
        ASSERT_EQ(kept.size(), static_cast<size_t>(c.position - 1));
        // At position 1 the list is empty, and calling back() on it would be undefined.
        if (c.last) {
            EXPECT_EQ(VFnAttribute(kept.back()).name().str(), c.last);
        }
        // The node must be gone before its library is unloaded, and the next round starts with an
        // empty scene.
        Session::resetScene();
        std::string error;
        EXPECT_TRUE(partial.unload(error)) << error;
    }
}

// The option readers over the real node type, as a scene sets it.
class OptionsReadersTest : public HostTest {
protected:
    // Kept out of SetUp so that each test can choose the addition that fails. A failed assertion
    // returns from this helper only, not from the calling test.
    void load(int failAddition = 0) {
        std::string out;
        ASSERT_TRUE(loadFailing(plugin, kOptionsTest, failAddition, out)) << out;
    }
    void TearDown() override {
        Session::resetScene();
        std::string error;
        EXPECT_TRUE(plugin.unload(error)) << error;
        HostTest::TearDown();
    }
    std::string readSettings() {
        // The result is the string the command returns; what it prints is caught and dropped.
        // googletest allows one stdout capture at a time, so this one must be closed before
        // another load starts its own.
        testing::internal::CaptureStdout();
        const std::string out = vel("readOptionsSettings");
        (void)testing::internal::GetCapturedStdout();
        return out;
    }
    vexahost::LoadedPlugin plugin;
};

// The lines of `listing` that start with `prefix`.
std::string linesOf(const std::string& listing, const std::string& prefix) {
    std::string out;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        // A last line without a newline ends at the end of the text; the next start then lies past
        // the size and the loop stops.
        if (end == std::string::npos) end = listing.size();
        // The prefix counts only at the start of a line, and the newline is copied along. In "A
        // 1\nB 2\n" with prefix "B", the second round starts at 4, finds the newline at 7 and
        // copies four characters.
        if (listing.compare(at, prefix.size(), prefix) == 0) out += listing.substr(at, end - at + 1);
        at = end + 1;
    }
    return out;
}

TEST_F(OptionsReadersTest, ReadersFillTheSettingsFromTheNodeASceneSets) {
    load();
    // Long and short names are mixed on purpose of coverage: the readers must see the same value
    // whichever name the scene used.
    vel("createNode kxrOptionsNode -n NimbalRenderOptions;"
        "setAttr NimbalRenderOptions.autoThreads 0;"
        "setAttr NimbalRenderOptions.rth 6;"
        "setAttr NimbalRenderOptions.tileSize 7;"
        "setAttr NimbalRenderOptions.imf 2;"
        "setAttr NimbalRenderOptions.fgRays 64;"
        "setAttr NimbalRenderOptions.fguc 2;"
        "setAttr NimbalRenderOptions.globalPhotonMapGridCells 5000;"
        "setAttr NimbalRenderOptions.dpmshb 3;"
        "setAttr NimbalRenderOptions.qlim 1;"
        "setAttr NimbalRenderOptions.rmgr 7;"
        "setAttr -type \"string\" NimbalRenderOptions.textureCacheDirectory \"/tmp/nimbal-cache/\"");
    const std::string out = readSettings();
    // Each entry ends in a newline, so a value of 64 does not match 640. tileSize is set to enum
    // value 7, the field labelled 128x128, and must arrive as (128, 128).
    const char* expected[] = {
        "readRenderOptions true\n",          "RenderSettings.maxShadowRays 7\n",
        "readOutputOptions true\n",          "FrameSettings.autoThreads 0\n",
        "FrameSettings.renderThreads 6\n",   "FrameSettings.tileSize (128, 128)\n",
        "FrameSettings.imageFormat 2\n",     "readTextureCacheOptions true\n",
        "TextureCacheSettings.path /tmp/nimbal-cache/\n",
        "readGIOptions true\n",              "GISettings.fgRays 64\n",
        "GISettings.fgUseCache 2\n",         "GISettings.globalPhotonMapGridCells 5000\n",
        "GISettings.dynamicPhotonMapSHBands 3\n"};
    // Only the presence of each line is checked, not the order of the listing.
    for (const char* line : expected) EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

TEST_F(OptionsReadersTest, OtherTypeUnderTheNameIsIgnoredAndMissingValuesKeepTheDefaults) {
    // No options node: every record stays as made.
    load(202); // the node type lacks the texture cache and everything after it
    // A node of another type takes the expected name, so the readers must report false instead of
    // reading from it. Its listing also serves as the record of the untouched defaults.
    vel("createNode transform -n NimbalRenderOptions");
    const std::string untouched = readSettings();
    EXPECT_NE(untouched.find("readOutputOptions false\n"), std::string::npos) << untouched;
    EXPECT_NE(untouched.find("readTextureCacheOptions false\n"), std::string::npos) << untouched;

    // The transform is deleted first to free the name. autoThreads and renderThreads come before
    // addition 202, so this shortened type still has them.
    vel("delete NimbalRenderOptions; createNode kxrOptionsNode -n NimbalRenderOptions;"
        "setAttr NimbalRenderOptions.autoThreads 0; setAttr NimbalRenderOptions.rth 5");
    const std::string lacking = readSettings();
    // The reader still reports true, because a node of the right type was found even though its
    // texture cache attributes are missing.
    EXPECT_NE(lacking.find("readTextureCacheOptions true\n"), std::string::npos) << lacking;
    // Comparing with the earlier listing checks that the defaults survive without writing their
    // values into the test.
    EXPECT_EQ(linesOf(lacking, "TextureCacheSettings."), linesOf(untouched, "TextureCacheSettings."));
    // Without this, two listings with no such lines at all would compare equal and prove nothing.
    EXPECT_FALSE(linesOf(untouched, "TextureCacheSettings.").empty());
    // What the node holds is read as before.
    EXPECT_NE(lacking.find("FrameSettings.renderThreads 5\n"), std::string::npos) << lacking;
}

} // namespace
