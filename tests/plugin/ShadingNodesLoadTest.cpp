// The shading and utility node types as the host sees them once the real
// library is loaded: registration, the attributes that are easy to get
// wrong, compute as the host calls it, dependencies as dirty propagation,
// how new nodes may exist, and the failure path of the initialisers.
#include "NodeTypeTesting.h"

#include "vexa/VAttributes.h"
#include "vexa/VPxNode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hosttest::HostTest;
using nodetypetest::kindOf;
using nodetypetest::loadFailing;
using nodetypetest::node;
using nodetypetest::ownAttributes;
using vexahost::Session;

// The build has to define NIMBAL_PLUGIN as the library's path. The fixture loads the library from
// here, and so does the test of failing initialisers, which bypasses the fixture's load.
const std::string kNimbal = NIMBAL_PLUGIN;

// The node types of these tests in registration order; the fixture makes
// one node of each, named after its type with a "1" appended.
const char* const kTypes[] = {
    "kxrBssrdfShader",      "kxrOccSampler",         "kxrOccData",
    "kxrNormalMap",         "kxrSurfaceThickness",   "kxrRaySampler",
    "kxrBasicPhotonShader", "kxrPhysicPhotonShader", "kxrDielectricPhotonShader",
    "kxrOrenNayarShader",   "kxrAshikhminShader",    "kxrDielectricShader",
    "kxrLuaNode",           "kxrShadowMask",         "kxrPolyColorPerVertex",
    "kxrUVMappingVisualizer", "kxrOutputShaderBackendNode",
};

// Splits on white space of any length, so an empty column in a table gives an empty vector and its
// loop runs zero times. Lists below that are broken over several literals need the blank at the
// end of each piece; without it the last name of one line and the first of the next would join
// into one word.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Loads the library and makes one node per entry of kTypes for each test. Google Test builds a new
// fixture object for every test and SetUp creates the nodes again, so a test may set attributes
// freely without putting them back for the next one.
class ShadingNodesTest : public HostTest {
protected:
    void SetUp() override {
        // The base class goes first here and last in TearDown, so the load, the nodes and the
        // unload all happen between its two halves.
        HostTest::SetUp();
        std::string out;
        // Position 0 asks for no failing addition: the load must succeed here, whereas the
        // positive positions used further down must make it fail. A fatal failure in SetUp returns
        // at once, so no node is created for types that were not registered, and Google Test skips
        // the test body but still runs TearDown.
        ASSERT_TRUE(loadFailing(plugin, kNimbal, 0, out)) << out;
        // The type "kxrOccData" gives the node "kxrOccData1". The tests write these names out in
        // their commands and `of` rebuilds them, so the suffix has to stay the same in all three
        // places.
        for (const char* type : kTypes) vel(std::string("createNode ") + type + " -n " + type + "1");
    }
    void TearDown() override {
        // The scene is reset before the unload because the nodes made in SetUp are of types this
        // plugin registered. Swapping the two would unload the library while its nodes are still
        // in the scene.
        Session::resetScene();
        std::string error;
        EXPECT_TRUE(plugin.unload(error)) << error;
        HostTest::TearDown();
    }
    // Takes a type name, not a node name: of("kxrOccData") finds the node kxrOccData1. Nodes that
    // carry other names, like those of the scene script in the last test, are looked up with
    // `node` directly.
    static VFnDependencyNode of(const std::string& type) { return node(type + "1"); }
    // A value of the attribute's kind that its fields and limits accept.
    std::string setTo(const std::string& type, const std::string& attribute) {
        // Only builds the command and leaves running it to the caller. For the ray sampler's
        // backBias, a float, the result is "setAttr kxrRaySampler1.backBias 0.5".
        const VObject a = of(type).attribute(attribute.c_str());
        const std::string kind = kindOf(a);
        const std::string plug = type + "1." + attribute;
        // Both kinds need three components. 0.3 also lies inside the 0..1 limits of the subsurface
        // node's intensity, so the value is stored as given and not clamped.
        if (kind == "colour" || kind == "point") return "setAttr " + plug + " 0.3 0.3 0.3";
        if (kind == "string") return "setAttr -type \"string\" " + plug + " \"x.lua\"";
        // A field's position and its value may differ, so the value is asked for. Field 1 of the
        // occlusion sampler's coordSys is "Tangent Space" with value 0, while the default is 2.
        // Writing the position instead would set 1, which is no field of that enum.
        if (kind == "enum") {
            VString label;
            // The status of the query below is dropped, so this is the value used if the query
            // writes nothing.
            short value = 0;
            (void)VFnEnumAttribute(a).field(1, label, value);
            return "setAttr " + plug + " " + std::to_string(value);
        }
        // Whatever is left is an integer or a bool and gets 2. That is inside the hard limits of
        // the integers set this way, for example 1 to 1000000 for maxSamples and numberOfRays, and
        // it differs from their defaults of 256 and 1.
        return "setAttr " + plug + (kind == "float" ? " 0.5" : " 2");
    }
    // A member, not a local of SetUp, because TearDown has to unload the same object that was
    // loaded.
    vexahost::LoadedPlugin plugin;
};

// Checks each type twice: in the host's log of registry calls, for what the plugin passed when
// registering, and on a live node, for what the host made of it. Scene files in binary form of
// this kind of host identify types by number, so treat the ids as fixed.
TEST_F(ShadingNodesTest, RegisteredWithTheirIdsAndClassifications) {
    struct Case {
        const char* name;
        unsigned id;
        const char* classification;
    } const cases[] = {
        {"kxrBssrdfShader", 0x107D91, "shader/surface"},       {"kxrOccSampler", 0x107D8C, "shader/surface"},
        {"kxrOccData", 0x107D8E, "utility/general"},           {"kxrNormalMap", 0x107D8A, "utility/general"},
        {"kxrSurfaceThickness", 0x107D8B, "utility/general"},  {"kxrRaySampler", 0x107D93, "utility/general"},
        {"kxrBasicPhotonShader", 0x107D90, "utility/general"}, {"kxrPhysicPhotonShader", 0x107D95, "utility/general"},
        {"kxrDielectricPhotonShader", 0x107D99, "utility/general"},
        {"kxrOrenNayarShader", 0x107D92, "shader/surface"},    {"kxrAshikhminShader", 0x107D96, "shader/surface"},
        {"kxrDielectricShader", 0x107D98, "shader/surface"},   {"kxrLuaNode", 0x107D9B, "utility/general"},
        {"kxrShadowMask", 0x107D97, "utility/general"},        {"kxrPolyColorPerVertex", 0x107D9A, "utility/general"},
        {"kxrUVMappingVisualizer", 0x107DA8, "utility/general"},
        {"kxrOutputShaderBackendNode", 0x107DA9, "utility/general"},
    };
    // The log is searched in full for every type instead of stopping at the first match, so that a
    // second registration under the same name is noticed as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int found = 0;
        for (const vexahost::RegistryCall& call : Session::registryCalls()) {
            // The log also holds other kinds of calls and the other types of the plugin; only the
            // registration of this one name counts.
            if (call.call != "registerNode" || call.name != c.name) continue;
            ++found;
            EXPECT_TRUE(call.status);
            EXPECT_EQ(call.id, c.id);
            EXPECT_EQ(call.kind, VPxNode::kDependNode);
            EXPECT_EQ(call.classification, c.classification);
        }
        // Zero would mean the type was never registered, in which case none of the checks inside
        // the loop ran and this line alone reports it. Two or more would mean a repeated
        // registration.
        EXPECT_EQ(found, 1);
        EXPECT_EQ(of(c.name).typeName().str(), c.name);
        EXPECT_EQ(of(c.name).typeId().id(), c.id);
    }
}

// Order, ends and flags: `version` (5.402, neither writable nor connectable)
// where each type has it, the outputs readable only, every other attribute
// writable, and only the subsurface node's set-up refusing connections.
TEST_F(ShadingNodesTest, AttributeOrderVersionOutputsAndConnectability) {
    // `outputs` and `unconnectable` are lists for `words`. An attribute in neither list, and not
    // `version`, is expected to be both writable and connectable, so a new ordinary input changes
    // only `count`, and `first` or `last` if it is added at an end.
    struct Case {
        const char* type;
        size_t count;
        const char* first;
        const char* last;
        const char* outputs;
        const char* unconnectable; // besides version
    } const cases[] = {
        {"kxrBssrdfShader", 25, "version", "outColor", "outColor",
         "diffuseRefl scatterLength scatterLengthScale accuracy sampleDensity blockerAbsorbColor "
         "blockerAbsorbIntensity blockerAbsorbExponent"},
        {"kxrOccSampler", 25, "version", "faceTangents", "outColor", ""},
        {"kxrOccData", 8, "version", "outColor", "outColor", ""},
        {"kxrNormalMap", 5, "input", "faceTangents", "outNormal", ""},
        {"kxrSurfaceThickness", 8, "version", "normalize", "outThickness", ""},
        {"kxrRaySampler", 20, "version", "outDisplacement", "outColor outNormal outDisplacement", ""},
        {"kxrBasicPhotonShader", 7, "version", "outPhoton", "outPhoton", ""},
        {"kxrPhysicPhotonShader", 7, "version", "outPhoton", "outPhoton", ""},
        {"kxrDielectricPhotonShader", 7, "version", "outPhoton", "outPhoton", ""},
        {"kxrOrenNayarShader", 13, "ambientColor", "version", "outColor outGlowColor outTransparency", ""},
        {"kxrAshikhminShader", 20, "version", "attenuationEnd", "outColor", ""},
        {"kxrDielectricShader", 10, "interiorAttenuationConstant", "version", "outColor outTransparency", ""},
        {"kxrLuaNode", 8, "version", "output1", "output1", ""},
        {"kxrShadowMask", 7, "version", "outColor", "outColor", ""},
        {"kxrPolyColorPerVertex", 3, "version", "outAlpha", "outColor outAlpha", ""},
        {"kxrUVMappingVisualizer", 5, "version", "minTexels", "outColor", ""},
        {"kxrOutputShaderBackendNode", 3, "outColor", "version", "outColor outAlpha", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::vector<VObject> attributes = ownAttributes(of(c.type));
        // Fatal, because front() and back() below are undefined on an empty vector; no expected
        // count is 0, so passing this line means there is at least one attribute.
        ASSERT_EQ(attributes.size(), c.count);
        EXPECT_EQ(VFnAttribute(attributes.front()).name().str(), c.first);
        EXPECT_EQ(VFnAttribute(attributes.back()).name().str(), c.last);
        // Looked up by its short name, which checks that name too. The lookup runs for every type,
        // including the normal map, where `version` is neither first nor last.
        EXPECT_FLOAT_EQ(of(c.type).findPlug("ver").asFloat(), 5.402f);
        const std::vector<std::string> outputs = words(c.outputs);
        const std::vector<std::string> unconnectable = words(c.unconnectable);
        for (const VObject& a : attributes) {
            const VFnAttribute attribute(a);
            const std::string name = attribute.name().str();
            const bool version = name == "version";
            const bool output = std::find(outputs.begin(), outputs.end(), name) != outputs.end();
            // The two flags are independent. For outThickness of the surface thickness node
            // `output` is true, so it must not be writable, yet it must stay connectable, or
            // nothing could read it. For diffuseRefl of the subsurface node it is the other way
            // round: writable but not connectable.
            EXPECT_EQ(attribute.isWritable(), !version && !output) << name;
            EXPECT_EQ(attribute.isConnectable(),
                      !version && std::find(unconnectable.begin(), unconnectable.end(), name) == unconnectable.end())
                << name;
            // An output's value is computed, so it must be neither saved with the scene nor
            // offered for animation. Inputs are not checked for these two flags.
            if (output) {
                EXPECT_FALSE(attribute.isStorable()) << name;
                EXPECT_FALSE(attribute.isKeyable()) << name;
            }
        }
        // The flag checked above must also have an effect: the host has to refuse the command with
        // an error.
        velError("setAttr " + std::string(c.type) + "1.version 7");
    }
}

// Saved scenes refer to attributes by these names, so they are fixed even where they look odd,
// such as startDropOf with "std". They are also not uniform across types: "nc" is normalCamera on
// the shaders but outThickness on the surface thickness node, and normalCamera is a colour on the
// surface shaders but a point on the photon shaders. Renaming for consistency would break existing
// files.
TEST_F(ShadingNodesTest, ShortNamesAndKindsAsScenesStoreThem) {
    struct Case {
        const char* type;
        const char* name;
        const char* shortName;
        const char* kind;
    } const cases[] = {
        {"kxrBssrdfShader", "color", "bc", "colour"},
        {"kxrBssrdfShader", "scatterLength", "sl", "point"},
        {"kxrBssrdfShader", "reflectivity", "ref", "float"},
        {"kxrBssrdfShader", "normalCamera", "nc", "colour"},
        {"kxrOrenNayarShader", "transparency", "it", "colour"},
        {"kxrOrenNayarShader", "diffuse", "dc", "float"},
        {"kxrOrenNayarShader", "normalCamera", "nc", "colour"},
        {"kxrAshikhminShader", "normalCamera", "nc", "colour"},
        {"kxrAshikhminShader", "maxGlossyRays", "gr", "int"},
        {"kxrOccSampler", "normalCamera", "nc", "colour"},
        {"kxrBasicPhotonShader", "normalCamera", "nc", "point"},
        {"kxrPhysicPhotonShader", "normalCamera", "nc", "point"},
        {"kxrOccSampler", "coordSys", "sp", "enum"},
        {"kxrOccData", "coordSys", "cs", "enum"},
        {"kxrSurfaceThickness", "outThickness", "nc", "colour"},
        {"kxrShadowMask", "startDropOf", "std", "float"},
        {"kxrShadowMask", "stopDropOf", "spd", "float"},
        {"kxrRaySampler", "outNormal", "on", "point"},
        {"kxrRaySampler", "displacementOffset", "do", "float"},
        {"kxrNormalMap", "outNormal", "on", "point"},
        {"kxrLuaNode", "file", "f", "string"},
    };
    for (const Case& c : cases) {
        const VObject a = of(c.type).attribute(c.name);
        // Fatal, so that the function set below is never built on a null object. The row is named
        // in each message because this loop sets no trace.
        ASSERT_FALSE(a.isNull()) << c.type << "." << c.name;
        EXPECT_EQ(VFnAttribute(a).shortName().str(), c.shortName) << c.type << "." << c.name;
        EXPECT_EQ(kindOf(a), c.kind) << c.type << "." << c.name;
    }
    // The two photon shaders that differ only by type name list the same
    // attributes.
    const std::vector<VObject> basic = ownAttributes(of("kxrBasicPhotonShader"));
    const std::vector<VObject> physic = ownAttributes(of("kxrPhysicPhotonShader"));
    // Fatal, since the loop indexes both vectors with the size of the first.
    ASSERT_EQ(basic.size(), physic.size());
    for (size_t i = 0; i < basic.size(); ++i) {
        EXPECT_EQ(VFnAttribute(basic[i]).name().str(), VFnAttribute(physic[i]).name().str());
        EXPECT_EQ(VFnAttribute(basic[i]).shortName().str(), VFnAttribute(physic[i]).shortName().str());
        EXPECT_EQ(kindOf(basic[i]), kindOf(physic[i]));
    }
}

// "label=value" of every field in order.
std::string fieldsOf(const VObject& attribute) {
    const VFnEnumAttribute e(attribute);
    std::string text;
    // Goes by position, not by value, so the order in which the fields were added survives. An
    // enum that lists its higher value first comes out as "World Space=2,Tangent Space=0".
    for (unsigned i = 0; i < e.numFields(); ++i) {
        VString label;
        short value = 0;
        (void)e.field(i, label, value);
        // The comma goes before every field but the first. The parentheses are needed because +
        // binds tighter than the conditional operator.
        text += (i ? "," : "") + label.str() + "=" + std::to_string(value);
    }
    return text;
}

// Label, number and order are all fixed. The same label need not stand at the same position on
// every node: "World Space" is the first field of the occlusion nodes' coordSys and the last one
// of the normal map's, although its value is 2 on all of them.
TEST_F(ShadingNodesTest, EnumFieldsInTheirOrderWithTheirDefaults) {
    struct Case {
        const char* type;
        const char* name;
        int value; // of a new node
        const char* fields;
    } const cases[] = {
        {"kxrOccSampler", "coordSys", 2, "World Space=2,Tangent Space=0"},
        {"kxrOccData", "coordSys", 2, "World Space=2,Tangent Space=0"},
        {"kxrOccSampler", "selfOcclusion", 2, "Disabled=0,Environment=1,Enabled=2"},
        {"kxrOccSampler", "output", 0, "Occlusion=0,Vectors=1,Vectors and Occlusion=2,Environment * Occlusion=3"},
        {"kxrOccSampler", "useFile", 0, "Off=0,Overwrite=1,Reuse=2,Reuse and append=3"},
        {"kxrOccData", "mapping", 0, "Occlusion Map=0,Occlusion Pass=1"},
        {"kxrBssrdfShader", "triDist", 1, "Uv Distribution=0,Triangle Distribution=1"},
        {"kxrBssrdfShader", "presets", 0,
         "Custom=0,Apple=1,Cream=2,Ketchup=3,Marble=4,Potato=5,Skimmilk=6,Skin1=7,Skin2=8,Wholemilk=9"},
        {"kxrNormalMap", "coordSys", 0, "Tangent Space=0,Object Space=1,World Space=2"},
        {"kxrRaySampler", "envelopeMode", 0,
         "Closest=0,Inside only=1,Outside only=2,Inside First=3,Outside First=4"},
        {"kxrRaySampler", "flipNormalChannel", 0, "Default=0,Invert Red=1,Invert Green=2,Flip Red-Green=3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "." + c.name);
        // One text comparison covers labels, values, order and number of fields together, and a
        // failure prints both lists in full.
        EXPECT_EQ(fieldsOf(of(c.type).attribute(c.name)), c.fields);
        // `value` is the stored number, not the position of the field. For the occlusion sampler's
        // coordSys it is 2, "World Space", which is field 0.
        EXPECT_EQ(of(c.type).findPlug(c.name).asInt(), c.value);
    }
    // The measured materials: 62 fields numbered in order, "Felt" chosen.
    const VObject material = of("kxrOrenNayarShader").attribute("materialIndex");
    const VFnEnumAttribute materials(material);
    ASSERT_EQ(materials.numFields(), 62u);
    for (unsigned i = 0; i < 62; ++i) {
        VString label;
        // Starts at -1, which no field may have. With 0, a query that left the value unwritten
        // would pass for the first field.
        short value = -1;
        ASSERT_TRUE(materials.field(i, label, value));
        EXPECT_EQ(value, static_cast<short>(i));
    }
    // The first, the default, one from the middle and the last label are compared. Together with
    // the consecutive numbers, this shows an entry inserted or dropped between them as a shift.
    EXPECT_EQ(materials.fieldName(0).str(), "Custom");
    EXPECT_EQ(materials.fieldName(1).str(), "Felt");
    EXPECT_EQ(materials.fieldName(39).str(), "Human Skin");
    EXPECT_EQ(materials.fieldName(61).str(), "Moss");
    EXPECT_EQ(of("kxrOrenNayarShader").findPlug("materialIndex").asInt(), 1);
    // Choosing a material or a preset stores the choice and nothing else.
    const std::string before = vel("getAttr kxrOrenNayarShader1.color") + vel("getAttr kxrOrenNayarShader1.sigma");
    // Both choices differ from the defaults: 39 is "Human Skin" where 1 was set, and 4 is "Marble"
    // where 0 was set. An attribute that followed the choice would therefore have a reason to
    // change.
    vel("setAttr kxrOrenNayarShader1.materialIndex 39; setAttr kxrBssrdfShader1.presets 4");
    EXPECT_EQ(vel("getAttr kxrOrenNayarShader1.color") + vel("getAttr kxrOrenNayarShader1.sigma"), before);
    // Compared with a literal because nothing was read from this node beforehand. It requires the
    // default of 1 1 1 to be still there after the preset was chosen.
    EXPECT_EQ(vel("getAttr kxrBssrdfShader1.scatterLength"), "1 1 1");
}

// Each row checks the declared limits and then sets one value to see them at work. The Ashikhmin
// shader's ior is set to 0.5, below its hard minimum 1, and must read back 1. Its phongExpVRef is
// set to 5000, above the soft maximum 1000 but with no hard maximum, and must read back 5000.
TEST_F(ShadingNodesTest, HardLimitsClampAndSoftLimitsOnlyBoundTheSlider) {
    // NaN stands for "this limit is not declared". No real limit could do so: 0 is a genuine limit
    // in many rows and 1e9 in some.
    const double none = std::nan("");
    struct Case {
        const char* type;
        const char* name;
        // Literals written with an f, such as 0.01f, put the float's rounding of the number into
        // these doubles. Without the suffix the double would be slightly different from what a
        // float limit holds.
        double min, max, softMin, softMax;
        double set, stored;
    } const cases[] = {
        {"kxrAshikhminShader", "ior", 1, 20, none, none, 0.5, 1},
        {"kxrAshikhminShader", "iorRef", 1, 20, none, none, 25, 20},
        {"kxrAshikhminShader", "phongExpU", 0.01f, none, 0.1f, 1000, 0, 0.01f},
        {"kxrAshikhminShader", "phongExpVRef", 0.01f, none, 0.1f, 1000, 5000, 5000},
        {"kxrAshikhminShader", "maxGlossyRays", 1, none, 1, 100, 0, 1},
        {"kxrAshikhminShader", "rotationRef", 0, 360, 0, 360, 400, 360},
        {"kxrAshikhminShader", "attenuationStart", 0, none, none, 50, -1, 0},
        {"kxrBssrdfShader", "eccentricity", 0.001f, none, none, 0.9999f, 0, 0.001f},
        {"kxrBssrdfShader", "reflectionLimit", 0, none, none, 10, -2, 0},
        {"kxrBssrdfShader", "reflectivity", 0, 1, none, none, 3, 1},
        {"kxrBssrdfShader", "scatterLengthScale", none, none, 0.001f, 10, 50, 50},
        {"kxrOccSampler", "minSamples", 1, 1000000, 1, 1000, 0, 1},
        {"kxrOccSampler", "maxSamples", 1, 1000000, 1, 1000, 2000000, 1000000},
        {"kxrOccSampler", "smooth", 0.1f, 100, 0.2f, 4, 0, 0.1f},
        {"kxrOccSampler", "coneAngle", 0, 180, 0, 180, 200, 180},
        {"kxrOccSampler", "maxDistance", 0, none, none, none, -1, 0},
        {"kxrOccSampler", "contrast", 0, none, 0, 2, 5, 5},
        {"kxrOccSampler", "scale", 0, none, 0, 2, -1, 0},
        {"kxrOccData", "occlusion", -1e9, 1e9, 0, 1, 2, 2},
        {"kxrRaySampler", "frontRange", 0, 1e9, 0, 100, -1, 0},
        {"kxrRaySampler", "displacementScale", none, none, 0, 2, 7, 7},
        {"kxrSurfaceThickness", "numberOfRays", 1, 1000000, 1, 1000, 0, 1},
        {"kxrSurfaceThickness", "coneAngle", 0, 90, 0, 90, 100, 90},
        {"kxrSurfaceThickness", "maxDistance", 0, none, 0, 100, 500, 500},
        {"kxrShadowMask", "startDropOf", 0, 1, 0, 1, 2, 1},
        {"kxrShadowMask", "stopDropOf", 0, 1, 0, 1, -1, 0},
        {"kxrDielectricPhotonShader", "interiorRefractiveIndex", none, none, 0, 2, 5, 5},
        {"kxrDielectricPhotonShader", "exteriorRefractiveIndex", none, none, 0, 2, -1, -1},
        {"kxrDielectricShader", "phongCoefficient", none, none, 0, 100, 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "." + c.name);
        nodetypetest::expectLimits(of(c.type).attribute(c.name), c.min, c.max, c.softMin, c.softMax);
        // std::to_string writes six decimals, so an integer attribute receives text like
        // "2000000.000000". That is exact for every value in the `set` column, but a value below
        // 0.0000005 would be sent as zero.
        vel("setAttr " + std::string(c.type) + "1." + c.name + " " + std::to_string(c.set));
        // Both sides are narrowed to float because the attribute may hold no more than that; 0.1f
        // read back through a double must still match the table.
        EXPECT_FLOAT_EQ(static_cast<float>(of(c.type).findPlug(c.name).asDouble()), static_cast<float>(c.stored));
    }
    // The subsurface weight is held to 0..1 in each channel.
    vel("setAttr kxrBssrdfShader1.intensity 2 -1 0.5");
    // Clamping works on each channel alone: 2 becomes 1, -1 becomes 0, and 0.5 is left as it is. A
    // limit on the triple as a whole would have changed the third channel too.
    EXPECT_EQ(vel("getAttr kxrBssrdfShader1.intensity"), "1 0 0.5");
}

TEST_F(ShadingNodesTest, NewNodesHoldTheirDefaults) {
    // Values are compared as the host prints them, so a bool, an integer and a float can all read
    // "1", and a triple is three numbers with single blanks. Some plugs use the short name, for
    // instance bc for the subsurface node's color, which must reach the same attribute.
    const std::pair<const char*, const char*> cases[] = {
        {"kxrAshikhminShader1.matchSpec", "1"},          {"kxrAshikhminShader1.maxGlossyRays", "9"},
        {"kxrAshikhminShader1.phongExpU", "1"},          {"kxrAshikhminShader1.phongExpV", "100"},
        {"kxrAshikhminShader1.diffuse", "0.8 0.8 0.8"},  {"kxrDielectricShader1.interiorRefractiveIndex", "1.5"},
        {"kxrDielectricShader1.eac", "1 1 1"},           {"kxrOrenNayarShader1.color", "0.5 0.5 0.5"},
        {"kxrOrenNayarShader1.sigma", "0.5"},            {"kxrBssrdfShader1.bc", "0.8 0.8 0.8"},
        {"kxrBssrdfShader1.intensity", "1 1 1"},         {"kxrBssrdfShader1.specularRollOff", "0.7"},
        {"kxrBasicPhotonShader1.diffuse", "0.5 0.5 0.5"}, {"kxrPhysicPhotonShader1.transparency", "0 0 0"},
        {"kxrPhysicPhotonShader1.ior", "1"},             {"kxrOccSampler1.minSamples", "64"},
        {"kxrOccSampler1.maxSamples", "256"},            {"kxrOccSampler1.coneAngle", "180"},
        {"kxrOccSampler1.enableAdaptiveSampling", "1"},  {"kxrOccSampler1.environment", "1 1 1"},
        {"kxrOccData1.environment", "1 1 1"},            {"kxrRaySampler1.frontRange", "10"},
        {"kxrNormalMap1.input", "1 1 1"},                {"kxrSurfaceThickness1.numberOfRays", "1"},
        {"kxrSurfaceThickness1.maxDistance", "10"},      {"kxrSurfaceThickness1.probeDirection", "1"},
        {"kxrSurfaceThickness1.normalize", "1"},         {"kxrSurfaceThickness1.useCameraDirection", "0"},
        {"kxrShadowMask1.startDropOf", "0.1"},           {"kxrShadowMask1.stopDropOf", "0.2"},
        {"kxrShadowMask1.maxColor", "1 1 1"},            {"kxrLuaNode1.file", ""},
        {"kxrUVMappingVisualizer1.mapSize", "512"},      {"kxrUVMappingVisualizer1.maxTexels", "10"},
    };
    for (const auto& [plug, value] : cases) EXPECT_EQ(vel(std::string("getAttr ") + plug), value) << plug;
}

// Compute as the host calls it, straight on the node: the main output or
// one of its children is written whole and left clean; any other plug gets
// status code 5 with the block unchanged; the types without outputs answer
// success and write nothing.
TEST_F(ShadingNodesTest, ComputeGivesThePlaceholderOnTheMainOutputOnly) {
    // Moves the inputs away from their defaults, so that the table can tell which of them matter.
    // The normal map must return exactly this input in spite of its other settings, and the shadow
    // mask must return black although neither of its colours is black.
    vel("setAttr kxrNormalMap1.input 0.5 0.25 1; setAttr kxrNormalMap1.coordSys 2; setAttr kxrNormalMap1.ft 1;"
        "setAttr kxrShadowMask1.minColor 0.3 0.3 0.3; setAttr kxrShadowMask1.maxColor 0.6 0.6 0.6");
    // `kept` is the marker written to the output before each call. It equals none of the computed
    // values and its three components differ, so an output left alone, written in full or written
    // in part can be told apart.
    const std::array<float, 3> grey = {0.5f, 0.5f, 0.5f}, black = {0, 0, 0}, kept = {7, 8, 9};
    // `plug` is what compute is asked for and `output` is what is inspected afterwards. They
    // differ where an input or a single child is requested: asking for the Ashikhmin shader's
    // diffuse must leave its outColor untouched.
    struct Case {
        const char* type;
        const char* plug;
        const char* output; // the attribute whose value is checked
        VStatus::VStatusCode status;
        std::array<float, 3> value;
    } const cases[] = {
        {"kxrAshikhminShader", "outColorG", "outColor", VStatus::kSuccess, grey},
        {"kxrAshikhminShader", "outColor", "outColor", VStatus::kSuccess, grey},
        {"kxrAshikhminShader", "diffuse", "outColor", VStatus::kUnknownParameter, kept},
        {"kxrDielectricShader", "outColorR", "outColor", VStatus::kSuccess, grey},
        {"kxrDielectricShader", "outTransparency", "outTransparency", VStatus::kUnknownParameter, kept},
        {"kxrOrenNayarShader", "outColorB", "outColor", VStatus::kSuccess, grey},
        {"kxrOrenNayarShader", "outGlowColor", "outGlowColor", VStatus::kUnknownParameter, kept},
        {"kxrOrenNayarShader", "outTransparencyR", "outTransparency", VStatus::kUnknownParameter, kept},
        {"kxrBssrdfShader", "outColorR", "outColor", VStatus::kSuccess, black},
        {"kxrBssrdfShader", "color", "outColor", VStatus::kUnknownParameter, kept},
        {"kxrOccSampler", "outColorG", "outColor", VStatus::kSuccess, black},
        {"kxrOccSampler", "minSamples", "outColor", VStatus::kUnknownParameter, kept},
        {"kxrOccData", "outColor", "outColor", VStatus::kSuccess, black},
        {"kxrRaySampler", "outColorB", "outColor", VStatus::kSuccess, black},
        {"kxrRaySampler", "outNormal", "outNormal", VStatus::kUnknownParameter, kept},
        {"kxrRaySampler", "outDisplacement", "outDisplacement", VStatus::kUnknownParameter, kept},
        {"kxrShadowMask", "outColor", "outColor", VStatus::kSuccess, black},
        {"kxrPolyColorPerVertex", "outColorG", "outColor", VStatus::kSuccess, black},
        {"kxrPolyColorPerVertex", "outAlpha", "outAlpha", VStatus::kUnknownParameter, kept},
        {"kxrUVMappingVisualizer", "outColor", "outColor", VStatus::kSuccess, black},
        {"kxrOutputShaderBackendNode", "outColorR", "outColor", VStatus::kSuccess, {0.5f, 0.5f, 0}},
        {"kxrOutputShaderBackendNode", "outAlpha", "outAlpha", VStatus::kUnknownParameter, kept},
        {"kxrNormalMap", "outNormalY", "outNormal", VStatus::kSuccess, {0.5f, 0.25f, 1}},
        {"kxrNormalMap", "outNormal", "outNormal", VStatus::kSuccess, {0.5f, 0.25f, 1}},
        {"kxrNormalMap", "input", "outNormal", VStatus::kUnknownParameter, kept},
        {"kxrNormalMap", "coordSys", "outNormal", VStatus::kUnknownParameter, kept},
        {"kxrBasicPhotonShader", "outPhoton", "outPhoton", VStatus::kSuccess, kept},
        {"kxrPhysicPhotonShader", "outPhoton", "outPhoton", VStatus::kSuccess, kept},
        {"kxrDielectricPhotonShader", "outPhotonG", "outPhoton", VStatus::kSuccess, kept},
        {"kxrLuaNode", "output1", "output1", VStatus::kSuccess, kept},
        {"kxrLuaNode", "input2", "output1", VStatus::kSuccess, kept},
        {"kxrSurfaceThickness", "outThickness", "outThickness", VStatus::kSuccess, kept},
    };
    // Followed for the Ashikhmin shader's outColorG: outColor is set to (7, 8, 9), compute is
    // called with the child G, and then all three components must be 0.5 and the output clean. For
    // the same shader's diffuse the call must answer kUnknownParameter and (7, 8, 9) must still be
    // there.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "." + c.plug);
        const VFnDependencyNode fn = of(c.type);
        VPxNode* user = fn.userNode();
        ASSERT_NE(user, nullptr);
        // Attached to the node's own host side, so compute reads the attribute values that were
        // set above by command.
        VDataBlock block(user->hostNode());
        const VObject output = fn.attribute(c.output);
        // The scalar outputs in the table, outAlpha and outDisplacement, use only the first
        // component of the marker and of the expected value.
        const bool triple = kindOf(output) == "colour" || kindOf(output) == "point";
        // Something compute must either overwrite or leave alone.
        VDataHandle before = block.outputValue(output);
        if (triple)
            before.set(kept[0], kept[1], kept[2]);
        else
            before.set(kept[0]);
        // Called directly and not through a read, because the host would never ask for an input
        // plug or for an output it holds to be clean. The answers to such requests can be seen
        // only this way.
        const VStatus status = user->compute(fn.findPlug(c.plug), block);
        EXPECT_EQ(status.statusCode(), c.status);
        VDataHandle after = block.outputValue(output);
        if (triple) {
            // The reference to an array of three allows indexing; the values are copied into a
            // std::array because that compares by content, where a built-in array would compare by
            // address.
            const float(&v)[3] = after.asFloatVector();
            EXPECT_EQ((std::array<float, 3>{v[0], v[1], v[2]}), c.value);
        } else {
            EXPECT_EQ(after.asFloat(), c.value[0]);
        }
        // The rows that expect success together with `kept` belong to types that answer success
        // without writing. They make no promise about the clean state, so it is checked only where
        // a value was really computed.
        if (c.status == VStatus::kSuccess && c.value != kept) {
            EXPECT_TRUE(block.isClean(output));
        }
    }
}

// Through the host: reading a child of a dirty output runs compute with
// that child, and the whole value comes back; a new normal map passes its
// default input through.
TEST_F(ShadingNodesTest, ReadingOutputsThroughTheHost) {
    // The child is read before the whole on purpose. The first read has to compute for outColorG
    // alone, and the second must then find the other two channels filled as well. Reading the
    // whole first would hide a compute that writes only the requested child.
    EXPECT_EQ(vel("getAttr kxrAshikhminShader1.outColorG"), "0.5");
    EXPECT_EQ(vel("getAttr kxrAshikhminShader1.outColor"), "0.5 0.5 0.5");
    EXPECT_EQ(vel("getAttr kxrOutputShaderBackendNode1.outColorB"), "0");
    EXPECT_EQ(vel("getAttr kxrOutputShaderBackendNode1.outColor"), "0.5 0.5 0");
    EXPECT_EQ(vel("getAttr kxrNormalMap1.outNormalX"), "1");
    EXPECT_EQ(vel("getAttr kxrNormalMap1.outNormal"), "1 1 1");
    vel("setAttr kxrNormalMap1.input 0.5 0.5 1");
    // The output was read just above and is clean by now. The new value can come back only if
    // setting `input` made it dirty again; otherwise the earlier "1 1 1" would be returned.
    EXPECT_EQ(vel("getAttr kxrNormalMap1.outNormal"), "0.5 0.5 1");
    // Changes the space along with the input. The third component must still be the plain 0.75, so
    // the choice of space has no influence on the value passed through.
    vel("setAttr kxrNormalMap1.input 0 0.25 0.75; setAttr kxrNormalMap1.coordSys 1");
    EXPECT_EQ(vel("getAttr kxrNormalMap1.outNormalZ"), "0.75");
    EXPECT_EQ(vel("getAttr kxrShadowMask1.outColor"), "0 0 0");
    EXPECT_EQ(vel("getAttr kxrPolyColorPerVertex1.outAlpha"), "1") << "never computed: the default stays";
}

// Each input set changed on a node with clean outputs: the outputs it is
// declared to affect become dirty, the others stay clean.
TEST_F(ShadingNodesTest, DeclaredDependenciesDirtyTheirOutputsOnly) {
    // Each column is a list for `words`. Rows with several inputs are used only where nothing may
    // become dirty, because one check can then cover them all. If something should become dirty,
    // the row has a single input; with two, one working dependency would conceal the lack of the
    // other.
    struct Case {
        const char* type;
        const char* inputs;
        const char* dirtied;
        const char* clean;
    } const cases[] = {
        {"kxrAshikhminShader", "diffuse", "outColor", ""},
        {"kxrAshikhminShader", "matchSpec", "outColor", ""},
        {"kxrAshikhminShader", "attenuationEnd", "outColor", ""},
        {"kxrDielectricShader", "interiorRefractiveIndex", "outColor outTransparency", ""},
        {"kxrDielectricShader", "specularScale", "outColor outTransparency", ""},
        {"kxrOrenNayarShader", "diffuse", "", "outColor outGlowColor outTransparency"},
        {"kxrOrenNayarShader", "sigma", "outColor outGlowColor", "outTransparency"},
        {"kxrOrenNayarShader", "transparency", "outColor outGlowColor outTransparency", ""},
        {"kxrBssrdfShader", "presets triDist accuracy reflectionLimit reflectionSpecularity", "", "outColor"},
        {"kxrBssrdfShader", "intensity", "outColor", ""},
        {"kxrBssrdfShader", "blockerEnabled", "outColor", ""},
        {"kxrBasicPhotonShader", "normalCamera", "outPhoton", ""},
        {"kxrPhysicPhotonShader", "ior", "outPhoton", ""},
        {"kxrDielectricPhotonShader", "ignoreNormals", "outPhoton", ""},
        {"kxrOccSampler", "coneAngle maxDistance type output minColor environment coordSys", "", "outColor"},
        {"kxrOccSampler", "smooth", "outColor", ""},
        {"kxrOccSampler", "maxSamples", "outColor", ""},
        {"kxrOccData", "coordSys faceTangents", "", "outColor"},
        {"kxrOccData", "mapping", "outColor", ""},
        {"kxrRaySampler", "backBias", "outColor outNormal outDisplacement", ""},
        {"kxrRaySampler", "envelopeMode", "outColor outNormal outDisplacement", ""},
        {"kxrRaySampler", "colorMode", "outColor", "outNormal outDisplacement"},
        {"kxrRaySampler", "useBumpMaps", "outNormal", "outColor outDisplacement"},
        {"kxrRaySampler", "displacementOffset", "outDisplacement", "outColor outNormal"},
        {"kxrRaySampler", "colorBackground", "outColor", "outNormal outDisplacement"},
        {"kxrRaySampler", "faceTangents", "", "outColor outNormal outDisplacement"},
        {"kxrNormalMap", "faceTangents", "", "outNormal"},
        {"kxrNormalMap", "coordSys", "outNormal", ""},
        {"kxrSurfaceThickness", "coneAngle maxDistance probeDirection normalize", "", "outThickness"},
        {"kxrSurfaceThickness", "numberOfRays", "outThickness", ""},
        {"kxrShadowMask", "maskBackFacingSurfaces", "", "outColor"},
        {"kxrShadowMask", "stopDropOf", "outColor", ""},
        {"kxrLuaNode", "input2 input5 file", "", "output1"},
        {"kxrLuaNode", "input1", "output1", ""},
        {"kxrUVMappingVisualizer", "minTexels", "outColor", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + ": " + c.inputs);
        const VFnDependencyNode fn = of(c.type);
        // Opened on the same node that the commands below change, so it shows the dirty state they
        // leave behind.
        VDataBlock block(fn.userNode()->hostNode());
        const std::vector<std::string> dirtied = words(c.dirtied), clean = words(c.clean);
        // Every output starts clean, in both lists. Without this step an output that was dirty
        // from the beginning would pass the first check below with no dependency declared at all.
        // It is fatal because the rest of the row would prove nothing.
        for (const std::vector<std::string>* outputs : {&dirtied, &clean})
            for (const std::string& output : *outputs) ASSERT_TRUE(block.setClean(fn.findPlug(output.c_str())));
        // Some of these commands store the value that is already there: sigma is 0.5 on a new
        // Oren-Nayar node and is set to 0.5. The row still expects two dirty outputs, so the host
        // has to propagate on every set and not only on a change.
        for (const std::string& input : words(c.inputs)) vel(setTo(c.type, input));
        for (const std::string& output : dirtied) EXPECT_FALSE(block.isClean(fn.attribute(output.c_str()))) << output;
        for (const std::string& output : clean) EXPECT_TRUE(block.isClean(fn.attribute(output.c_str()))) << output;
    }
}

// The counterpart of the `unconnectable` column above: there the flag is read, here the connection
// is really attempted for each of the eight attributes.
TEST_F(ShadingNodesTest, SubsurfaceSetUpRefusesConnections) {
    // One source for each kind needed: a colour, a point and a float. Every refused pair below
    // joins matching kinds, so the refusal comes from the input and not from a conflict of types.
    vel("createNode kxrShadowMask -n colours; createNode kxrNormalMap -n points; createNode kxrUVMappingVisualizer "
        "-n floats");
    const std::pair<const char*, const char*> refused[] = {
        {"colours.outColor", "diffuseRefl"},        {"points.outNormal", "scatterLength"},
        {"floats.mapSize", "scatterLengthScale"},   {"floats.mapSize", "accuracy"},
        {"floats.mapSize", "sampleDensity"},        {"colours.outColor", "blockerAbsorbColor"},
        {"floats.mapSize", "blockerAbsorbIntensity"}, {"floats.mapSize", "blockerAbsorbExponent"},
    };
    for (const auto& [source, input] : refused)
        velError(std::string("connectAttr ") + source + " kxrBssrdfShader1." + input);
    // The same source nodes are accepted by two other inputs of the same shader, which shows that
    // the errors above are not caused by the sources or by the shader as a whole. The first
    // connection also joins a float to a bool.
    vel("connectAttr floats.maxTexels kxrBssrdfShader1.blockerEnabled;"
        "connectAttr colours.outColor kxrBssrdfShader1.intensity");
}

// Runs over kTypes, so a type added there is expected to exist without connections on either side
// unless it is given an exception here.
TEST_F(ShadingNodesTest, OnlyTheOutputShaderBackendNeedsOutputConnections) {
    for (const char* type : kTypes) {
        const VPxNode* user = of(type).userNode();
        ASSERT_NE(user, nullptr) << type;
        EXPECT_TRUE(user->existWithoutInConnections()) << type;
        // The type is wrapped in a std::string so that the comparison goes by content; two const
        // char pointers would be compared by address.
        EXPECT_EQ(user->existWithoutOutConnections(), std::string(type) != "kxrOutputShaderBackendNode") << type;
    }
}

// Additions are counted over the whole load: the options node's 229, the
// tool options' and bake types', then the types in registration order. The ray sampler names four of its
// enums; every other failure is the plain message.
TEST_F(HostTest, ShadingNodeInitialisersReportTheFailedAddition) {
    // Attributes of each registered type, in registration order.
    const std::pair<const char*, int> counts[] = {
        {"kxrOptionsNode", 229},        {"kxrUIOptionsNode", 45},      {"kxrBakeLayerManager", 3},
        {"kxrBakeLayer", 124},          {"kxrBssrdfShader", 25},       {"kxrOccSampler", 25},
        {"kxrOccData", 8},              {"kxrNormalMap", 5},           {"kxrSurfaceThickness", 8},
        {"kxrRaySampler", 20},          {"kxrBasicPhotonShader", 7},   {"kxrPhysicPhotonShader", 7},
        {"kxrDielectricPhotonShader", 7}, {"kxrOrenNayarShader", 13},  {"kxrAshikhminShader", 20},
        {"kxrDielectricShader", 10},    {"kxrLuaNode", 8},             {"kxrHwBakeVisualizer", 43},
        {"kxrShadowMask", 7},
        {"kxrPolyColorPerVertex", 3},   {"kxrUVMappingVisualizer", 5}, {"kxrOutputShaderBackendNode", 3},
    };
    // Turns "attribute n of this type" into its place in the whole load by adding up the counts of
    // all types before it. For the subsurface shader's first attribute that is 229 + 45 + 3 + 124
    // + 1 = 402, and for the ray sampler's sixth it is 472 + 6 = 478. A wrong count or order in
    // the table moves the failure into another type for every later row.
    const auto positionOf = [&](const std::string& type, int attribute) {
        int before = 0;
        for (const auto& [name, count] : counts) {
            if (name == type) return before + attribute;
            before += count;
        }
        // Reached only for a name that is not in the table, so a misspelt type in a case gives a
        // position that no addition has.
        return -1;
    };
    // The cases cover the first attribute of a type, the last one (43 of kxrHwBakeVisualizer, and
    // 3 of the backend node, which is addition 625 and the last of the load), and named as well as
    // plain messages within the ray sampler.
    struct Case {
        const char* type;
        int attribute; // 1-based, in the type's order
        const char* message;
    } const cases[] = {
        {"kxrRaySampler", 6, "addAttribute(selectionMode) failed"},
        {"kxrRaySampler", 7, "addAttribute(envelopeMode) failed"},
        {"kxrRaySampler", 8, "addAttribute(colorMode) failed"},
        {"kxrRaySampler", 9, "addAttribute() failed"},
        {"kxrRaySampler", 12, "addAttribute(flipNormalChannel) failed"},
        {"kxrBssrdfShader", 1, "addAttribute() failed"},
        {"kxrOrenNayarShader", 5, "addAttribute() failed"},
        {"kxrOutputShaderBackendNode", 3, "addAttribute() failed"},
        {"kxrHwBakeVisualizer", 43, "addAttribute() failed"},
    };
    // The test uses HostTest and not the fixture above, because every round needs a load of its
    // own, starting without the plugin and failing at a chosen place.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.attribute));
        std::string out;
        // The check of the last registration reads the end of the log, so the log must hold this
        // round's calls only.
        Session::clearRecords();
        vexahost::LoadedPlugin plugin;
        EXPECT_FALSE(loadFailing(plugin, kNimbal, positionOf(c.type, c.attribute), out));
        // Searched for within the output rather than compared with all of it, so other lines
        // printed during the load do not matter.
        const std::string lines = nodetypetest::failedAdditionLines(c.message);
        EXPECT_NE(out.find(lines), std::string::npos) << out;
        // The failed type is the last registration tried.
        const std::vector<vexahost::RegistryCall>& calls = Session::registryCalls();
        // Fatal, because back() on an empty log is undefined.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().name, c.type);
        // With the name check above, this shows that loading stopped at the type whose addition
        // failed: its own registration is recorded as failed and no later type was tried.
        EXPECT_FALSE(calls.back().status);
        Session::resetScene();
    }
    // A dependency that cannot be declared fails nothing: the types load.
    Session::clearFailures();
    // Makes the first declared dependency of the load fail. Earlier failures were cleared just
    // before, so this is the only one in force.
    Session::failNthCall("attributeAffects", 1);
    vexahost::LoadedPlugin plugin;
    std::string error;
    testing::internal::CaptureStdout();
    // Not fatal on purpose: the capture started above has to be ended by the next statement, and
    // returning here would leave standard output captured for the tests that follow.
    EXPECT_TRUE(plugin.load(kNimbal, error)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("[ERROR]"), std::string::npos);
    Session::clearFailures();
    EXPECT_TRUE(plugin.unload(error)) << error;
}

// A scene script builds a shading network with every type; the attributes
// the renderer's own blocks read are there under their long names, with
// the kinds the blocks take them as.
TEST_F(ShadingNodesTest, SceneNetworksOfEveryTypeCarryWhatTheConvertersRead) {
    // The nodes come from the script under names of their own, such as occ or sss, next to the
    // fixture's nodes with the "1" suffix. The names in the table below must therefore match the
    // script.
    vel(std::string("source \"") + PLUGIN_TEST_SCENES + "/shading-networks.vel\"");
    // Three connections are sampled, into a colour, into a shading group and into a normal, to
    // show that the script really linked the nodes and did not just create them.
    EXPECT_EQ(vel("listConnections -p true oren.color"), "occData.outColor");
    EXPECT_EQ(vel("listConnections -p true orenSG.kxrPhotonShader"), "photon.outPhoton");
    EXPECT_EQ(vel("listConnections -p true ash.normalCamera"), "normals.outNormal");
    struct Case {
        const char* node;
        const char* attributes; // "name:kind ..."
    } const cases[] = {
        {"occ", "minColor:colour maxColor:colour minSamples:int maxSamples:int coneAngle:float maxDistance:float "
                "contrast:float scale:float accuracy:float smooth:float type:enum output:enum useFile:enum "
                "uniformSampling:bool bendNormals:bool useTransparency:bool selfOcclusion:enum "
                "enableAdaptiveSampling:bool faceTangents:bool coordSys:enum file:string environment:colour"},
        {"occData", "occlusion:float bentNormal:colour environment:colour mapping:enum coordSys:enum faceTangents:bool"},
        {"oren", "ambientColor:colour color:colour diffuse:float incandescence:colour materialIndex:enum sigma:float "
                 "translucence:float transparency:colour"},
        {"sss", "eccentricity:float specularRollOff:float color:colour ambientColor:colour incandescence:colour "
                "reflectivity:float specularColor:colour reflectedColor:colour reflectionSpecularity:float "
                "reflectionLimit:int diffuseRefl:colour scatterLength:point scatterLengthScale:float accuracy:float "
                "sampleDensity:float intensity:colour blockerEnabled:bool triDist:enum blockerAbsorbColor:colour "
                "blockerAbsorbIntensity:float blockerAbsorbExponent:float"},
        {"dielectricPhoton", "interiorAttenuationConstant:colour interiorRefractiveIndex:float "
                             "exteriorAttenuationConstant:colour exteriorRefractiveIndex:float ignoreNormals:bool"},
        {"photon", "diffuse:colour specular:colour transparency:colour ior:float"},
        {"physicPhoton", "diffuse:colour specular:colour transparency:colour ior:float"},
        {"normals", "input:colour faceTangents:bool coordSys:enum"},
        {"uvs", "mapSize:float maxTexels:float minTexels:float"},
        {"mask", "minColor:colour maxColor:colour startDropOf:float stopDropOf:float maskBackFacingSurfaces:bool"},
        {"lua", "file:string input1:colour input2:colour input3:colour input4:colour input5:colour output1:colour"},
        {"thickness", "probeDirection:bool useCameraDirection:bool normalize:bool numberOfRays:int coneAngle:float "
                      "maxDistance:float outThickness:colour"},
        {"ash", "diffuse:colour specular:colour reflectivity:colour rotation:float phongExpU:float phongExpV:float "
                "ior:float maxGlossyRays:int rotationRef:float phongExpURef:float phongExpVRef:float iorRef:float "
                "matchSpec:bool reflectedColor:colour attenuateReflections:bool attenuationStart:float "
                "attenuationEnd:float"},
        {"rays", "frontRange:float backRange:float frontBias:float backBias:float selectionMode:enum "
                 "envelopeMode:enum colorMode:enum normalSpace:enum faceTangents:bool useBumpMaps:bool "
                 "flipNormalChannel:enum displacementScale:float displacementOffset:float "
                 "displacementBackground:float colorBackground:colour normalBackground:colour"},
        {"dielectric", "interiorAttenuationConstant:colour interiorRefractiveIndex:float "
                       "exteriorAttenuationConstant:colour exteriorRefractiveIndex:float ignoreNormals:bool "
                       "phongCoefficient:float specularScale:float"},
        {"vertexColours", "outColor:colour outAlpha:float"},
        {"backend", "outColor:colour outAlpha:float"},
    };
    // Unlike the checks of order and count above, this looks only for the attributes listed and
    // ignores extra ones. A new attribute needs no change here; a renamed one or one of another
    // kind fails.
    for (const Case& c : cases) {
        const VFnDependencyNode fn = node(c.node);
        for (const std::string& entry : words(c.attributes)) {
            // "coneAngle:float" is split into "coneAngle" and "float". An entry without a colon
            // would be taken whole as the name and, since npos + 1 is 0, whole as the kind too, so
            // it fails instead of passing unnoticed.
            const size_t colon = entry.find(':');
            const std::string name = entry.substr(0, colon);
            const VObject a = fn.attribute(name.c_str());
            // Fatal, since the name and kind are read from this object next.
            ASSERT_FALSE(a.isNull()) << c.node << "." << name;
            // The lookup may also accept a short name, so the name is read back from the attribute
            // found. Without this, an entry that happens to equal some short name would pass.
            EXPECT_EQ(VFnAttribute(a).name().str(), name) << c.node << ": found by its long name";
            EXPECT_EQ(kindOf(a), entry.substr(colon + 1)) << c.node << "." << name;
        }
    }
}

} // namespace
