// The test plug-in loaded in-process: its node type's attributes as
// recorded, compute through dirty propagation, its command's parsing, and
// failure injection into its registrations.
#include "HostTestSupport.h"

#include "vexa/VAttributes.h"
#include "vexa/VPlugin.h"
#include "vexa/VSelection.h"

namespace {

using hosttest::HostTest;
using hosttest::PluginTest;

// A name that is not found leaves the object as constructed, and the function set is built on it
// all the same; the failure then shows at the caller's next expectation rather than here.
VFnDependencyNode node(const char* name) {
    VSelectionList list;
    VObject object;
    if (list.add(name)) (void)list.getDependNode(0, object);
    return VFnDependencyNode(object);
}

TEST_F(PluginTest, NodeTypeAttributesReadBackAsRecorded) {
    vel("createNode hostTestNode -n tn");
    VFnDependencyNode fn = node("tn");
    EXPECT_EQ(fn.typeName().str(), "hostTestNode");
    EXPECT_EQ(fn.typeId().id(), 0x7f001u);
    ASSERT_NE(fn.userNode(), nullptr);
    EXPECT_TRUE(fn.userNode()->isMPSafe());
    EXPECT_TRUE(fn.object().hasFn(VFn::kPluginDependNode));

    VFnNumericAttribute input(fn.attribute("input"));
    EXPECT_EQ(input.shortName().str(), "in");
    EXPECT_EQ(input.unitType(), VFnNumericData::kFloat);
    // One variable serves the five getters. Neighbouring expectations differ (2, 0, 10, 1, 5), so
    // a getter that reported success without writing its result would be caught.
    double v = 0;
    ASSERT_TRUE(input.getDefault(v));
    EXPECT_EQ(v, 2.0);
    ASSERT_TRUE(input.getMin(v));
    EXPECT_EQ(v, 0.0);
    ASSERT_TRUE(input.getMax(v));
    EXPECT_EQ(v, 10.0);
    ASSERT_TRUE(input.getSoftMin(v));
    EXPECT_EQ(v, 1.0);
    ASSERT_TRUE(input.getSoftMax(v));
    EXPECT_EQ(v, 5.0);
    EXPECT_TRUE(input.isKeyable());
    EXPECT_TRUE(input.isWritable());
    EXPECT_FALSE(VFnNumericAttribute(fn.attribute("factor")).hasMin());
    EXPECT_EQ(VFnNumericAttribute(fn.attribute("factor")).unitType(), VFnNumericData::kInt);

    VFnCompoundAttribute tint(fn.attribute("tint"));
    ASSERT_EQ(tint.numChildren(), 3u);
    EXPECT_EQ(VFnAttribute(tint.child(2)).name().str(), "tintB");
    EXPECT_TRUE(tint.isUsedAsColor());
    double r, g, b;
    ASSERT_TRUE(VFnNumericAttribute(tint.object()).getDefault(r, g, b));
    EXPECT_EQ(g, 0.25);
    EXPECT_FLOAT_EQ(fn.findPlug("tintB").asFloat(), 1.0f);

    VFnEnumAttribute mode(fn.attribute("mode"));
    EXPECT_EQ(mode.numFields(), 3u);
    EXPECT_EQ(mode.fieldName(2).str(), "auto");
    VString label;
    short value = -1;
    ASSERT_TRUE(mode.field(1, label, value));
    EXPECT_EQ(label.str(), "on");
    EXPECT_EQ(value, 1);
    // Three fields have the indices 0 to 2, so 3 is the first one past the end.
    EXPECT_FALSE(mode.field(3, label, value));
    EXPECT_EQ(fn.findPlug("mode").asInt(), 1);

    VFnTypedAttribute text(fn.attribute("label"));
    EXPECT_EQ(text.attrType(), VFnData::kString);
    EXPECT_FALSE(text.isStorable());
    EXPECT_EQ(fn.findPlug("label").asString().str(), "hello");

    EXPECT_FALSE(VFnAttribute(fn.attribute("fixed")).isConnectable());
    EXPECT_FALSE(VFnAttribute(fn.attribute("output")).isWritable());
    EXPECT_TRUE(VFnAttribute(fn.attribute("values")).isArray());

    // Children added before their compound appear once, the compound after them.
    std::vector<std::string> names;
    for (unsigned i = 0; i < fn.attributeCount(); ++i) names.push_back(VFnAttribute(fn.attribute(i)).name().str());
    auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_EQ(std::count(names.begin(), names.end(), "pairA"), 1);
    EXPECT_LT(at("pairA"), at("pair"));
    EXPECT_LT(at("input"), at("output"));
    EXPECT_FALSE(VFnAttribute(fn.attribute("pairB")).parent().isNull());
    EXPECT_EQ(fn.findPlug("pair").numChildren(), 2u);
    // Every node carries the base node attributes too.
    EXPECT_TRUE(fn.hasAttribute("message"));
}

TEST_F(PluginTest, HardLimitsWritableAndConnectableAreEnforced) {
    vel("createNode hostTestNode -n tn; createNode hostTestNode -n other");
    VFnDependencyNode fn = node("tn");
    VPlug input = fn.findPlug("input");
    // A value beyond a hard limit is clamped, not refused: the call succeeds, 20 becomes the
    // maximum 10 and -5 the minimum 0. The soft limits 1 and 5 play no part.
    ASSERT_TRUE(input.setValue(20.0));
    EXPECT_FLOAT_EQ(input.asFloat(), 10.0f);
    ASSERT_TRUE(input.setValue(-5.0));
    EXPECT_FLOAT_EQ(input.asFloat(), 0.0f);
    EXPECT_FALSE(fn.findPlug("output").setValue(1.0));
    EXPECT_NE(velError("setAttr tn.output 3").find("not writable"), std::string::npos);
    // A connection fails for different reasons in turn: a destination marked not connectable, a
    // destination that is an output, and a whole array used as source without an element index.
    EXPECT_NE(velError("connectAttr other.output tn.fixed").find("cannot be connected"), std::string::npos);
    EXPECT_NE(velError("connectAttr tn.input other.output").find("not writable"), std::string::npos);
    EXPECT_NE(velError("connectAttr tn.values other.input").find("array"), std::string::npos);
    vel("setAttr tn.mode auto");
    EXPECT_EQ(fn.findPlug("mode").asInt(), 2);
    EXPECT_FALSE(fn.findPlug("label").setValue(3.0));
}

TEST_F(PluginTest, ComputeRunsWhenAnAffectedOutputIsRead) {
    vel("createNode hostTestNode -n tn; createNode hostTestNode -n down;"
        "connectAttr tn.output down.input");
    auto computes = [&] { return std::stoi(vel("hostTestCmd -cc")); };
    int start = computes();
    EXPECT_EQ(vel("getAttr tn.output"), "6");
    EXPECT_EQ(computes(), start + 1);
    EXPECT_EQ(vel("getAttr tn.output"), "6");
    EXPECT_EQ(computes(), start + 1) << "a clean output is not computed again";
    vel("setAttr tn.input 4");
    // The change travels through the connection into the next node.
    EXPECT_EQ(vel("getAttr down.output"), "36") << "connected values are not clamped";
    // Reading down.output pulled on tn first: 4 gives 12 there and 12 gives 36 in down, two more
    // computes. Clamping 12 to the input's maximum of 10 would have given 30.
    EXPECT_EQ(computes(), start + 3);
    // Inputs that do not affect the output leave it clean.
    vel("setAttr tn.label \"x\" -type \"string\"");
    EXPECT_EQ(vel("getAttr tn.output"), "12");
    EXPECT_EQ(computes(), start + 3);

    VFnDependencyNode fn = node("tn");
    VPlug outColor = fn.findPlug("outColor");
    // A component is the tint component times the input: 0.25 x 4 = 1 for green and 1 x 4 = 4 for
    // blue.
    EXPECT_FLOAT_EQ(outColor.child(1).asFloat(), 1.0f);
    EXPECT_FLOAT_EQ(outColor.child(2).asFloat(), 4.0f);

    // Time reaches the node through time1.
    vel("connectAttr time1.outTime tn.clock; currentTime 10");
    // The clock adds to the product: 3 x 4 + 10 = 22. Asking for time 3 gives 12 + 3 = 15 without
    // moving the current time, which the last line confirms.
    EXPECT_EQ(vel("getAttr tn.output"), "22");
    EXPECT_EQ(vel("getAttr -time 3 tn.output"), "15");
    EXPECT_EQ(vel("currentTime -q"), "10");
}

// Reading one component of a dirty colour output hands compute that
// component's plug; the block tells which values are clean.
TEST_F(PluginTest, ComputeGetsTheChildPlugThatWasRead) {
    vel("createNode hostTestNode -n tn; setAttr tn.input 2");
    VFnDependencyNode fn = node("tn");
    // One block is kept through the test; it answers from the node's present state, so its answer
    // changes from dirty to clean and back as the commands run.
    VDataBlock block(fn.userNode()->hostNode());
    EXPECT_FALSE(block.isClean(fn.attribute("outColor"))) << "an affected output starts dirty";
    EXPECT_EQ(vel("getAttr tn.outColorG"), "0.5");
    EXPECT_EQ(vel("hostTestCmd -lc"), "outColorG");
    // Computing for the green child alone cleans the whole colour, so outColorB is clean although
    // nothing has read it.
    EXPECT_TRUE(block.isClean(fn.attribute("outColor")));
    EXPECT_TRUE(block.isClean(fn.findPlug("outColorB")));
    // A new tint dirties the colour again; 1 x 2 = 2 in each component. This time the parent is
    // read, so the parent plug is what compute gets.
    vel("setAttr tn.tint 1 1 1");
    EXPECT_FALSE(block.isClean(fn.attribute("outColor")));
    EXPECT_EQ(vel("getAttr tn.outColor"), "2 2 2");
    EXPECT_EQ(vel("hostTestCmd -lc"), "outColor");
    vel("createNode hostTestNode -n other");
    EXPECT_FALSE(block.isClean(node("other").findPlug("outColor"))) << "not this block's node";
}

TEST_F(PluginTest, CommandParsesFlagsAndArguments) {
    struct Case {
        const char* text;
        const char* result;
    };
    // args counts the words after the command, flags and their values included: -s 2.5 -n foo a b
    // makes 6. The quoted a b is one word and the braced array two. -1 after -scale is read as a
    // number, not as a flag, and -v picks verbose, which is declared before value with the same
    // short name.
    const Case cases[] = {
        {"hostTestCmd", "scale=1.000000 args=0"},
        {"hostTestCmd -s 2.5 -n foo a b", "scale=2.500000 name=foo object=a object=b args=6"},
        {"hostTestCmd -scale -1 -verbose", "scale=-1.000000 verbose args=3"},
        {"hostTestCmd -v -t x -tag y", "scale=1.000000 verbose tag=x tag=y args=5"},
        {"hostTestCmd -c 42 \"a b\"", "scale=1.000000 count=42 object=a b args=3"},
        {"hostTestCmd {\"p\", \"q\"}", "scale=1.000000 object=p object=q args=2"},
    };
    for (const Case& c : cases) EXPECT_EQ(vel(c.text), c.result) << c.text;
    // The integer is one more than a 32-bit signed value holds (2147483647). -fail is a declared
    // flag, so that error comes from the command and not from the syntax check. The loop asks just
    // for the command's name in the message, as the reasons differ.
    const char* failures[] = {"hostTestCmd -s abc", "hostTestCmd -bogus", "hostTestCmd a b c d",
                              "hostTestCmd -c 2147483648", "hostTestCmd -n", "hostTestCmd -v -v", "hostTestCmd -fail"};
    for (const char* text : failures) {
        std::string error = velError(text);
        EXPECT_NE(error.find("hostTestCmd"), std::string::npos) << text << ": " << error;
    }
    EXPECT_EQ(vel("hostTestCmd(\"-s\", 3)"), "scale=3.000000 args=2");
}

// The host reads the arguments against the command's syntax before it makes
// the command, as the application does: a value of the wrong type, another
// flag where a value belongs, or a flag the syntax does not declare (-q and
// -e too, where query and edit mode are off) is refused with the flag's name.
TEST_F(PluginTest, ArgumentsThatDoNotFitTheSyntaxAreRefusedNamingTheFlag) {
    // The whole message is compared, and it repeats the flag as typed: -count, not the short name
    // -c. A shortened long name such as -scal is not completed to -scale.
    const std::pair<const char*, const char*> cases[] = {
        {"hostTestCmd -s abc", "hostTestCmd: Invalid argument for flag -s: 'abc' is not a number"},
        {"hostTestCmd -count 1.5", "hostTestCmd: Invalid argument for flag -count: '1.5' is not an integer"},
        {"hostTestCmd -c -v", "hostTestCmd: Flag -c is missing an argument"},
        {"hostTestCmd -v -n", "hostTestCmd: Flag -n is missing an argument"},
        {"hostTestCmd -s 2 -scal 3 obj", "hostTestCmd: Invalid flag: -scal"},
        {"hostTestCmd obj -bogus", "hostTestCmd: Invalid flag: -bogus"},
        {"hostTestCmd -q", "hostTestCmd: Invalid flag: -q"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(velError(text), message) << text;
    // A string value may look like a flag.
    EXPECT_EQ(vel("hostTestCmd -n -v"), "scale=1.000000 name=-v args=2");
}

TEST_F(PluginTest, PluginObjectSetsAreSets) {
    vel("createNode hostTestSet -n ts; createNode transform -n t; sets -add ts t");
    // The set behaviour comes from registering the type with the kind kObjectSet; the sets command
    // and VFnSet then accept the node.
    EXPECT_TRUE(node("ts").object().hasFn(VFn::kSet));
    EXPECT_EQ(vel("sets -q ts"), "t");
    VSelectionList members;
    ASSERT_TRUE(VFnSet(node("ts").object()).getMembers(members, false));
    EXPECT_EQ(members.length(), 1u);
}

TEST_F(HostTest, UnloadRemovesTheTypesCommandsAndNodes) {
    vexahost::LoadedPlugin plugin;
    std::string error;
    ASSERT_TRUE(plugin.load(HOST_TEST_PLUGIN, error)) << error;
    bool announced = false;
    for (const auto& m : vexahost::Session::messages())
        announced = announced || m.text.find("loaded from") != std::string::npos;
    EXPECT_TRUE(announced);
    // A node of the plug-in's type is alive during the unload, and the host has to remove it then,
    // because its methods live in the library being closed.
    vel("createNode hostTestNode -n tn");
    ASSERT_TRUE(plugin.unload(error)) << error;
    EXPECT_EQ(vel("objExists tn"), "0");
    EXPECT_NE(velError("createNode hostTestNode").find("Unknown object type"), std::string::npos);
    EXPECT_NE(velError("hostTestCmd").find("Cannot find procedure"), std::string::npos);
    // Loading again works: nothing of the first load is left behind.
    ASSERT_TRUE(plugin.load(HOST_TEST_PLUGIN, error)) << error;
    vel("createNode hostTestNode -n again");
    ASSERT_TRUE(plugin.unload(error)) << error;
}

// The Nth registration call fails: initializePlugin reports that status and
// the host unloads the library with nothing of it left registered.
TEST_F(HostTest, FailureInjectionMakesInitializeReportItsStatus) {
    struct Case {
        const char* call;
        int n;
    };
    // The number counts calls of that name within the load. registerNode 2 fails on hostTestSet
    // when hostTestNode is already registered, and registerCommand 1 fails after both node types,
    // so a passing case needs the host to take back what succeeded earlier.
    const Case cases[] = {{"registerNode", 1}, {"registerNode", 2}, {"registerCommand", 1},
                          {"addAttribute", 1}, {"addAttribute", 9}, {"attributeAffects", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.n));
        vexahost::Session::clearFailures();
        vexahost::Session::failNthCall(c.call, c.n);
        vexahost::LoadedPlugin plugin;
        std::string error;
        VStatus s = plugin.load(HOST_TEST_PLUGIN, error);
        EXPECT_FALSE(s);
        EXPECT_EQ(s.statusCode(), VStatus::kFailure);
        EXPECT_NE(error.find("initializePlugin"), std::string::npos) << error;
        EXPECT_NE(error.find("injected"), std::string::npos) << error;
        EXPECT_FALSE(plugin.loaded());
        EXPECT_FALSE(vexahost::Session::run("createNode hostTestNode"));
        EXPECT_FALSE(vexahost::Session::run("hostTestCmd"));
    }
    vexahost::Session::clearFailures();
    vexahost::Session::failNthCall("deregisterCommand", 1);
    vexahost::LoadedPlugin plugin;
    std::string error;
    ASSERT_TRUE(plugin.load(HOST_TEST_PLUGIN, error)) << error;
    // A failed uninitializePlugin does not keep the plug-in alive: the error is reported, but the
    // library is unloaded anyway, and the command is gone even though its own deregistration was
    // refused.
    EXPECT_FALSE(plugin.unload(error));
    EXPECT_NE(error.find("uninitializePlugin"), std::string::npos);
    EXPECT_FALSE(plugin.loaded());
    EXPECT_FALSE(vexahost::Session::run("hostTestCmd"));
}

TEST_F(HostTest, LoadRefusesLibrariesThatAreNoPlugins) {
    vexahost::LoadedPlugin plugin;
    std::string error;
    // A missing file fails as one that cannot be loaded, whereas a genuine shared library gets
    // further and fails for the entry points it lacks.
    EXPECT_FALSE(plugin.load("/nonexistent/libnothing.so", error));
    EXPECT_NE(error.find("cannot load"), std::string::npos);
    // The host library itself has no entry points.
    EXPECT_FALSE(plugin.load(VEXA_SDK_LIBRARY, error));
    EXPECT_NE(error.find("lacks"), std::string::npos) << error;
}

TEST_F(HostTest, RegistrationOutsideALoadIsRefused) {
    VFnPlugin none(VObject::kNullObj);
    EXPECT_FALSE(none.registerCommand("x", nullptr));
    VFnNumericAttribute num;
    EXPECT_FALSE(VPxNode::addAttribute(num.create("loose", "l", VFnNumericData::kFloat)));
}

} // namespace

namespace {

using hosttest::PluginTest;

TEST_F(PluginTest, ArrayHandlesWalkElementsInCompute) {
    // The indices have gaps, and the elements are walked as they exist: 1 + 2 from values, 0.5 x 4
    // from layers[1], and the remaining 2 from layers[4], whose weight is 2 and whose amount was
    // not set.
    vel("createNode hostTestNode -n sum; setAttr sum.values[0] 1; setAttr sum.values[3] 2;"
        "setAttr sum.layers[1].weight 0.5; setAttr sum.layers[1].amount 4; setAttr sum.layers[4].weight 2");
    EXPECT_EQ(vel("getAttr sum.total"), "7");
    // A connected element is evaluated as it is read; the jump finds element 5.
    vel("createNode hostTestNode -n feed; setAttr feed.input 1; connectAttr feed.output sum.values[5]");
    // feed.output is 3 x 1 = 3, and element 5 counts once in the walk and a hundred times through
    // the jump: 7 + 3 + 300 = 310. With input 2 it is 7 + 6 + 600 = 613.
    EXPECT_EQ(vel("getAttr sum.total"), "310");
    vel("setAttr feed.input 2");
    EXPECT_EQ(vel("getAttr sum.total"), "613");
}

} // namespace
