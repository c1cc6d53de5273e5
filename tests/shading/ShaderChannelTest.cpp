/*
 * Checks what kinds of input channel offer on their own and inside blocks: the type they report,
 * the node they hand out, and the shading operation that accept calls on a visitor. Constant and
 * implicit channels have their node from construction, references find theirs in another block,
 * and arrays and overrides depend on a link to collect or combine other channels. Tests that
 * evaluate a network therefore go through createReferences where there are references, then link,
 * then evaluation. A zero context and the registry of implicit values are shared between tests.
 */
#include "shading/ShaderChannel.h"

#include "GraphFixtures.h"
#include "shading/ImplicitNode.h"
#include "shading/StructuralNodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using graphtest::captureOutput;
using graphtest::countOf;
using graphtest::expectColor;
using graphtest::MapCreator;
using graphtest::TestBlock;

// Built on the first call and then shared by the tests here, so an evaluation that changed it
// would affect later ones.
kx::ShaderContext& zero() {
    static kx::ShaderContext context = kx::ShaderContext::makeZeroContext();
    return context;
}

TEST(ConstantChannel, EachValueKindMakesItsTypedConstant) {
    kx::ShaderContext& c = zero();
    // The unique_ptr makes a row movable but not copyable, which is why the rows are pushed one by
    // one: an initialiser list would have to copy them.
    struct Row {
        std::unique_ptr<kx::ConstantChannel> channel;
        const char* type;
    };
    std::vector<Row> rows;
    rows.push_back({std::make_unique<kx::ConstantChannel>("f", 0.25f), "Float"});
    rows.push_back({std::make_unique<kx::ConstantChannel>("i", 7), "Int"});
    rows.push_back({std::make_unique<kx::ConstantChannel>("b", true), "Bool"});
    rows.push_back({std::make_unique<kx::ConstantChannel>("v2", kx::Vec2<float>(1, 2)), "Vec2"});
    rows.push_back({std::make_unique<kx::ConstantChannel>("v3", kx::Vec3<float>(1, 2, 3)), "Vec3"});
    rows.push_back({std::make_unique<kx::ConstantChannel>("s", std::string("text")), "String"});
    // A literal converts to bool more readily than to std::string under the overload rules, so
    // without its own constructor this would become a Bool.
    rows.push_back({std::make_unique<kx::ConstantChannel>("literal", "text"), "String"});
    rows.push_back({std::make_unique<kx::ConstantChannel>("m", kx::Mtx4<float>()), "Matrix"});
    // With gamma 1 the components are stored as given, including those above 1; nothing is
    // clamped.
    rows.push_back({std::make_unique<kx::ConstantChannel>("c", kx::Color(1, 2, 3, 4), 1.0f), "Color"});
    for (const Row& row : rows) {
        // Adds the channel name to a failure message, since the checks in the loop are the same
        // lines for every row.
        SCOPED_TRACE(row.channel->getName());
        EXPECT_EQ(row.channel->getType().toString(), row.type);
        ASSERT_NE(row.channel->getNode(), nullptr);
        EXPECT_EQ(row.channel->getNode()->getType().toString(), row.type);
        EXPECT_TRUE(row.channel->getNode()->isConstant());
    }
    // The indexes follow the order of the pushes above, so a new row belongs at the end. Row 7,
    // the matrix, is checked by type alone.
    EXPECT_FLOAT_EQ(rows[0].channel->getNode()->calcFloat(c), 0.25f);
    EXPECT_EQ(rows[1].channel->getNode()->calcInt(c), 7);
    EXPECT_TRUE(rows[2].channel->getNode()->calcBool(c));
    EXPECT_FLOAT_EQ(rows[3].channel->getNode()->evalVec2(c).y, 2.0f);
    EXPECT_FLOAT_EQ(rows[4].channel->getNode()->evalVec3(c).z, 3.0f);
    EXPECT_EQ(rows[5].channel->getNode()->calcString(c), "text");
    EXPECT_EQ(rows[6].channel->getNode()->calcString(c), "text");
    expectColor(rows[8].channel->getNode()->evalColor(c), 1, 2, 3, 4);
}

// Red, green and blue are raised to 1/gamma while alpha is left alone. For gamma 0.4545 the
// exponent is about 2.2, so 0.5 becomes 0.2176 and alpha stays 0.3.
TEST(ConstantChannel, ColourIsStoredWithTheGammaExponent) {
    kx::ShaderContext& c = zero();
    const kx::ConstantChannel linear("a", kx::Color(0.5f, 0.25f, 0.8f, 0.3f), 1.0f);
    expectColor(linear.getNode()->evalColor(c), 0.5f, 0.25f, 0.8f, 0.3f);

    const kx::ConstantChannel corrected("b", kx::Color(0.5f, 0.25f, 0.8f, 0.3f), 0.4545f);
    const kx::Color got = corrected.getNode()->evalColor(c);
    EXPECT_NEAR(got.r, std::pow(0.5f, 1.0f / 0.4545f), 1e-6);
    EXPECT_NEAR(got.g, std::pow(0.25f, 1.0f / 0.4545f), 1e-6);
    EXPECT_NEAR(got.b, std::pow(0.8f, 1.0f / 0.4545f), 1e-6);
    // A fixed number beside the computed ones, so that an error shared by the formula in the test
    // and the one in the channel would still show.
    EXPECT_NEAR(got.r, 0.2176f, 1e-3); // about 0.5^2.2
    EXPECT_FLOAT_EQ(got.a, 0.3f);

    // A gamma that is not above 0 has no exponent: the colour is kept
    // rather than turned into infinities or NaN.
    for (const float gamma : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()}) {
        // NaN is neither above 0 nor at or below it, so a check written as gamma <= 0 would let it
        // through.
        const kx::ConstantChannel kept("g", kx::Color(0.5f, 0.25f, 0.8f, 0.3f), gamma);
        expectColor(kept.getNode()->evalColor(c), 0.5f, 0.25f, 0.8f, 0.3f, "gamma " + std::to_string(gamma));
    }
}

// The constructor takes a name and no type: type and index come from the registry, so registration
// has to run first. Other tests register as well, so repeated calls must do no harm.
TEST(ImplicitChannel, TakesTheRegistryTypeOfItsName) {
    kx::registerImplicitValues();
    const kx::ImplicitChannel uv("uvCoord");
    EXPECT_EQ(uv.getType().toString(), "Vec2");
    const auto* node = dynamic_cast<const kx::ImplicitNode*>(uv.getNode());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getIndex(), kx::lookupImplicitInput("uvCoord"));
    EXPECT_EQ(node->getType().toString(), "Vec2");

    const kx::ImplicitChannel facing("facingRatio");
    EXPECT_EQ(facing.getType().toString(), "Float");
}

TEST(ReferenceChannel, AnswersNoNodeBeforeItsBlockIsFound) {
    kx::ReferenceChannel ref("color", kx::ShaderType(kx::ShaderTypeColor), "outColor", "checker1");
    // Gives the pointer a value other than null to start with, so the null checked below must come
    // from getNode.
    const auto sentinel = kx::FloatConstantNode::create(0);
    const kx::ShaderNode* node = sentinel.get();
    const std::string before = captureOutput([&] { node = ref.getNode(); });
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(countOf(before, "[WARNING]  Block lookup failed: checker1"), 1) << before;

    // Found, but without that output: null and no warning.
    TestBlock checker("checker1");
    // The creator holds plain pointers to blocks that live on the stack; it is the map from names
    // to blocks that createReferences searches.
    MapCreator creator;
    creator.blocks["checker1"] = &checker;
    ASSERT_TRUE(ref.createReferences(creator));
    EXPECT_EQ(ref.getBlock(), &checker);
    const std::string after = captureOutput([&] { node = ref.getNode(); });
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(after, "");

    // The node is handed over whatever its type.
    checker.addNode("outColor", kx::Vec2ConstantNode::create(kx::Vec2<float>(1, 1)));
    // This output was added after createReferences had run and is still found, so the reference
    // keeps the block and looks the output up when asked. A Vec2 node is handed out although the
    // channel is typed Color.
    EXPECT_EQ(ref.getNode(), checker.getOutputNode("outColor"));
}

// The same missing block makes all three stages fail. A failed createReferences does not stop the
// later calls from running, so link and prepare have to report the problem for themselves.
TEST(ReferenceChannel, UnknownBlockFailsReferenceCreationAndLinking) {
    TestBlock material("lambert1");
    ASSERT_TRUE(material.addChannel(
        std::make_unique<kx::ReferenceChannel>("color", kx::ShaderType(kx::ShaderTypeColor), "outColor", "gone")));
    MapCreator creator;
    EXPECT_FALSE(material.createReferences(creator));
    bool linked = true;
    const std::string out = captureOutput([&] { linked = material.link(); });
    EXPECT_FALSE(linked);
    EXPECT_NE(out.find("[WARNING]  Block lookup failed: gone"), std::string::npos) << out;
    EXPECT_NE(out.find("[ERROR]    Error linking references for channel color in block lambert1"),
              std::string::npos)
        << out;
    bool prepared = true;
    // Captured just to keep the expected warning out of the test output; the text is not checked.
    captureOutput([&] { prepared = material.prepare(graphtest::linkContext()); });
    EXPECT_FALSE(prepared);
}

// Two blocks: "file1" publishes a colour, "lambert1" reads it through a
// reference and republishes it; the material evaluates the file's colour.
TEST(ReferenceChannel, LinksTheReferencedNetworkAndEvaluatesThroughIt) {
    TestBlock file("file1");
    ASSERT_TRUE(file.addChannel(std::make_unique<kx::ConstantChannel>("colorGain", kx::Color(0.1f, 0.2f, 0.3f, 1),
                                                                       1.0f)));
    // The propagation node names the input it passes on, so the colour travels from colorGain to
    // outColor of file1, from there through the reference to "color" of lambert1, and out again.
    file.addNode("outColor", std::make_unique<kx::PropagationNode>(kx::ShaderType(kx::ShaderTypeColor), "colorGain"));
    // A reference back to the material makes a cycle, which links once.
    ASSERT_TRUE(file.addChannel(
        std::make_unique<kx::ReferenceChannel>("back", kx::ShaderType(kx::ShaderTypeColor), "outColor", "lambert1")));

    TestBlock material("lambert1");
    ASSERT_TRUE(material.addChannel(
        std::make_unique<kx::ReferenceChannel>("color", kx::ShaderType(kx::ShaderTypeColor), "outColor", "file1")));
    material.addNode("outColor", std::make_unique<kx::PropagationNode>(kx::ShaderType(kx::ShaderTypeColor), "color"));

    MapCreator creator;
    creator.blocks = {{"file1", &file}, {"lambert1", &material}};
    // References are resolved on both blocks before the link, because the link follows them from
    // one block into the other.
    ASSERT_TRUE(material.createReferences(creator));
    ASSERT_TRUE(file.createReferences(creator));
    // Just the material is linked and prepared directly; file1 is reached through the reference.
    ASSERT_TRUE(material.link());
    ASSERT_TRUE(material.prepare(graphtest::linkContext()));
    expectColor(material.getOutputNode("outColor")->evalColor(zero()), 0.1f, 0.2f, 0.3f, 1);
    // Being constant is passed along the whole chain: the colour at its end is a constant, so the
    // output two blocks away reports one too.
    EXPECT_TRUE(material.getOutputNode("outColor")->isConstant());
}

TEST(CompoundChannel, TypeListsMembersInOrderAndIndexesAreChecked) {
    // The members are locals and are passed by address, so the compound and the array must not
    // delete them, and the members have to outlive their use there.
    kx::ConstantChannel a("a", 1.0f);
    kx::ConstantChannel b("b", kx::Color(0, 0, 0, 0), 1.0f);
    kx::CompoundChannel compound("pair");
    // A compound's type is built from its members, so it starts empty and grows with addMember,
    // while an array keeps the type given at construction.
    EXPECT_EQ(compound.getType().toString(), "Compound()");
    compound.addMember(&a);
    compound.addMember(&b);
    EXPECT_EQ(compound.getType().toString(), "Compound(Float, Color)");
    EXPECT_EQ(compound.size(), 2u);
    EXPECT_EQ(compound.getMember(1), &b);
    const kx::ShaderChannel* member = &a;
    // With two members, index 2 is the first one out of range. It gives null and one warning
    // instead of reading past the end.
    const std::string out = captureOutput([&] { member = compound.getMember(2); });
    EXPECT_EQ(member, nullptr);
    EXPECT_EQ(countOf(out, "[WARNING]  Accessing child node out of bounds in pair"), 1) << out;

    kx::ArrayChannel array("list", kx::ShaderType::makeArray(kx::ShaderTypeFloat));
    array.addElement(&a);
    EXPECT_EQ(array.getType().toString(), "[Float]"); // unchanged by elements
    EXPECT_EQ(array.getNode()->getType().toString(), "[Float]");
    const std::string arrayOut = captureOutput([&] { member = array.getElement(1); });
    EXPECT_EQ(member, nullptr);
    EXPECT_EQ(countOf(arrayOut, "Accessing child node out of bounds in list"), 1) << arrayOut;
}

// The array points to elements that the block owns as channels of their own. Their nodes are
// gathered at link time, so the array node is empty until then.
TEST(ArrayChannel, CollectsElementNodesWhenLinked) {
    TestBlock block("ramp1");
    auto e0 = std::make_unique<kx::ConstantChannel>("e0", 0.5f);
    auto e1 = std::make_unique<kx::ConstantChannel>("e1", 1.5f);
    auto array = std::make_unique<kx::ArrayChannel>("entries", kx::ShaderType::makeArray(kx::ShaderTypeFloat));
    // The raw pointers must be taken before the channels are moved into the block, as get() gives
    // null afterwards. The same holds for the array's node below, which stays valid because the
    // block keeps the channel alive.
    array->addElement(e0.get());
    array->addElement(e1.get());
    auto* node = static_cast<kx::ArrayNode*>(array->getNode());
    ASSERT_TRUE(block.addChannel(std::move(e0)));
    ASSERT_TRUE(block.addChannel(std::move(e1)));
    ASSERT_TRUE(block.addChannel(std::move(array)));
    EXPECT_EQ(node->size(), 0u);
    ASSERT_TRUE(block.link());
    ASSERT_EQ(node->size(), 2u);
    EXPECT_FLOAT_EQ(node->getElement(1)->calcFloat(zero()), 1.5f);
    // A second pass collects afresh instead of appending.
    ASSERT_TRUE(block.link());
    // Appending would give 4 here.
    EXPECT_EQ(node->size(), 2u);
}

// The host connects the green component of a colour input: the block moves
// the input to a renamed channel and an override channel takes its name.
TEST(OverrideChannel, ComponentOverridesThroughTheBlockUseTheRenamedChannels) {
    // The first override moves the constant to "colorPARENTPARENT" and the second moves the first
    // to "colorPARENTPARENTPARENT". Starting from (0.2, 0.4, 0.6, 1), green becomes 0.9 in the
    // inner override and blue 0.1 in the outer one.
    TestBlock block("lambert1");
    ASSERT_TRUE(block.addChannel(
        std::make_unique<kx::ConstantChannel>("color", kx::Color(0.2f, 0.4f, 0.6f, 1.0f), 1.0f)));
    ASSERT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("colorG", 0.9f)));
    ASSERT_NE(block.addChildOverride("colorG", "color", 1), nullptr);
    ASSERT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("colorB", 0.1f)));
    ASSERT_NE(block.addChildOverride("colorB", "color", 2), nullptr);
    // Refers to the input by name, so it picks up whichever channel is called "color" at link
    // time, here the outer override.
    block.addNode("outColor", std::make_unique<kx::PropagationNode>(kx::ShaderType(kx::ShaderTypeColor), "color"));

    // The first override moved under three "PARENT"s when the second came.
    EXPECT_TRUE(block.hasInput("colorPARENTPARENT"));
    EXPECT_TRUE(block.hasInput("colorPARENTPARENTPARENT"));
    ASSERT_TRUE(block.link());
    expectColor(block.getOutputNode("outColor")->evalColor(zero()), 0.2f, 0.9f, 0.1f, 1.0f);
    EXPECT_TRUE(block.getOutputNode("outColor")->isConstant());
}

// The arguments are the channel's name, the renamed parent, the component input and the component
// index. The type follows from the class alone, so it is known although neither named input exists
// and no block is involved.
TEST(OverrideChannel, IsTypedByItsKind) {
    const kx::Vec3OverrideChannel v3("n", "nPARENT", "nX", 0);
    const kx::Vec2OverrideChannel v2("uv", "uvPARENT", "u", 0);
    const kx::ColorOverrideChannel col("c", "cPARENT", "cR", 0);
    EXPECT_EQ(v3.getType().toString(), "Vec3");
    EXPECT_EQ(v2.getType().toString(), "Vec2");
    EXPECT_EQ(col.getType().toString(), "Color");
    EXPECT_EQ(col.getNode()->getType().toString(), "Color");
}

// Records which operation each accept reached.
class RecordingVisitor : public kx::ShaderVisitor {
public:
    void visitReferenceChannel(kx::ReferenceChannel& c) override { log("reference", c); }
    void visitVec3OverrideChannel(kx::Vec3OverrideChannel& c) override { log("overrideVec3", c); }
    void visitVec2OverrideChannel(kx::Vec2OverrideChannel& c) override { log("overrideVec2", c); }
    void visitColorOverrideChannel(kx::ColorOverrideChannel& c) override { log("overrideColor", c); }
    void visitImplicitChannel(kx::ImplicitChannel& c) override { log("implicit", c); }
    void visitConstantChannel(kx::ConstantChannel& c) override { log("constant", c); }
    void visitCompoundChannel(kx::CompoundChannel& c) override { log("compound", c); }
    void visitOtherChannel(kx::ShaderChannel& c) override { log("other", c); }
    void visitArrayChannel(kx::ArrayChannel& c) override { log("array", c); }
    // A block is not a channel and cannot go through log, so its entry is put together here in the
    // same "kind name" form.
    void visitBlock(kx::ShaderBlock& b) override { seen.push_back("block " + b.getName()); }
    std::vector<std::string> seen;

private:
    // Recording the name along with the kind shows that the operation was given the right object.
    void log(const char* kind, kx::ShaderChannel& c) { seen.push_back(std::string(kind) + " " + c.getName()); }
};

// Nothing is linked or resolved, so the made-up names of parents and blocks do not matter. No
// "other" entry is expected, as all eight channel kinds here have an operation of their own.
TEST(ShaderVisitor, EachKindReachesItsOwnOperation) {
    kx::registerImplicitValues();
    kx::ReferenceChannel ref("r", kx::ShaderType(kx::ShaderTypeFloat), "o", "b");
    kx::Vec3OverrideChannel v3("v3", "a", "b", 0);
    kx::Vec2OverrideChannel v2("v2", "a", "b", 0);
    kx::ColorOverrideChannel col("col", "a", "b", 0);
    kx::ImplicitChannel imp("pointWorld");
    kx::ConstantChannel con("con", 1);
    kx::CompoundChannel comp("comp");
    kx::ArrayChannel arr("arr", kx::ShaderType::makeArray(kx::ShaderTypeInt));
    TestBlock block("blk");
    RecordingVisitor visitor;
    // Going through base pointers makes accept pick the operation by the object's real class, and
    // the order of the list is the order expected below.
    for (kx::ShaderChannel* c : std::vector<kx::ShaderChannel*>{&ref, &v3, &v2, &col, &imp, &con, &comp, &arr})
        c->accept(visitor);
    block.accept(visitor);
    const std::vector<std::string> expected = {"reference r",  "overrideVec3 v3", "overrideVec2 v2",
                                               "overrideColor col", "implicit pointWorld", "constant con",
                                               "compound comp", "array arr",       "block blk"};
    EXPECT_EQ(visitor.seen, expected);
}

} // namespace
