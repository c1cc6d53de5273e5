/*
 * Checks how a block takes in named input channels and output nodes, then links, prepares, reads
 * and destroys them. The tests build small blocks on the stack, hand nodes and channels over by
 * unique_ptr, and keep raw pointers to count the calls that reach them. Blocks that refer to one
 * another are listed by name in a creator, and where a reference is meant to resolve,
 * createReferences runs before link or prepare. Failures are mostly checked by the return value
 * together with the exact log text, so a changed message or level breaks a test.
 */
#include "shading/ShaderBlock.h"

#include "core/Log.h"
#include "raytrace/ShaderContext.h"
#include "shading/ImplicitNode.h"
#include "shading/ReferenceCreator.h"
#include "shading/ShaderChannel.h"
#include "shading/StructuralNodes.h"
#include "ShaderGraphTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using kx::Color;
using kx::ShaderBlock;
using kx::ShaderContext;
using kx::ShaderNode;
using kx::ShaderType;
using shadertest::captureLog;
using shadertest::errorLine;
using shadertest::sameColor;
using shadertest::sample;
using shadertest::MapCreator;
using shadertest::TestBlock;
using shadertest::TestFloatNode;
using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;

using shadertest::debugLine;
using shadertest::warningLine;

// Shows DEBUG lines on the shading channel while it lives.
class DebugMessagesShown {
public:
    DebugMessagesShown() { kx::MessageLog::instance().setChannelTypeEnabled(kx::kChannelShading, kx::DEBUG, true); }
    // Switches DEBUG off instead of going back to an earlier state, so if two of these overlap,
    // the first to end hides the lines for both.
    ~DebugMessagesShown() {
        kx::MessageLog::instance().setChannelTypeEnabled(kx::kChannelShading, kx::DEBUG, false);
    }
};


// Appends its name to `log` when initialised and when destroyed.
class RecordingNode : public kx::VoidNode {
public:
    RecordingNode(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
    ~RecordingNode() override { log.push_back("~" + name); }
    // The entry marks the moment a link reaches this node, which is how the tests read the order
    // of initialisation. Returning true lets the link go on.
    [[nodiscard]] bool init(ShaderBlock&) override {
        log.push_back(name);
        return true;
    }

    std::string name;
    // Held by reference, so the vector must outlive the node. The tests declare it before the
    // block, because destroying the block still appends the "~" entries.
    std::vector<std::string>& log;
};

// Gives the block a float output and returns a raw pointer for setting results and reading call
// counts. The block owns the node, so the pointer is good until the block dies or another node
// replaces this one under the same name.
TestFloatNode* addFloatOutput(ShaderBlock& block, const std::string& name, float value = 0) {
    auto node = std::make_unique<TestFloatNode>(value);
    // Must be read before the move below, which leaves the unique_ptr empty.
    TestFloatNode* raw = node.get();
    block.addNode(name, std::move(node));
    return raw;
}

// Adds a float input that reads an output of another block. The channel's constructor takes the
// output name before the block name, the reverse of the parameter order here; both are strings, so
// a swap would still compile.
void addReference(ShaderBlock& block, const std::string& input, const std::string& target,
                  const std::string& output = "out") {
    EXPECT_TRUE(block.addChannel(
        std::make_unique<kx::ReferenceChannel>(input, ShaderType(kx::ShaderTypeFloat), output, target)));
}

TEST(ShaderBlock, AddNodeReplacesAnEarlierOutputWithOneDebugMessage) {
    // Declared before the block, whose destruction appends "~second" after the checks have run.
    std::vector<std::string> log;
    TestBlock block("blk");
    block.addNode("out", std::make_unique<RecordingNode>("first", log));
    const DebugMessagesShown shown;
    const std::string messages =
        captureLog([&] { EXPECT_TRUE(block.addNode("out", std::make_unique<RecordingNode>("second", log))); });
    EXPECT_EQ(messages, debugLine("Attribute out already present in blk, adding anyway"));
    // Replacing destroys the earlier node at once. The new node has no entry because adding does
    // not initialise it; that waits for a link.
    EXPECT_EQ(log, std::vector<std::string>{"~first"});
    EXPECT_EQ(static_cast<RecordingNode*>(block.getOutputNode("out"))->name, "second");
    EXPECT_TRUE(block.hasOutput("out"));
    EXPECT_FALSE(block.hasOutput("in"));
    EXPECT_EQ(block.getOutputNode("in"), nullptr);
}

TEST(ShaderBlock, AddChannelRefusesATakenNameAndLeavesTheChannelWithTheCaller) {
    TestBlock block("blk");
    ASSERT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("x", 1.0f)));
    // Declared with the base type so that the move passes this very pointer. A unique_ptr to
    // ConstantChannel would first be converted to a temporary, which would take the channel away
    // even when the block refuses it.
    std::unique_ptr<kx::ShaderChannel> second = std::make_unique<kx::ConstantChannel>("x", 2.0f);
    EXPECT_FALSE(block.addChannel(std::move(second)));
    // Being refused must not consume the argument: the pointer is emptied just when the channel is
    // accepted. The block still answers 1, the value of the first "x".
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(block.getInputNode("x")->calcFloat(sample()), 1.0f);
    EXPECT_TRUE(block.hasInput("x"));
    EXPECT_EQ(block.getChannel("y"), nullptr);
    EXPECT_EQ(block.getInputNode("y"), nullptr);
}

// Names match by exact case, so "uvcoord" is refused, and "color" is no implicit value at all. The
// second "uvCoord" fails because the first has taken the name. Registration comes first, as the
// names are looked up in what it registers.
TEST(ShaderBlock, AddImplicitInputTakesOnlyFreeImplicitNames) {
    kx::registerImplicitValues();
    TestBlock block("blk");
    EXPECT_FALSE(block.addImplicitInput("uvcoord"));
    EXPECT_FALSE(block.addImplicitInput("color"));
    ASSERT_TRUE(block.addImplicitInput("uvCoord"));
    EXPECT_FALSE(block.addImplicitInput("uvCoord"));
    const auto* node = dynamic_cast<const kx::ImplicitNode*>(block.getInputNode("uvCoord"));
    ASSERT_NE(node, nullptr);
    // Pins the position of uvCoord among the registered values, so reordering them breaks this
    // check.
    EXPECT_EQ(node->getIndex(), 4u);
    EXPECT_EQ(node->getType().toString(), "Vec2");
}

// A colour input "color" of (0.2, 0.4, 0.6, 1) with floats beside it that
// the host connects to single components.
class ChildOverrides : public testing::Test {
protected:
    // ASSERT macros contain a return and cannot be used in a constructor, so the setup uses EXPECT
    // and the test body still runs after a failure here.
    ChildOverrides() {
        // The last argument is the gamma. With 1 the exponent is 1 and the components are stored
        // as given.
        EXPECT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("color", Color(0.2f, 0.4f, 0.6f, 1), 1.0f)));
        EXPECT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("g", 0.9f)));
        EXPECT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("r", 0.3f)));
        EXPECT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("f", 0.5f)));
    }

    TestBlock block{"blk"};
};

// The override takes over the name "color", and the old channel moves to the name with component +
// 1 times "PARENT", here two. Evaluation takes green from "g" and the rest from the moved channel,
// so (0.2, 0.4, 0.6) becomes (0.2, 0.9, 0.6).
TEST_F(ChildOverrides, OverridingComponentOneRenamesTheParentAndEvaluatesTheMix) {
    kx::ShaderChannel* override = block.addChildOverride("g", "color", 1);
    ASSERT_NE(override, nullptr);
    EXPECT_EQ(block.getChannel("color"), override);
    EXPECT_EQ(override->getName(), "color");
    ASSERT_NE(block.getChannel("colorPARENTPARENT"), nullptr);
    EXPECT_EQ(block.getChannel("colorPARENTPARENT")->getName(), "colorPARENTPARENT");
    ASSERT_TRUE(block.link());
    EXPECT_TRUE(sameColor(block.getInputNode("color")->calcColor(sample()), Color(0.2f, 0.9f, 0.6f, 1)));
    EXPECT_EQ(block.getInputNode("color")->calcVec3(sample()), V3(0.2f, 0.9f, 0.6f));
}

// The first override, for component 1, moves the constant to "colorPARENTPARENT". The second, for
// component 0, moves the first override to "colorPARENT" and becomes "color". Reading goes inwards
// through both: red 0.3 from the outer one, green 0.9 from the inner one, blue 0.6 from the
// constant.
TEST_F(ChildOverrides, ASecondComponentNestsOverTheFirstOverride) {
    ASSERT_NE(block.addChildOverride("g", "color", 1), nullptr);
    ASSERT_NE(block.addChildOverride("r", "color", 0), nullptr);
    EXPECT_NE(block.getChannel("colorPARENT"), nullptr);
    EXPECT_NE(block.getChannel("colorPARENTPARENT"), nullptr);
    ASSERT_TRUE(block.link());
    EXPECT_TRUE(sameColor(block.getInputNode("color")->calcColor(sample()), Color(0.3f, 0.9f, 0.6f, 1)));
    // The same component twice: the moved channel takes a free name, none is lost.
    ASSERT_NE(block.addChildOverride("r", "color", 0), nullptr);
    // One and two suffixes are in use by now, so the moved channel ends up with three. The colour
    // stays the same because red is replaced by 0.3 twice.
    EXPECT_NE(block.getChannel("colorPARENTPARENTPARENT"), nullptr);
    ASSERT_TRUE(block.link());
    EXPECT_TRUE(sameColor(block.getInputNode("color")->calcColor(sample()), Color(0.3f, 0.9f, 0.6f, 1)));
}

TEST_F(ChildOverrides, MissingOrUnsupportedParentsAreReported) {
    const DebugMessagesShown shown;
    // Starts as a real channel so that the null checked below has to come from the call.
    kx::ShaderChannel* result = block.getChannel("f");
    std::string log = captureLog([&] { result = block.addChildOverride("g", "nothing", 0); });
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(log, errorLine("Error adding child reference for g, parent not found"));
    log = captureLog([&] { result = block.addChildOverride("g", "f", 2); });
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(log, debugLine("Unsupported type when creating override node g"));
    // The rename comes before the type is refused. The float is no longer found as "f", but under
    // three suffixes for component 2, and it still reads 0.5.
    EXPECT_FALSE(block.hasInput("f"));
    ASSERT_NE(block.getInputNode("fPARENTPARENTPARENT"), nullptr);
    EXPECT_EQ(block.getInputNode("fPARENTPARENTPARENT")->calcFloat(sample()), 0.5f);
}

// Adding an override does not check that its component input exists. The missing name comes to
// light when the link initialises the channel, and the message names the overriding channel
// "color", not "missing".
TEST_F(ChildOverrides, AnOverrideWhoseComponentInputIsMissingStopsTheLink) {
    ASSERT_NE(block.addChildOverride("missing", "color", 1), nullptr);
    bool linked = true;
    const std::string log = captureLog([&] { linked = block.link(); });
    EXPECT_FALSE(linked);
    EXPECT_EQ(log, errorLine("Error initializing channel color in block blk"));
}

// The new output reads component 2 of the colour, so (0.1, 0.2, 0.7) gives 0.7. Unlike addNode,
// which replaces, a child reference under a taken name is refused, even for another component. A
// float has no components to pick from, and the refused name must not be left behind as an output.
TEST(ShaderBlock, ChildReferencesPublishOneComponentOfACompoundOutput) {
    TestBlock block("blk");
    block.addNode("outColor", std::make_unique<shadertest::TestColorNode>(Color(0.1f, 0.2f, 0.7f, 1)));
    ASSERT_TRUE(block.addChildReference("outColorB", "outColor", 2, ShaderType(kx::ShaderTypeColor)));
    ASSERT_TRUE(block.link());
    EXPECT_FLOAT_EQ(block.getOutputNode("outColorB")->calcFloat(sample()), 0.7f);

    const DebugMessagesShown shown;
    bool added = true;
    std::string log = captureLog([&] {
        added = block.addChildReference("outColorB", "outColor", 1, ShaderType(kx::ShaderTypeColor));
    });
    EXPECT_FALSE(added);
    EXPECT_EQ(log, errorLine("Redeclaration of node: outColorB"));
    log = captureLog([&] { added = block.addChildReference("outX", "outColor", 0, ShaderType(kx::ShaderTypeFloat)); });
    EXPECT_FALSE(added);
    EXPECT_EQ(log, debugLine("Unsupported type when creating childnode outX"));
    EXPECT_FALSE(block.hasOutput("outX"));
}

// A links its input x first, which leads to B. B's input y leads back to A, which is already being
// linked, so the walk stops there. B.out is then initialised, followed by A.out, and neither runs
// twice.
TEST(ShaderBlockLink, AReferenceCycleLinksEachBlockOnceAndOutputsAfterTheirReferences) {
    std::vector<std::string> order;
    TestBlock a("A"), b("B");
    addReference(a, "x", "B");
    addReference(b, "y", "A");
    a.addNode("out", std::make_unique<RecordingNode>("A.out", order));
    b.addNode("out", std::make_unique<RecordingNode>("B.out", order));
    MapCreator creator;
    creator.blocks = {{"A", &a}, {"B", &b}};
    ASSERT_TRUE(a.createReferences(creator));
    ASSERT_TRUE(b.createReferences(creator));
    ASSERT_TRUE(a.link());
    EXPECT_EQ(order, (std::vector<std::string>{"B.out", "A.out"}));
    // After the link, the input of A hands out the very node that B publishes, not a copy.
    EXPECT_EQ(a.getInputNode("x"), b.getOutputNode("out"));
    // Linking again from another root resolves afresh.
    ASSERT_TRUE(b.link());
    // Starting from B turns the order round: A.out comes before B.out. The first two entries are
    // from the earlier link, as the vector is not cleared.
    EXPECT_EQ(order, (std::vector<std::string>{"B.out", "A.out", "A.out", "B.out"}));
}

TEST(ShaderBlockLink, FailuresStopTheLinkWithTheirMessages) {
    MapCreator creator;
    TestBlock root("R");
    addReference(root, "ref", "missing");
    bool ok = true;
    std::string log = captureLog([&] { ok = root.createReferences(creator); });
    EXPECT_FALSE(ok);
    // Failing to find the block is silent at this stage. The messages come from the link, first
    // the lookup warning, then the error of the block that needed it.
    EXPECT_EQ(log, "");
    log = captureLog([&] { ok = root.link(); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(log, warningLine("Block lookup failed: missing") +
                       errorLine("Error linking references for channel ref in block R"));

    TestBlock node("N");
    TestFloatNode* a = addFloatOutput(node, "a");
    TestFloatNode* b = addFloatOutput(node, "b");
    TestFloatNode* c = addFloatOutput(node, "c");
    // Outputs are initialised in the order a, b, c. A failure at b ends the loop, so a has been
    // called once and c not at all.
    b->initResult = false;
    log = captureLog([&] { ok = node.link(); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(log, errorLine("Error linking node b in block N"));
    EXPECT_EQ(a->initCalls, 1);
    EXPECT_EQ(c->initCalls, 0);
}

// A block counts as visited just when its channels have initialised. Otherwise a later root
// sharing the same set would take the broken block for linked and skip it.
TEST(ShaderBlockLink, AChannelThatFailsInitKeepsItsBlockOutOfTheVisitedSet) {
    TestBlock shared("S");
    shadertest::NodeChannel* bad = shadertest::addInput(shared, "bad", std::make_unique<TestFloatNode>(1));
    TestFloatNode* out = addFloatOutput(shared, "out");
    bad->initResult = false;
    TestBlock first("R1"), second("R2");
    addReference(first, "s", "S");
    addReference(second, "s", "S");
    MapCreator creator;
    creator.blocks = {{"S", &shared}};
    ASSERT_TRUE(first.createReferences(creator));
    ASSERT_TRUE(second.createReferences(creator));

    // The caller owns the set here, so it spans two roots. With link(), a second call starts
    // afresh.
    kx::VisitedBlocks visited;
    bool ok = true;
    const std::string log = captureLog([&] { ok = ShaderBlock::linkVisited(first, visited); });
    EXPECT_FALSE(ok);
    // Messages run from the inside out: the failing channel in S, then the reference in R1 that
    // led there.
    EXPECT_EQ(log, errorLine("Error initializing channel bad in block S") +
                       errorLine("Error linking references for channel s in block R1"));
    EXPECT_EQ(visited.count(&shared), 0u);
    // Outputs are initialised after the channels, so the failed channel keeps this one from being
    // reached.
    EXPECT_EQ(out->initCalls, 0);
    // The next root of the same pass tries the block again.
    bad->initResult = true;
    ASSERT_TRUE(ShaderBlock::linkVisited(second, visited));
    // One failed call from the first root and one good call from the second. The output is reached
    // in the second pass alone.
    EXPECT_EQ(bad->initCalls, 2);
    EXPECT_EQ(out->initCalls, 1);
}

// Unlike link, prepare goes on after a failed output and returns the combined result. Here a1
// fails, yet a2 and the output of B are prepared too, and the cycle between A and B does not
// prepare a node twice. The failure itself writes no message.
TEST(ShaderBlockPrepare, EveryOutputIsPreparedAndAnyFailureIsReported) {
    kx::ShaderLinkContext& linkContext = graphtest::linkContext();
    TestBlock a("A"), b("B");
    addReference(a, "x", "B");
    addReference(b, "y", "A");
    TestFloatNode* a1 = addFloatOutput(a, "a1");
    TestFloatNode* a2 = addFloatOutput(a, "a2");
    TestFloatNode* bOut = addFloatOutput(b, "out");
    a1->prepareResult = false;
    MapCreator creator;
    creator.blocks = {{"A", &a}, {"B", &b}};
    ASSERT_TRUE(a.createReferences(creator));
    ASSERT_TRUE(b.createReferences(creator));
    std::string log = captureLog([&] { EXPECT_FALSE(a.prepare(linkContext)); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(a1->prepareCalls, 1);
    EXPECT_EQ(a2->prepareCalls, 1);
    EXPECT_EQ(bOut->prepareCalls, 1);
    a1->prepareResult = true;
    EXPECT_TRUE(b.prepare(linkContext));
    // B reaches A through its reference, so a new call prepares a1 again. Nothing is remembered
    // between calls.
    EXPECT_EQ(a1->prepareCalls, 2);

    // A channel that fails stops its block before any output is prepared.
    TestBlock lost("L");
    addReference(lost, "ref", "missing");
    TestFloatNode* lostOut = addFloatOutput(lost, "out");
    log = captureLog([&] { EXPECT_FALSE(lost.prepare(linkContext)); });
    // Prepare adds no error line of its own, unlike link; the lookup warning is the whole output.
    EXPECT_EQ(log, warningLine("Block lookup failed: missing"));
    EXPECT_EQ(lostOut->prepareCalls, 0);
}

class ConstantReaders : public testing::Test {
protected:
    ConstantReaders() {
        kx::registerImplicitValues();
        EXPECT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("b", true)));
        EXPECT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("i", 7)));
        EXPECT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("f", 2.5f)));
        EXPECT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("v3", V3(1, 2, 3))));
        EXPECT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("v2", V2(4, 5))));
        EXPECT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("c", Color(0.1f, 0.2f, 0.3f, 0.4f), 1.0f)));
        EXPECT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("m", matrix)));
        EXPECT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("s", "text")));
        // The second argument makes the node report itself as not constant, which gives the tests
        // an input with a value that strict reads must refuse.
        shadertest::addInput(block, "texture", std::make_unique<TestFloatNode>(0.75f, false));
        EXPECT_TRUE(block.addImplicitInput("uvCoord"));
        EXPECT_TRUE(block.addImplicitInput("pointWorld"));
        EXPECT_TRUE(block.addImplicitInput("facingRatio"));
    }

    // The single off-diagonal 1 makes the matrix differ from its transpose, so mixing up rows and
    // columns would show in the comparison.
    const kx::Mtx4<float> matrix{2, 0, 0, 1, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    TestBlock block{"blk"};
};

// The last argument demands a constant input. In each condition the reader runs before the
// comparison, so the value compared is the one just written. Conversions follow the target type:
// 2.5 read as int gives 2, and 7 read as float gives 7.0.
TEST_F(ConstantReaders, ConstantInputsReadInEveryTypeWithoutAMessage) {
    const std::string log = captureLog([&] {
        bool b = false;
        int i = 0;
        float f = 0;
        V3 v3;
        V2 v2;
        Color c;
        kx::Mtx4<float> m;
        std::string s;
        EXPECT_TRUE(block.getConstantBool("b", b, true) && b);
        EXPECT_TRUE(block.getConstantInt("i", i, true) && i == 7);
        EXPECT_TRUE(block.getConstantFloat("f", f, true) && f == 2.5f);
        EXPECT_TRUE(block.getConstantVec3("v3", v3, true) && v3 == V3(1, 2, 3));
        EXPECT_TRUE(block.getConstantVec2("v2", v2, true) && v2 == V2(4, 5));
        EXPECT_TRUE(block.getConstantColor("c", c, true) && sameColor(c, Color(0.1f, 0.2f, 0.3f, 0.4f)));
        EXPECT_TRUE(block.getConstantMatrix("m", m, true) && m == matrix);
        EXPECT_TRUE(block.getConstantString("s", s, true) && s == "text");
        // The reader converts through the node's typed base.
        EXPECT_TRUE(block.getConstantInt("f", i, true) && i == 2);
        EXPECT_TRUE(block.getConstantFloat("i", f, true) && f == 7.0f);
    });
    EXPECT_EQ(log, "");
}

// The -1 shows whether a reader wrote anything. A missing input fails even when the flag allows
// varying ones, while "texture" fails under true and gives 0.75 under false.
TEST_F(ConstantReaders, VaryingOrMissingInputsLeaveTheResultUntouched) {
    float f = -1;
    EXPECT_FALSE(block.getConstantFloat("texture", f, true));
    EXPECT_EQ(f, -1.0f);
    EXPECT_FALSE(block.getConstantFloat("absent", f, false));
    EXPECT_EQ(f, -1.0f);
    EXPECT_TRUE(block.getConstantFloat("texture", f, false));
    EXPECT_EQ(f, 0.75f);
}

TEST_F(ConstantReaders, HitValuesReadAgainstTheZeroContextGiveZerosAndLeaveItUnchanged) {
    const ShaderContext& zero = ShaderContext::zeroContext();
    // The nines are values no zero hit can yield, so the zeros checked below must have been
    // written by the readers. The strict read comes first and is refused, since uvCoord varies.
    V2 uv(9, 9);
    V3 point(9, 9, 9);
    float facing = 9;
    EXPECT_FALSE(block.getConstantVec2("uvCoord", uv, true));
    EXPECT_TRUE(block.getConstantVec2("uvCoord", uv, false));
    EXPECT_TRUE(block.getConstantVec3("pointWorld", point, false));
    EXPECT_TRUE(block.getConstantFloat("facingRatio", facing, false));
    EXPECT_EQ(uv, V2(0, 0));
    EXPECT_EQ(point, V3(0, 0, 0));
    EXPECT_EQ(facing, 0.0f);
    // The readers evaluate against this context, so a hit, a UV set or a nesting count left behind
    // would show up in later reads.
    EXPECT_EQ(zero.intersection, nullptr);
    EXPECT_EQ(zero.uvSet, 0u);
    EXPECT_EQ(zero.evalNesting, 0);
}

TEST(ShaderBlock, DestructionDeletesOutputsThenChannelsInNameOrder) {
    std::vector<std::string> log;
    class RecordingChannel : public shadertest::NodeChannel {
    public:
        RecordingChannel(const std::string& name, std::vector<std::string>& log)
            : NodeChannel(name, std::make_unique<kx::VoidNode>()), log(log) {}
        // Runs before the base destructor, so the channel's name can still be read.
        ~RecordingChannel() override { log.push_back("~channel " + getName()); }
        std::vector<std::string>& log;
    };
    {
        TestBlock block("blk");
        // Added in an order that is neither sorted nor reversed, so the expected sequence can come
        // from sorting by name alone. The inner scope ends the block before the log is compared.
        for (const char* name : {"zeta", "Alpha", "beta"}) {
            block.addNode(name, std::make_unique<RecordingNode>(name, log));
            EXPECT_TRUE(block.addChannel(std::make_unique<RecordingChannel>(name, log)));
        }
    }
    // Byte-wise order: capitals before lower case.
    EXPECT_EQ(log, (std::vector<std::string>{"~Alpha", "~beta", "~zeta", "~channel Alpha", "~channel beta",
                                             "~channel zeta"}));
}

TEST(ShaderBlock, AcceptCallsTheBlockOperation) {
    class CountingVisitor : public kx::ShaderVisitor {
    public:
        void visitReferenceChannel(kx::ReferenceChannel&) override {}
        void visitVec3OverrideChannel(kx::Vec3OverrideChannel&) override {}
        void visitVec2OverrideChannel(kx::Vec2OverrideChannel&) override {}
        void visitColorOverrideChannel(kx::ColorOverrideChannel&) override {}
        void visitImplicitChannel(kx::ImplicitChannel&) override {}
        void visitConstantChannel(kx::ConstantChannel&) override {}
        void visitCompoundChannel(kx::CompoundChannel&) override {}
        void visitOtherChannel(kx::ShaderChannel&) override {}
        void visitArrayChannel(kx::ArrayChannel&) override {}
        // Stores the address, so the check covers both the number of calls and the block passed
        // in.
        void visitBlock(ShaderBlock& block) override { visited.push_back(&block); }
        std::vector<ShaderBlock*> visited;
    };
    TestBlock block("blk");
    CountingVisitor visitor;
    block.accept(visitor);
    EXPECT_EQ(visitor.visited, std::vector<ShaderBlock*>{&block});
    EXPECT_EQ(block.getTypeCode(), 75);
}

} // namespace
