// The bake layer, its manager and the tool-options node as the host sees
// them once the real library is loaded: a scene that uses them, the values
// that are easy to get wrong, the link arrays, and the failure path.
#include "NodeTypeTesting.h"

#include "vexa/VAttributes.h"
#include "vexa/VPxNode.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using hosttest::HostTest;
using nodetypetest::kindOf;
using nodetypetest::loadFailing;
using nodetypetest::node;
using vexahost::Session;

const std::string kNimbal = NIMBAL_PLUGIN;
// A second plug-in, used by the last test: it goes on loading after an initialiser has failed, so
// the half-built type can be looked at.
const std::string kKeeping = OPTIONS_TEST_PLUGIN;

// A type's attributes in their order: the own ones without those every
// node and every object set has and without the values of colours and
// points; a link compound's
// children are kept, added on their own.
std::vector<std::string> attributeNames(const VFnDependencyNode& fn) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < fn.attributeCount(); ++i) {
        const VFnAttribute attribute(fn.attribute(i));
        const std::string name = attribute.name().str();
        if (name == "message" || name == "caching" || name == "nodeState" || name == "dagSetMembers" ||
            name == "dnSetMembers" || name == "usedBy")
            continue;
        // A child is dropped when its name is the parent's plus one letter of RGBXYZ:
        // backgroundColorR under backgroundColor goes. sourceLinkFrom under sourceLinks does not
        // fit that pattern and is kept, which is why the counts below include the link children.
        const VObject parent = attribute.parent();
        if (!parent.isNull()) {
            const std::string whole = VFnAttribute(parent).name().str();
            if (name.size() == whole.size() + 1 && name.compare(0, whole.size(), whole) == 0 &&
                std::string("RGBXYZ").find(name.back()) != std::string::npos)
                continue;
        }
        out.push_back(name);
    }
    return out;
}

class InterfaceNodesTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        std::string out;
        // An addition number of 0 makes no attribute addition fail, so this is an ordinary load.
        // The nodes created next are the shared starting point of the tests: layer, manager and
        // tools, all with their default values.
        ASSERT_TRUE(loadFailing(plugin, kNimbal, 0, out)) << out;
        vel("createNode kxrBakeLayer -n layer; createNode kxrBakeLayerManager -n manager;"
            "createNode kxrUIOptionsNode -n tools");
    }
    void TearDown() override {
        // The scene goes first, so that no node of the plug-in's types is left when the plug-in is
        // unloaded.
        Session::resetScene();
        std::string error;
        EXPECT_TRUE(plugin.unload(error)) << error;
        HostTest::TearDown();
    }
    vexahost::LoadedPlugin plugin;
};

TEST_F(InterfaceNodesTest, RegisteredAsTheirKinds) {
    struct Case {
        const char* name;
        unsigned id;
        int kind;
        // The number of names that attributeNames returns, so without the common attributes and
        // the colour and point components.
        size_t count;
        const char* last;
    } const cases[] = {
        {"kxrUIOptionsNode", 0x107DA3, VPxNode::kDependNode, 45, "uvsaUvPadding"},
        {"kxrBakeLayerManager", 0x107DA4, VPxNode::kDependNode, 3, "bakeLayerId"},
        {"kxrBakeLayer", 0x107DA5, VPxNode::kObjectSet, 124, "envelopeLinks"},
    };
    // In the same order as the cases, since both are read with the same index.
    const char* const instance[] = {"tools", "manager", "layer"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        int found = 0;
        for (const vexahost::RegistryCall& call : Session::registryCalls()) {
            // The records cover the whole load, including other types and other kinds of call.
            // Counting the matches shows that the type was registered exactly once.
            if (call.call != "registerNode" || call.name != c.name) continue;
            ++found;
            EXPECT_TRUE(call.status);
            EXPECT_EQ(call.id, c.id);
            EXPECT_EQ(call.kind, c.kind);
            EXPECT_EQ(call.classification, "");
        }
        EXPECT_EQ(found, 1);
        const VFnDependencyNode fn = node(instance[i]);
        EXPECT_EQ(fn.typeName().str(), c.name);
        const std::vector<std::string> names = attributeNames(fn);
        // Stops the test on a wrong count, so that front(), back() and the fixed offset into the
        // layer's list further down stay within range.
        ASSERT_EQ(names.size(), c.count);
        EXPECT_EQ(names.front(), "version");
        EXPECT_EQ(names.back(), c.last);
        EXPECT_EQ(vel(std::string("getAttr ") + instance[i] + ".version"), "5.402");
        // The version can be read but neither set nor connected, so a scene cannot change it.
        EXPECT_FALSE(VFnAttribute(fn.attribute("version")).isWritable());
        EXPECT_FALSE(VFnAttribute(fn.attribute("version")).isConnectable());
    }
    // The manager adds `currentBakeLayer` before `bakeLayerId`.
    EXPECT_EQ(attributeNames(node("manager"))[1], "currentBakeLayer");
    // The link children come before the compounds, added once.
    const std::vector<std::string> layer = attributeNames(node("layer"));
    // The last 16 of the layer's 124 names, starting at index 108. Comparing them as one list
    // fixes their order: a link compound can be built only after its two children exist, so
    // sourceLinks and envelopeLinks come at the very end.
    EXPECT_EQ(std::vector<std::string>(layer.begin() + 108, layer.end()),
              (std::vector<std::string>{"renderOptions", "sourceLinkFrom", "sourceLinkTo", "envelopeLinkFrom",
                                        "envelopeLinkTo", "camera", "vbColorSet", "tbUvSet", "tbTangentUvSet",
                                        "vbDirectory", "vbFileName", "tbDirectory", "tbFileName", "luaFile",
                                        "sourceLinks", "envelopeLinks"}));
}

// Members through `sets`, the manager listing both layers, and the link
// arrays of a new layer empty.
TEST_F(InterfaceNodesTest, SceneScriptBuildsTwoLayersUnderAManager) {
    // The path is quoted inside the script so that a folder name with spaces still works. The
    // scene makes its own bakeLayer1, bakeLayer2 and bakeLayerManager, apart from the fixture's
    // nodes.
    vel(std::string("source \"") + PLUGIN_TEST_SCENES + "/bake-layers.vel\"");
    EXPECT_EQ(vel("sets -q bakeLayer1"), "cubeA cubeB");
    EXPECT_EQ(vel("sets -q bakeLayer2"), "cubeC");
    EXPECT_EQ(vel("sets -isMember bakeLayer1 cubeC"), "0");
    // 2 is the "Vertices" entry of the enum; a new layer starts at 1, so the scene really set this
    // value.
    EXPECT_EQ(vel("getAttr bakeLayer2.renderType"), "2");
    EXPECT_EQ(vel("getAttr -size bakeLayerManager.bakeLayerId"), "2");
    // The manager knows its layers through connections: element 0 is fed by the first layer's
    // index plug and element 1 by the second's.
    EXPECT_EQ(vel("listConnections -p true bakeLayerManager.bakeLayerId[0]"), "bakeLayer1.index");
    EXPECT_EQ(vel("listConnections -p true bakeLayerManager.bakeLayerId[1]"), "bakeLayer2.index");
    EXPECT_EQ(vel("getAttr bakeLayerManager.currentBakeLayer"), "2");
    for (const char* links : {"sourceLinks", "envelopeLinks"}) {
        SCOPED_TRACE(links);
        EXPECT_EQ(vel(std::string("getAttr -size bakeLayer1.") + links), "0");
    }
    // A source link pairs the layer with a source object, by any index.
    vel("connectAttr cubeB.message bakeLayer1.sourceLinks[7].sourceLinkFrom;"
        "connectAttr cubeA.message bakeLayer1.sourceLinks[7].sourceLinkTo");
    EXPECT_EQ(vel("listConnections -p true bakeLayer1.sourceLinks[7].sourceLinkFrom"), "cubeB.message");
    EXPECT_EQ(vel("getAttr -size bakeLayer1.sourceLinks"), "1");
    // The two link arrays are independent: adding a source link must not create an envelope
    // element.
    EXPECT_EQ(vel("getAttr -size bakeLayer1.envelopeLinks"), "0");
    // The layer stays when it loses its members.
    vel("sets -rm bakeLayer2 cubeC");
    EXPECT_EQ(vel("objExists bakeLayer2"), "1");
}

TEST_F(InterfaceNodesTest, LinkArraysAndTheLayerListAreUnreadableArrays) {
    struct Case {
        const char* plug;
        // Set for the manager's list, where the position of a layer counts. The link arrays do
        // without it, since a link is defined by its two ends and not by its index.
        bool indexMatters;
        const char* children;
    } const cases[] = {
        {"manager.bakeLayerId", true, ""},
        {"layer.sourceLinks", false, "sourceLinkFrom sourceLinkTo"},
        {"layer.envelopeLinks", false, "envelopeLinkFrom envelopeLinkTo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plug);
        const std::string plug = c.plug;
        // Splits at the dot: "layer.sourceLinks" gives the node "layer" and the attribute
        // "sourceLinks".
        const size_t dot = plug.find('.');
        const VFnDependencyNode fn = node(plug.substr(0, dot));
        const VObject a = fn.attribute(plug.substr(dot + 1).c_str());
        const VFnAttribute attribute(a);
        EXPECT_TRUE(attribute.isArray());
        EXPECT_FALSE(attribute.isReadable());
        EXPECT_EQ(attribute.indexMatters(), c.indexMatters);
        std::string children;
        // bakeLayerId is not a compound, so it skips this and is compared with an empty list of
        // children.
        if (a.hasFn(VFn::kCompoundAttribute)) {
            const VFnCompoundAttribute compound(a);
            for (unsigned i = 0; i < compound.numChildren(); ++i)
                children += (i ? " " : "") + VFnAttribute(compound.child(i)).name().str();
        }
        EXPECT_EQ(children, c.children);
    }
    EXPECT_EQ(vel("getAttr -size manager.bakeLayerId"), "0");
    EXPECT_EQ(vel("getAttr manager.currentBakeLayer"), "0");
    EXPECT_TRUE(VFnAttribute(node("manager").attribute("currentBakeLayer")).isReadable());
    // Besides `version`, only the two clamping colours refuse connections.
    std::vector<std::string> unconnectable;
    const VFnDependencyNode layer = node("layer");
    // Walks the whole attribute list rather than checking the three names, so an attribute that
    // becomes unconnectable by mistake fails the test as well.
    for (const std::string& name : attributeNames(layer))
        if (!VFnAttribute(layer.attribute(name.c_str())).isConnectable()) unconnectable.push_back(name);
    EXPECT_EQ(unconnectable, (std::vector<std::string>{"version", "vbRgbMin", "vbRgbMax"}));
    EXPECT_EQ(vel("getAttr -type layer.renderOptions"), "message");
}

TEST_F(InterfaceNodesTest, DefaultsOfNewNodes) {
    // Values are compared as the text getAttr prints, so one table holds numbers, strings and
    // colours alike. An empty string is a real default here, as for luaFile. Tokens such as $s and
    // $e are stored as they are and not expanded.
    const std::pair<const char*, const char*> cases[] = {
        {"layer.renderType", "1"},           {"layer.camera", "persp"},            {"layer.transferSpace", "1"},
        {"layer.shadows", "1"},              {"layer.alpha", "1"},                 {"layer.orthoRefl", "1"},
        {"layer.iin", "1"},                  {"layer.viewDependent", "0"},         {"layer.ctr", "0"},
        {"layer.backgroundColor", "0 0 0"},  {"layer.vbUseBlending", "1"},         {"layer.vbMinSamples", "2"},
        {"layer.vbMaxSamples", "16"},        {"layer.vbRgbMax", "1 1 1"},          {"layer.vbRgbMin", "0 0 0"},
        {"layer.tbResX", "512"},             {"layer.tbResY", "512"},              {"layer.tbEdgeDilation", "5"},
        {"layer.tbImageFormat", "0"},        {"layer.tbWindingOrder", "1"},        {"layer.tbSaveToFile", "1"},
        {"layer.tbFileName", ""},            {"layer.fullShading", "1"},           {"layer.illumination", "0"},
        {"layer.custom", "0"},               {"layer.dirOccVector4", "0 0 1"},     {"layer.displacementRemap", "1"},
        {"layer.sphSignLess", "1"},          {"layer.rnmSampleType", "0"},         {"layer.ptmSampleType", "2"},
        {"layer.sphSpaceType", "1"},         {"layer.normalsFlipChannel", "0"},    {"layer.luaFile", ""},
        {"tools.puvSize", "1024"},           {"tools.puvSpacing", "0.02"},         {"tools.puvAdaptive", "1"},
        {"tools.iblRigSamples", "100"},      {"tools.iblRigShadowRays", "1"},      {"tools.irpe", "10000"},
        {"tools.trWidth", "512"},            {"tools.trEdgeDilation", "2"},        {"tools.trFile", "resampled_$s.$e"},
        {"tools.pcbDoughFile", "$s_dough.pc"}, {"tools.pcbOutputFile", "$i_$s_baked.pc"},
        {"tools.iblRigLightSet", "nimbalLightRig"}, {"tools.uvsaMinResY", "32"},   {"tools.uvsaMaxResX", "1024"},
        {"tools.trDirectory", ""},           {"tools.trBackgroundColor", "0 0 0"},
    };
    for (const auto& [plug, value] : cases) EXPECT_EQ(vel(std::string("getAttr ") + plug), value) << plug;
    // Single-precision defaults, and the four occlusion directions unit length.
    const VFnDependencyNode layer = node("layer");
    // 0.001 and 1.1 have no exact binary form, so a single-precision value widened to double
    // differs from the double constant. Casting back to float makes the exact comparison valid.
    EXPECT_EQ(static_cast<float>(layer.findPlug("transparencyThreshold").asDouble()), 0.001f);
    EXPECT_EQ(static_cast<float>(layer.findPlug("vbFilterShape").asDouble()), 1.1f);
    // The square roots of 2/3 and 1/3, whose squares add up to 1.
    const float v1[] = {0.8164966f, 0, 0.5773503f};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(layer.findPlug((std::string("dirOccVector1") + "XYZ"[i]).c_str()).asDouble(), v1[i], 1e-7);
    for (const char* vector : {"dirOccVector1", "dirOccVector2", "dirOccVector3", "dirOccVector4"}) {
        double sum = 0;
        // Adds up the squares of the components. The sum is 1 exactly when the length is 1, so no
        // root is needed.
        for (const char axis : {'X', 'Y', 'Z'}) {
            const double c = layer.findPlug((std::string(vector) + axis).c_str()).asDouble();
            sum += c * c;
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << vector;
    }
    EXPECT_EQ(kindOf(layer.attribute("dirOccVector2")), "point");
    // The second and third directions mirror each other in y. Dropping the first character of the
    // third's text removes its minus sign, and what is left must equal the second's.
    EXPECT_EQ(vel("getAttr layer.dirOccVector2Y"), vel("getAttr layer.dirOccVector3Y").substr(1));
}

TEST_F(InterfaceNodesTest, EnumFieldsAndTheValuesTheyAccept) {
    struct Case {
        const char* plug;
        // Pairs of value and label in the order in which the node lists them. The values may have
        // gaps: trFileFormat has no 1 and no 7, while tbImageFormat has both.
        std::vector<std::pair<short, std::string>> fields;
    } const cases[] = {
        {"layer.renderType", {{1, "Texture"}, {2, "Vertices"}}},
        {"layer.vbRgbBlend",
         {{0, "Replace"}, {1, "Add"}, {2, "Subtract"}, {3, "Multiply"}, {4, "Divide"}, {5, "Average"}, {6, "None"}}},
        {"layer.tbImageFormat",
         {{0, "Targa (tga)"}, {1, "Portable Pixelmap (ppm)"}, {2, "OpenEXR (exr)"}, {3, "TIFF (tif)"},
          {4, "TIFF16 (tif)"}, {5, "TIFF32 (tif)"}, {6, "Vexa IFF (iff)"}, {7, "OpenEXR MultiLayer (exr)"},
          {8, "Windows Bitmap (bmp)"}, {9, "PNG (png)"}}},
        {"layer.selectionMode", {{0, "Distance"}, {1, "Best Normal"}, {2, "Distance with flipped normal"}}},
        {"tools.trFileFormat",
         {{0, "Targa (tga)"}, {2, "OpenEXR (exr)"}, {3, "TIFF (tif)"}, {4, "TIFF16 (tif)"}, {5, "TIFF32 (tif)"},
          {6, "Vexa IFF (iff)"}, {8, "Windows bitmap (bmp)"}, {9, "PNG (png)"}}},
        {"tools.puvAlign", {{0, "None"}, {1, "Longest Axis"}, {2, "Most Common Edge"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plug);
        const std::string plug = c.plug;
        const size_t dot = plug.find('.');
        const VFnEnumAttribute fn(node(plug.substr(0, dot)).attribute(plug.substr(dot + 1).c_str()));
        std::vector<std::pair<short, std::string>> fields;
        for (unsigned i = 0; i < fn.numFields(); ++i) {
            VString label;
            short value = 0;
            (void)fn.field(i, label, value);
            fields.emplace_back(value, label.str());
        }
        // Compares order, values and exact spelling together, so even "Windows Bitmap" on the
        // layer and "Windows bitmap" on the tools node count as different labels.
        EXPECT_EQ(fields, c.fields);
        // Every field is accepted; the gaps and the ends are not.
        for (short v = -1; v <= 10; ++v) {
            const bool field = std::any_of(c.fields.begin(), c.fields.end(), [&](const auto& f) { return f.first == v; });
            const std::string set = "setAttr " + plug + " " + std::to_string(v);
            if (field) {
                vel(set);
                EXPECT_EQ(vel("getAttr " + plug), std::to_string(v));
            } else {
                // A value outside the enum is an error rather than being clamped, unlike the
                // numeric limits in the next test.
                EXPECT_FALSE(velError(set).empty()) << v;
            }
        }
    }
}

TEST_F(InterfaceNodesTest, HardLimitsClampAndSoftLimitsOnlyBoundTheSlider) {
    // NaN in the table means that the attribute has no such limit, which no ordinary number could
    // say without being mistaken for a limit.
    const double none = std::nan("");
    struct Case {
        const char* node;
        const char* name;
        double min, max, softMin, softMax;
        // The value given to setAttr and the one read back. frontRange has a hard minimum of 0, so
        // -5 is stored as 0. frontBias keeps -5e8, which is far outside the slider's 0 to 1 but
        // within the hard limit of -1e9.
        double set, stored;
    } const cases[] = {
        {"layer", "frontRange", 0, 1e9, 0, 1000, -5, 0},
        {"layer", "backRange", 0, 1e9, 0, 1000, 2e9, 1e9},
        {"layer", "frontBias", -1e9, 1e9, 0, 1, -5e8, -5e8},
        {"layer", "backBias", -1e9, 1e9, 0, 1, 5000, 5000},
        {"layer", "transparencyThreshold", 0, 1, 0, 1, 2, 1},
        {"layer", "vbAlphaMin", none, none, 0, 1, -3, -3},
        {"layer", "vbRgbScale", none, none, 0, 2, 10, 10},
        {"layer", "vbVertexBias", -1, 1, 0, 1, -2, -1},
        {"layer", "vbMinSamples", 1, 256, 1, 32, 300, 256},
        {"layer", "vbFilterShape", 1, none, 1, 2, 1e6, 1e6},
        {"layer", "vbFilterNormalDev", 0, 180, 0, 90, 200, 180},
        {"layer", "tbUMin", -1e9, 1e9, 0, 1, -2, -2},
        {"layer", "tbResX", 1, 1e9, 1, 2048, 0, 1},
        {"layer", "rnmSamples", 1, 1e6, 1, 1000, 2e6, 1e6},
        {"layer", "sphBands", 1, 10, 1, 10, 11, 10},
        {"layer", "sphConeAngle", 0, 360, 0, 360, 400, 360},
        {"layer", "displacementScale", -1e8, 1e9, 0, 10, -1e9, -1e8},
        {"layer", "displacementOffset", -1e8, 1e9, 0, 1, -5e7, -5e7},
        {"layer", "ptmOutput", none, none, none, none, -7, -7},
        {"tools", "puvScale", 0.001, none, 0.5, 2, 0, 0.001},
        {"tools", "puvSize", 8, 8192, 512, 2048, 10000, 8192},
        {"tools", "pcbSource", 0, 1, 0, 1, 2, 1},
        {"tools", "iblRigSamples", 0, none, 0, 300, 1000, 1000},
        {"tools", "uvsaMinResX", 1, none, none, none, 0, 1},
        {"tools", "uvsaMaxResY", 1, none, none, none, -4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node) + "." + c.name);
        nodetypetest::expectLimits(node(c.node).attribute(c.name), c.min, c.max, c.softMin, c.softMax);
        // to_string writes fixed notation, so 2e9 goes into the script as 2000000000.000000 and
        // without an exponent.
        vel("setAttr " + std::string(c.node) + "." + c.name + " " + std::to_string(c.set));
        // Both sides are narrowed to float because the attributes differ in precision: a stored
        // 0.001 would not equal the double constant.
        EXPECT_FLOAT_EQ(static_cast<float>(node(c.node).findPlug(c.name).asDouble()), static_cast<float>(c.stored));
    }
}

// Compute writes nothing for any plug, and a layer answers false when the
// host asks whether it may go with its last member.
TEST_F(InterfaceNodesTest, ComputeWritesNothingAndALayerIsNeverDeletedWithItsMembers) {
    // The three nodes are checked alike: compute reports success even for a plug it does nothing
    // with, and a node that loses its last incoming or outgoing connection stays in the scene.
    for (const char* name : {"layer", "manager", "tools"}) {
        SCOPED_TRACE(name);
        const VFnDependencyNode fn = node(name);
        VPxNode* user = fn.userNode();
        ASSERT_NE(user, nullptr);
        // Calls the node's compute directly with a block of its own, so the result does not depend
        // on the host deciding that a plug needs evaluating.
        VDataBlock block(user->hostNode());
        EXPECT_TRUE(user->compute(fn.findPlug("version"), block));
        EXPECT_TRUE(user->existWithoutInConnections());
        EXPECT_TRUE(user->existWithoutOutConnections());
    }
    VFnDependencyNode layer = node("layer");
    VDataBlock block(layer.userNode()->hostNode());
    EXPECT_TRUE(layer.userNode()->compute(layer.findPlug("frontRange"), block));
    // frontRange was not set in this test, so 100 is its default and must survive the compute
    // call.
    EXPECT_EQ(vel("getAttr layer.frontRange"), "100");
    // The layer has to be an object set in its class as well as in its registration, because
    // canBeDeleted is asked through that base. The ASSERT guards the calls below against a null
    // pointer.
    auto* set = dynamic_cast<VPxObjectSet*>(layer.userNode());
    ASSERT_NE(set, nullptr);
    EXPECT_FALSE(set->canBeDeleted(true));
    EXPECT_FALSE(set->canBeDeleted(false));
}

// Additions are counted over the whole load: the options node's 229, then
// the tool options' 45, the manager's 3 and the layer's 124. Under a
// registration that keeps the type, the attributes before the failed one
// stay.
TEST_F(HostTest, InterfaceNodeInitialisersReportTheFailedAddition) {
    struct Case {
        // Counted from 1 over the whole load. The sums show the type and the position: 229 + 33 is
        // the 33rd attribute of the tool options, 274 + 2 the second of the manager, 277 + 10 the
        // tenth of the layer.
        int addition;
        const char* type;
        // The manager's messages carry no attribute name, so its two cases print the same text and
        // the addition number in the trace tells them apart.
        const char* message;
        const char* last; // the last attribute kept, or none
    } const cases[] = {
        {229 + 1, "kxrUIOptionsNode", "addAttribute(version) failed", nullptr},
        {229 + 33, "kxrUIOptionsNode", "addAttribute(trFile) failed", "trDirectory"},
        {229 + 45, "kxrUIOptionsNode", "addAttribute(uvsaUvPadding) failed", "uvsaQuadratic"},
        {274 + 2, "kxrBakeLayerManager", "addAttribute() failed", "version"},
        {274 + 3, "kxrBakeLayerManager", "addAttribute() failed", "currentBakeLayer"},
        {277 + 10, "kxrBakeLayer", "addAttribute(frontRange) failed", "backgroundColor"},
        {277 + 93, "kxrBakeLayer", "addAttribute(renderType) failed", "displacementOffset"},
        {277 + 123, "kxrBakeLayer", "addAttribute(sourceLinks) failed", "luaFile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + std::string(" at ") + std::to_string(c.addition));
        std::string out;
        // Clears the calls of the previous case, so that the last registry call below belongs to
        // this load.
        Session::clearRecords();
        {
            // The inner block destroys this plug-in object before the second plug-in, which has
            // the same types, is loaded.
            vexahost::LoadedPlugin plugin;
            EXPECT_FALSE(loadFailing(plugin, kNimbal, c.addition, out));
            const std::string lines = nodetypetest::failedAdditionLines(c.message);
            EXPECT_NE(out.find(lines), std::string::npos) << out;
            const std::vector<vexahost::RegistryCall>& calls = Session::registryCalls();
            ASSERT_FALSE(calls.empty());
            // Loading ends at the type whose initialiser failed, so its refused registration is
            // the last call on record.
            EXPECT_EQ(calls.back().name, c.type);
            EXPECT_FALSE(calls.back().status);
        }
        Session::resetScene();
        vexahost::LoadedPlugin keeping;
        // The same addition fails again, but this plug-in still loads and leaves the type usable,
        // so a node can be created from what was added before the failure.
        ASSERT_TRUE(loadFailing(keeping, kKeeping, c.addition, out)) << out;
        vel(std::string("createNode ") + c.type + " -n partial");
        const std::vector<std::string> kept = attributeNames(node("partial"));
        // Takes away the additions of the earlier types and the failed one itself: 287 - 277 - 1
        // leaves 9 attributes. The comparison must be strict, because 274 is still the 45th
        // attribute of the tool options and gives 274 - 229 - 1 = 44.
        const int before = c.addition - (c.addition > 277 ? 277 : c.addition > 274 ? 274 : 229) - 1;
        ASSERT_EQ(kept.size(), static_cast<size_t>(before));
        // When the first attribute fails nothing is kept, and back() must not be called on the
        // empty list.
        if (c.last) {
            EXPECT_EQ(kept.back(), c.last);
        }
        // Removes the partial node before its type is unloaded, and leaves an empty scene for the
        // next case.
        Session::resetScene();
        std::string error;
        EXPECT_TRUE(keeping.unload(error)) << error;
    }
}

} // namespace
