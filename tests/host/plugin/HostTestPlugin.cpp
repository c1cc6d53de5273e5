// A small plug-in for the host's tests: one node type with attributes of
// each kind and a compute, one object-set type, one command that reports
// how it parsed its flags and arguments and one that paints the render view.
#include "vexa/VAttributes.h"
#include "vexa/VGlobal.h"
#include "vexa/VPlugin.h"
#include "vexa/VRender.h"

#include <cstdio>
#include <string>
#include <vector>

extern "C" {
// Registers a node type, an object-set type and two commands that give a host's tests known
// results to check. The node computes three outputs from its inputs and leaves a count and the
// last requested plug name in file-level variables, which hostTestCmd reads back through its
// flags. The other command sends a fixed picture to the render view. Loading also defines a UI
// procedure for the host to call, and unloading takes the commands and types out again.
__attribute__((visibility("default"))) extern const char VApiVersion[];
const char VApiVersion[] = VEXA_API_VERSION;
}

namespace {

// Counts computations of output and outColor only; a request for total does not change it. It is
// shared by all nodes of the type, so a test should compare the value before and after a step.
int computeCount = 0;
std::string lastComputed; // the long partial name of the plug compute was last asked for

class TestNode : public VPxNode {
public:
    static void* creator() { return new TestNode; }
    static VStatus initialize();
    void postConstructor() override { setMPSafe(true); }
    VStatus compute(const VPlug& plug, VDataBlock& block) override;

    // Attribute handles shared by every node of this type. They are filled in by initialize(), and
    // compute() compares plugs against them.
    static VObject aInput, aFactor, aTint, aMode, aLabel, aOutput, aOutColor, aFixed, aPair, aPairA, aPairB, aTime, aList;
    static VObject aLayers, aWeight, aAmount, aTotal;

private:
    VStatus computeTotal(VDataBlock& block);
};

VObject TestNode::aInput, TestNode::aFactor, TestNode::aTint, TestNode::aMode, TestNode::aLabel, TestNode::aOutput,
    TestNode::aOutColor, TestNode::aFixed, TestNode::aPair, TestNode::aPairA, TestNode::aPairB, TestNode::aTime,
    TestNode::aList, TestNode::aLayers, TestNode::aWeight, TestNode::aAmount, TestNode::aTotal;

// Returns from the enclosing function on the first failed status, evaluating the expression once.
// The local is named s_ because CHECK(s) would otherwise initialise a new s from itself, and the
// do-while makes the macro a single statement that needs its semicolon.
#define CHECK(expr)                  \
    do {                             \
        VStatus s_ = (expr);         \
        if (!s_) return s_;          \
    } while (false)

// The setters on num, en, typed and comp take no attribute argument: they act on the one that
// object created last. Each attribute must therefore be fully set up before the next create call
// on the same object.
VStatus TestNode::initialize() {
    VFnNumericAttribute num;
    VFnEnumAttribute en;
    VFnTypedAttribute typed;
    VFnCompoundAttribute comp;
    VFnStringData text;
    VStatus s;

    aInput = num.create("input", "in", VFnNumericData::kFloat, 2.0, &s);
    CHECK(s);
    // The hard range is 0 to 10 and the soft range 1 to 5 lies inside it; the default of 2 fits
    // both.
    CHECK(num.setMin(0.0));
    CHECK(num.setMax(10.0));
    CHECK(num.setSoftMin(1.0));
    CHECK(num.setSoftMax(5.0));
    CHECK(num.setKeyable(true));
    CHECK(addAttribute(aInput));

    aFactor = num.create("factor", "fac", VFnNumericData::kInt, 3.0, &s);
    CHECK(s);
    CHECK(addAttribute(aFactor));

    aTime = num.create("clock", "clk", VFnNumericData::kDouble, 0.0, &s);
    CHECK(s);
    CHECK(addAttribute(aTime));

    aTint = num.createColor("tint", "tn", &s);
    CHECK(s);
    CHECK(num.setDefault(0.5f, 0.25f, 1.0f));
    CHECK(num.setUsedAsColor(true));
    CHECK(addAttribute(aTint));

    // The default 1 is a field value, not a position in the list. It names "on", which is added
    // two lines further down.
    aMode = en.create("mode", "md", 1, &s);
    CHECK(s);
    CHECK(en.addField("off", 0));
    CHECK(en.addField("on", 1));
    CHECK(en.addField("auto", 2));
    CHECK(addAttribute(aMode));

    aLabel = typed.create("label", "lb", VFnData::kString, text.create("hello"), &s);
    CHECK(s);
    CHECK(typed.setStorable(false));
    CHECK(addAttribute(aLabel));

    aFixed = num.create("fixed", "fx", VFnNumericData::kFloat, 1.5, &s);
    CHECK(s);
    CHECK(num.setConnectable(false));
    CHECK(addAttribute(aFixed));

    aList = num.create("values", "vals", VFnNumericData::kFloat, 0.0, &s);
    CHECK(s);
    CHECK(num.setArray(true));
    CHECK(addAttribute(aList));

    // Children added first, then the compound: each is added once.
    aPairA = num.create("pairA", "pa", VFnNumericData::kFloat, 7.0, &s);
    CHECK(s);
    CHECK(addAttribute(aPairA));
    // A null object is passed as the default, so unlike label this string has no default text of
    // its own.
    aPairB = typed.create("pairB", "pb", VFnData::kString, VObject::kNullObj, &s);
    CHECK(s);
    CHECK(addAttribute(aPairB));
    aPair = comp.create("pair", "pr", &s);
    CHECK(s);
    CHECK(comp.addChild(aPairA));
    CHECK(comp.addChild(aPairB));
    CHECK(addAttribute(aPair));

    aOutput = num.create("output", "out", VFnNumericData::kFloat, 0.0, &s);
    CHECK(s);
    // An output is only produced by compute(), so it is closed to writing from outside and, here,
    // left out of saved files.
    CHECK(num.setWritable(false));
    CHECK(num.setStorable(false));
    CHECK(addAttribute(aOutput));

    aOutColor = num.createColor("outColor", "oc", &s);
    CHECK(s);
    CHECK(num.setWritable(false));
    CHECK(addAttribute(aOutColor));

    // A compound array of (weight, amount) pairs.
    aWeight = num.create("weight", "wt", VFnNumericData::kFloat, 1.0, &s);
    CHECK(s);
    aAmount = num.create("amount", "amt", VFnNumericData::kFloat, 1.0, &s);
    CHECK(s);
    // Unlike pairA and pairB, weight and amount are never passed to addAttribute themselves; they
    // reach the node only as children of layers.
    aLayers = comp.create("layers", "lys", &s);
    CHECK(s);
    CHECK(comp.addChild(aWeight));
    CHECK(comp.addChild(aAmount));
    CHECK(comp.setArray(true));
    CHECK(addAttribute(aLayers));

    aTotal = num.create("total", "tot", VFnNumericData::kFloat, 0.0, &s);
    CHECK(s);
    CHECK(num.setWritable(false));
    CHECK(addAttribute(aTotal));

    // These pairs must match what compute() reads: total from values and layers, output from
    // input, factor and clock, outColor from tint and input. If one were left out, a change to
    // that input would not mark the output for recomputing. They come after every addAttribute
    // call because they refer to attributes already on the node.
    CHECK(attributeAffects(aList, aTotal));
    CHECK(attributeAffects(aLayers, aTotal));
    CHECK(attributeAffects(aInput, aOutput));
    CHECK(attributeAffects(aFactor, aOutput));
    CHECK(attributeAffects(aTime, aOutput));
    CHECK(attributeAffects(aTint, aOutColor));
    CHECK(attributeAffects(aInput, aOutColor));
    return VStatus::kSuccess;
}

// total = the sum of values[] + the sum of weight × amount over layers[],
// plus 100 × values[5] read again by jumping to it, when that element exists.
VStatus TestNode::computeTotal(VDataBlock& block) {
    VStatus s;
    VArrayDataHandle values = block.inputArrayValue(aList, &s);
    if (!s) return s;
    float total = 0;
    // The loop counts existing elements, not indices, so gaps in the array are skipped. The value
    // is read before next() moves on, and the result of the move past the last element is ignored.
    for (unsigned i = 0; i < values.elementCount(); ++i, (void)values.next()) total += values.inputValue().asFloat();
    // This jump goes by the element's index, whereas jumpToArrayElement in the loop below goes by
    // position among the existing elements. Element 5 may therefore be the second one stored.
    if (values.jumpToElement(5)) total += 100 * values.inputValue().asFloat();
    VArrayDataHandle layers = block.inputArrayValue(aLayers, &s);
    if (!s) return s;
    for (unsigned i = 0; i < layers.elementCount(); ++i) {
        CHECK(layers.jumpToArrayElement(i));
        VDataHandle element = layers.inputValue(&s);
        if (!s) return s;
        VDataHandle weight = element.child(aWeight, &s);
        if (!s) return s;
        total += weight.asFloat() * element.child(aAmount).asFloat();
    }
    VDataHandle out = block.outputValue(aTotal, &s);
    if (!s) return s;
    out.set(total);
    // Marking the output clean after setting it tells the host the value is up to date, so it need
    // not ask for it again until an input changes.
    out.setClean();
    return VStatus::kSuccess;
}

// output = input * factor + clock; outColor = tint * input.
VStatus TestNode::compute(const VPlug& plug, VDataBlock& block) {
    // Stored before the plug is examined, so even a request that ends in kUnknownParameter shows
    // up under -lastComputed.
    lastComputed = plug.partialName(true).str();
    if (plug == aTotal) return computeTotal(block);
    if (plug == aOutput) {
        ++computeCount;
        VStatus s;
        float in = block.inputValue(aInput, &s).asFloat();
        if (!s) return s;
        int factor = block.inputValue(aFactor).asInt();
        double clock = block.inputValue(aTime).asDouble();
        VDataHandle out = block.outputValue(aOutput, &s);
        if (!s) return s;
        // With the defaults this is 2 * 3 + 0 = 6. The clock is a double, so the addition is done
        // in double and narrowed to float only at the end.
        out.set(static_cast<float>(in * factor + clock));
        out.setClean();
        return VStatus::kSuccess;
    }
    // The host may ask for the whole colour or for one of its components. Either way all three are
    // computed together, and the count goes up by one.
    if (plug == aOutColor || plug.parent() == aOutColor) {
        ++computeCount;
        float in = block.inputValue(aInput).asFloat();
        float (&tint)[3] = block.inputValue(aTint).asFloatVector();
        // The tint is copied out before the output handle is opened, so the loop does not read
        // through a reference into the input's data while it writes.
        float t[3] = {tint[0], tint[1], tint[2]};
        VDataHandle out = block.outputValue(aOutColor);
        float (&c)[3] = out.asFloatVector();
        // Nothing is clamped: the default tint (0.5, 0.25, 1) with the default input 2 gives (1,
        // 0.5, 2).
        for (int i = 0; i < 3; ++i) c[i] = t[i] * in;
        out.setClean();
        return VStatus::kSuccess;
    }
    // Tells the host that this node has no computation for the plug.
    return VStatus::kUnknownParameter;
}

class TestSet : public VPxObjectSet {
public:
    static void* creator() { return new TestSet; }
    static VStatus initialize() { return VStatus::kSuccess; }
    // Refuses deletion whatever argument is passed, so a test can see how the host treats a set
    // that will not go.
    bool canBeDeleted(bool) override { return false; }
};

class TestCommand : public VPxCommand {
public:
    static void* creator() { return new TestCommand; }
    static VSyntax syntax();
    VStatus doIt(const VArgList& args) override;
};

// Used both at registration and by the parser in doIt(), so the two cannot disagree about the
// flags. Besides the flags it accepts up to three strings as objects.
VSyntax TestCommand::syntax() {
    VSyntax s;
    (void)s.addFlag("-s", "-scale", VSyntax::kDouble);
    (void)s.addFlag("-n", "-name", VSyntax::kString);
    (void)s.addFlag("-c", "-count", VSyntax::kLong);
    (void)s.addFlag("-v", "-verbose");
    // A second flag with a short name in use: accepted, the first wins.
    (void)s.addFlag("-v", "-value", VSyntax::kLong);
    (void)s.addFlag("-cc", "-computeCount");
    (void)s.addFlag("-lc", "-lastComputed");
    (void)s.addFlag("-f", "-fail");
    (void)s.addFlag("-t", "-tag", VSyntax::kString);
    (void)s.makeFlagMultiUse("-tag");
    // Lines the command writes to standard output itself, as a plug-in's
    // own log does.
    (void)s.addFlag("-p", "-print", VSyntax::kString);
    (void)s.makeFlagMultiUse("-print");
    (void)s.setObjectType(VSyntax::kStringObjects, 0, 3);
    s.enableQuery(false);
    s.enableEdit(false);
    return s;
}

// The order of the steps decides which flag wins. Every -print line goes out first, even when
// -fail is also given; then -fail, -computeCount and -lastComputed each end the command, in that
// order. Only without those three is the full report built.
VStatus TestCommand::doIt(const VArgList& args) {
    VStatus s;
    VArgParser parser(syntax(), args, &s);
    if (!s) {
        displayError("hostTestCmd: " + s.errorString());
        return s;
    }
    for (unsigned i = 0; i < parser.numberOfFlagUses("-print"); ++i) {
        VArgList line;
        (void)parser.getFlagArgumentList("-print", i, line);
        std::printf("%s\n", line.asString(0).asChar());
        // Standard output may be buffered when it is not a terminal; flushing each line passes it
        // on at once instead of at exit.
        std::fflush(stdout);
    }
    if (parser.isFlagSet("-fail")) {
        displayError("hostTestCmd: asked to fail");
        return VStatus::kFailure;
    }
    if (parser.isFlagSet("-computeCount")) {
        setResult(computeCount);
        return VStatus::kSuccess;
    }
    if (parser.isFlagSet("-lastComputed")) {
        setResult(VString(lastComputed));
        return VStatus::kSuccess;
    }
    std::string text;
    // The scale is in every report, so 1 stands for an absent flag. std::to_string prints six
    // decimals, giving "scale=1.000000".
    double scale = 1;
    if (parser.isFlagSet("-s")) (void)parser.getFlagArgument("-s", 0, scale);
    text += "scale=" + std::to_string(scale);
    VString name;
    // The name is added only if the flag was given and its value could be read; count below
    // follows the same rule.
    if (parser.isFlagSet("-name") && parser.getFlagArgument("-name", 0, name)) text += " name=" + name.str();
    int count = 0;
    if (parser.isFlagSet("-c") && parser.getFlagArgument("-c", 0, count)) text += " count=" + std::to_string(count);
    if (parser.isFlagSet("-verbose")) text += " verbose";
    // Repeated tags are reported in the order of their uses, so "-tag a -tag b" yields " tag=a
    // tag=b".
    for (unsigned i = 0; i < parser.numberOfFlagUses("-tag"); ++i) {
        VArgList tag;
        (void)parser.getFlagArgumentList("-tag", i, tag);
        text += " tag=" + tag.asString(0).str();
    }
    VStringArray objects;
    (void)parser.getObjects(objects);
    for (unsigned i = 0; i < objects.length(); ++i) text += " object=" + objects[i].str();
    // This is the length of the whole list passed to doIt(), not the number of objects left after
    // parsing.
    text += " args=" + std::to_string(args.length());
    setResult(VString(text));
    return VStatus::kSuccess;
}

// hostTestPaint W H: paints the lower-left quarter red and the upper-right
// quarter green into a new render-view image, reporting progress.
class PaintCommand : public VPxCommand {
public:
    static void* creator() { return new PaintCommand; }
    VStatus doIt(const VArgList& args) override;
};

VStatus PaintCommand::doIt(const VArgList& args) {
    int w = 0, h = 0;
    // The length is tested before either argument is read. Sizes below 2 are refused because half
    // of 1 is 0, and the unsigned "uw / 2 - 1" below would then wrap round to a huge bound.
    if (args.length() != 2 || !args.get(0, w) || !args.get(1, h) || w < 2 || h < 2) {
        displayError("hostTestPaint: two sizes of at least 2 expected");
        return VStatus::kInvalidParameter;
    }
    if (!VRenderView::doesRenderEditorExist()) {
        displayError("Running in batch mode");
        return VStatus::kFailure;
    }
    VRenderUtil::sendRenderProgressInfo("paint", -1111);
    unsigned uw = static_cast<unsigned>(w), uh = static_cast<unsigned>(h);
    // From here each step runs only if the one before it succeeded, so s keeps the first failure
    // for the message at the end.
    VStatus s = VRenderView::startRender(uw, uh);
    // One buffer serves both quarters, refilled in between. Halves round down: a 5 by 4 image
    // needs 2 * 2 = 4 pixels.
    std::vector<VRenderPixel> quarter(size_t(uw / 2) * (uh / 2));
    for (VRenderPixel& p : quarter) p = {255, 0, 0, 255};
    if (s) s = VRenderView::updatePixels(0, uw / 2 - 1, 0, uh / 2 - 1, quarter.data());
    for (VRenderPixel& p : quarter) p = {0, 255, 0, 255};
    // Bounds are inclusive and counted back from the far edge. With a width of 5 the red quarter
    // covers columns 0 to 1 and the green one 3 to 4, leaving column 2 unpainted; with a width of
    // 4 they meet.
    if (s) s = VRenderView::updatePixels(uw - uw / 2, uw - uw / 2 + uw / 2 - 1, uh - uh / 2, uh - uh / 2 + uh / 2 - 1,
                                         quarter.data());
    if (s) s = VRenderView::refresh(0, uw - 1, 0, uh - 1);
    if (s) s = VRenderView::endRender();
    // Sent whether or not the painting succeeded, so the progress report is closed before any
    // error is shown.
    VRenderUtil::sendRenderProgressInfo("paint", 100);
    if (!s) {
        displayError("hostTestPaint: " + s.errorString());
        return s;
    }
    displayInfo("painted");
    return VStatus::kSuccess;
}

// Both ids are used again in uninitializePlugin() and must differ from those of every other node
// type in the same host.
const VTypeId kNodeId(0x7f001);
const VTypeId kSetId(0x7f002);

} // namespace

// The host finds the entry points by their unmangled names; only C++ calls
// them, so the C++ return type is fine.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" __attribute__((visibility("default"))) VStatus initializePlugin(VObject object) {
    VStatus s;
    VFnPlugin plugin(object, "Nimbal tests", "1.0", "Any", &s);
    if (!s) return s;
    // The user interface comes and goes with the plug-in, as a start-up
    // script's procedure.
    (void)VGlobal::executeCommand("global proc hostTestUI(int $on) { print (\"hostTestUI \" + $on + \"\\n\"); }");
    // The two strings call the procedure defined just above, with 1 to bring the interface up and
    // 0 to take it down, so that definition has to come first.
    s = plugin.registerUI("hostTestUI(1)", "hostTestUI(0)", "", "");
    if (!s) return s;
    VString classification("utility/general");
    s = plugin.registerNode("hostTestNode", kNodeId, TestNode::creator, TestNode::initialize, VPxNode::kDependNode,
                            &classification);
    if (!s) {
        s.perror("registerNode failed");
        return s;
    }
    s = plugin.registerNode("hostTestSet", kSetId, TestSet::creator, TestSet::initialize, VPxNode::kObjectSet);
    if (!s) return s;
    // The syntax function is passed along with the creator. hostTestPaint below is registered
    // without one, since it reads its two arguments by position.
    s = plugin.registerCommand("hostTestCmd", TestCommand::creator, TestCommand::syntax);
    if (!s) {
        s.perror("registerCommand failed");
        return s;
    }
    s = plugin.registerCommand("hostTestPaint", PaintCommand::creator);
    if (!s) return s;
    VGlobal::displayInfo(VString("hostTestPlugin loaded from ") + plugin.loadPath() + VString(" as ") + plugin.name());
    return VStatus::kSuccess;
}

// Removes the commands first, then the set type and the node type. The first failure is returned
// at once, and whatever comes after it stays registered.
extern "C" __attribute__((visibility("default"))) VStatus uninitializePlugin(VObject object) {
    VFnPlugin plugin(object);
    VStatus s = plugin.deregisterCommand("hostTestCmd");
    if (!s) return s;
    s = plugin.deregisterCommand("hostTestPaint");
    if (!s) return s;
    s = plugin.deregisterNode(kSetId);
    if (!s) return s;
    return plugin.deregisterNode(kNodeId);
}
