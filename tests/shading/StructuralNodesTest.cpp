/*
 * Builds small shader blocks in memory, links them and checks what their nodes answer. A typical
 * test adds channels and nodes to a block, resolves references when a channel names another block,
 * calls link(), and then evaluates with the context that zero() shares. Ownership of nodes and
 * channels moves into the block, so the tests keep raw pointers that are valid only while the
 * block lives. Reads of the wrong type and failed links report on standard output, which is why
 * those steps run inside captureOutput and the text is checked beside the fallback value.
 */
#include "shading/StructuralNodes.h"

#include "GraphFixtures.h"
#include "shading/ShaderChannel.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>

namespace {

using graphtest::captureOutput;
using graphtest::countOf;
using graphtest::expectColor;
using graphtest::RecordingColorNode;
using graphtest::RecordingFloatNode;
using graphtest::TestBlock;

// Built on the first call and then shared, so a test that changed the context would also change
// what later tests evaluate with.
kx::ShaderContext& zero() {
    static kx::ShaderContext context = kx::ShaderContext::makeZeroContext();
    return context;
}

TEST(ConstantNodes, AnswerTheirValueAndTheTypedConversions) {
    kx::ShaderContext& c = zero();
    const auto f = kx::FloatConstantNode::create(-1.7f);
    EXPECT_TRUE(f->isConstant());
    EXPECT_FLOAT_EQ(f->calcFloat(c), -1.7f);
    // The conversion cuts towards zero: -1.7 gives -1, where rounding down would give -2.
    EXPECT_EQ(f->calcInt(c), -1);
    EXPECT_TRUE(f->calcBool(c));
    // Constants stay unbounded: the bounds are not the value.
    EXPECT_EQ(f->minFloat(), -FLT_MAX);
    EXPECT_EQ(f->maxFloat(), FLT_MAX);

    const auto i = kx::IntConstantNode::create(3);
    EXPECT_EQ(i->calcInt(c), 3);
    EXPECT_FLOAT_EQ(i->calcFloat(c), 3.0f);
    EXPECT_EQ(i->getType().toString(), "Int");

    const auto b = kx::BoolConstantNode::create(true);
    EXPECT_TRUE(b->calcBool(c));
    EXPECT_EQ(b->calcInt(c), 1);

    const auto col = kx::ColorConstantNode::create(kx::Color(1, 0.5f, 0.25f, 7));
    // A colour read as a float is its weighted brightness: 0.299 + 0.2935 + 0.0285 = 0.621. The
    // alpha of 7 takes no part, and its odd value would show if it did.
    EXPECT_FLOAT_EQ(col->calcFloat(c), 0.299f + 0.587f * 0.5f + 0.114f * 0.25f);
    expectColor(col->evalColor(c), 1, 0.5f, 0.25f, 7);
    EXPECT_FLOAT_EQ(col->evalVec3(c).z, 0.25f);

    const auto v2 = kx::Vec2ConstantNode::create(kx::Vec2<float>(3, 4));
    // Vectors read as a float give their length: sqrt(9 + 16) = 5 here, and sqrt(1 + 4 + 4) = 3
    // for the Vec3 below.
    EXPECT_FLOAT_EQ(v2->calcFloat(c), 5.0f);
    const auto v3 = kx::Vec3ConstantNode::create(kx::Vec3<float>(1, 2, 2));
    EXPECT_FLOAT_EQ(v3->calcFloat(c), 3.0f);
    // A vector has no alpha to offer, so the colour made from it carries 0 there, not 1.
    expectColor(v3->evalColor(c), 1, 2, 2, 0);

    EXPECT_EQ(kx::StringConstantNode::create("file.png")->calcString(c), "file.png");
    kx::Mtx4<float> m;
    m.m[12] = 5;
    EXPECT_EQ(kx::MatrixConstantNode::create(m)->evalMatrix(c).m[12], 5.0f);

    const auto v = kx::VoidConstantNode::create();
    EXPECT_TRUE(v->isConstant());
    EXPECT_EQ(v->getType().toString(), "Void");
}

// A block whose input "in" is fed by a recording float (primary 2,
// secondary 5) and publishes it as "out".
struct PropagationFixture {
    TestBlock block{"prop"};
    RecordingFloatNode* source = nullptr;
    kx::PropagationNode* out = nullptr;

    // With `withSource` false no channel "in" exists and `source` stays null; the propagation node
    // is added either way.
    explicit PropagationFixture(bool withSource) {
        if (withSource) {
            auto node = std::make_unique<RecordingFloatNode>(2.0f, 5.0f, true);
            // Taken before the move, because `node` is empty once the block owns the object.
            source = node.get();
            // Constant channels make their own nodes, so the recording node
            // is published and fed back through a reference to this block.
            block.addNode("src", std::move(node));
            auto ref = std::make_unique<kx::ReferenceChannel>("in", kx::ShaderType(kx::ShaderTypeFloat), "src",
                                                              "prop");
            // A constructor cannot use the ASSERT macros, since they return from the function on
            // failure, so the fixture only records an expectation.
            EXPECT_TRUE(block.addChannel(std::move(ref)));
        }
        auto prop = std::make_unique<kx::PropagationNode>(kx::ShaderType(kx::ShaderTypeFloat), "in");
        out = prop.get();
        block.addNode("out", std::move(prop));
    }
};

TEST(PropagationNode, ForwardsToItsInputAndReachesItThroughPrimaryOperations) {
    PropagationFixture f(true);
    graphtest::MapCreator creator;
    // The reference channel looks for a block called "prop", and the map leads it back to the
    // fixture's own block. This has to be in place before createReferences(), which in turn runs
    // before link().
    creator.blocks["prop"] = &f.block;
    ASSERT_TRUE(f.block.createReferences(creator));
    ASSERT_TRUE(f.block.link());
    // Fatal on purpose: the values below mean nothing unless the path out -> "in" -> "src" ends at
    // the recording node.
    ASSERT_EQ(f.out->getSource(), f.source);

    kx::ShaderContext& c = zero();
    EXPECT_FLOAT_EQ(f.out->calcFloat(c), 2.0f);
    EXPECT_EQ(f.out->calcInt(c), 2);
    EXPECT_TRUE(f.out->calcBool(c));
    EXPECT_TRUE(f.out->isConstant());
    // The source with primary value 2 reports 1 and 3 as its bounds, and they arrive here
    // unchanged.
    EXPECT_FLOAT_EQ(f.out->minFloat(), 1.0f);
    EXPECT_FLOAT_EQ(f.out->maxFloat(), 3.0f);
    // The secondary twin is not forwarded: it falls to the source's primary.
    EXPECT_FLOAT_EQ(f.out->calcFloatSecondary(c), 2.0f);
}

// A propagation node treats its input as optional: the link succeeds without it, and only
// evaluation reports the gap.
TEST(PropagationNode, WithoutSourceLinksAndAnswersTheTypeErrorDefaults) {
    PropagationFixture f(false);
    ASSERT_TRUE(f.block.link());
    EXPECT_EQ(f.out->getSource(), nullptr);
    kx::ShaderContext& c = zero();
    // Starts at a value other than the expected 0, so the check below proves that the call wrote a
    // result.
    float value = 1;
    kx::Vec3<float> v;
    const std::string out = captureOutput([&] {
        value = f.out->calcFloat(c);
        v = f.out->evalVec3(c);
    });
    EXPECT_EQ(value, 0.0f);
    // The fallback vector is (1, 0, 0), not zero, so callers still get a vector of length one.
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 0.0f);
    // The message names the requested type first and the node's declared type second. It says
    // Float twice here because the read matches the declared type and only the source is missing.
    // The exact count shows that one read gives one report.
    EXPECT_EQ(countOf(out, "Type error, calcing float from a Float typed stream"), 1) << out;
    EXPECT_EQ(countOf(out, "Type error, calcing Vec3 from a Float typed stream"), 1) << out;
    EXPECT_FALSE(f.out->isConstant());
}

TEST(ChildReferenceNode, ReadsOneComponentOfItsParentOutput) {
    TestBlock block("child");
    auto parent = std::make_unique<RecordingColorNode>(kx::Color(0.1f, 0.2f, 0.3f, 0.4f),
                                                       kx::Color(0.5f, 0.6f, 0.7f, 0.8f), true);
    block.addNode("outColor", std::move(parent));
    // Component 2 is blue. The type passed in is that of the parent, while the child itself is a
    // Float, as checked below.
    ASSERT_TRUE(block.addChildReference("outColorB", "outColor", 2, kx::ShaderType(kx::ShaderTypeColor)));
    ASSERT_TRUE(block.link());
    const kx::ShaderNode* child = block.getOutputNode("outColorB");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->getType().toString(), "Float");

    kx::ShaderContext& c = zero();
    EXPECT_FLOAT_EQ(child->calcFloat(c), 0.3f);
    // Unlike a propagation node, a child reference does ask its parent for the secondary value:
    // 0.7 is the blue of the second colour, and 0.3 that of the first.
    EXPECT_FLOAT_EQ(child->calcFloatSecondary(c), 0.7f);
    EXPECT_TRUE(child->isConstant());
    // The parent's colour bounds are unbounded, its blue included.
    EXPECT_EQ(child->minFloat(), -FLT_MAX);

    // Not a float node: other types are type errors naming Float.
    int asInt = 9;
    const std::string out = captureOutput([&] { asInt = child->calcInt(c); });
    EXPECT_EQ(asInt, 0);
    EXPECT_NE(out.find("Type error, calcing int from a Float typed stream"), std::string::npos) << out;
}

TEST(ChildReferenceNode, BoundsComeFromTheParentExceptForVec2) {
    kx::ShaderContext& c = zero();
    TestBlock block("bounds");
    // Nodes with bounds of their own.
    struct BoundedVec3 : kx::Vec3Node {
        // Each component has its own magnitude, so the numbers show which one was picked:
        // component 1 gives -2 and 2, and the value 8.
        kx::Vec3<float> minVec3() const override { return {-1, -2, -3}; }
        kx::Vec3<float> maxVec3() const override { return {1, 2, 3}; }
        kx::Vec3<float> calcVec3(kx::ShaderContext&) const override { return {7, 8, 9}; }
    };
    struct BoundedVec2 : kx::Vec2Node {
        // This bound exists only to be ignored: the child answers -FLT_MAX below although the
        // parent's y bound is -2.
        kx::Vec2<float> minVec2() const override { return {-1, -2}; }
        kx::Vec2<float> calcVec2(kx::ShaderContext&) const override { return {7, 8}; }
    };
    block.addNode("v3", std::make_unique<BoundedVec3>());
    block.addNode("v2", std::make_unique<BoundedVec2>());
    ASSERT_TRUE(block.addChildReference("v3Y", "v3", 1, kx::ShaderType(kx::ShaderTypeVec3)));
    ASSERT_TRUE(block.addChildReference("v2Y", "v2", 1, kx::ShaderType(kx::ShaderTypeVec2)));
    ASSERT_TRUE(block.link());
    const kx::ShaderNode* v3y = block.getOutputNode("v3Y");
    const kx::ShaderNode* v2y = block.getOutputNode("v2Y");
    EXPECT_FLOAT_EQ(v3y->minFloat(), -2.0f);
    EXPECT_FLOAT_EQ(v3y->maxFloat(), 2.0f);
    EXPECT_FLOAT_EQ(v3y->calcFloat(c), 8.0f);
    // Only the bounds are left out for a Vec2 parent; the value still comes from it, as the 8
    // below shows.
    EXPECT_EQ(v2y->minFloat(), -FLT_MAX);
    EXPECT_EQ(v2y->maxFloat(), FLT_MAX);
    EXPECT_FLOAT_EQ(v2y->calcFloat(c), 8.0f);
}

TEST(ChildReferenceNode, WithoutParentLinksAndAnswersTheDefault) {
    TestBlock block("orphan");
    // Succeeds although the block has no output "outColor"; the name is not required to exist at
    // this point, nor at the link.
    ASSERT_TRUE(block.addChildReference("outColorR", "outColor", 0, kx::ShaderType(kx::ShaderTypeColor)));
    ASSERT_TRUE(block.link());
    const kx::ShaderNode* child = block.getOutputNode("outColorR");
    float value = 1;
    const std::string out = captureOutput([&] { value = child->calcFloat(zero()); });
    EXPECT_EQ(value, 0.0f);
    EXPECT_NE(out.find("Type error, calcing float from a Float typed stream"), std::string::npos) << out;
    EXPECT_FALSE(child->isConstant());
}

// A block with a compound input "base" of type T, an input "over" and an
// override channel replacing component `index` of "base" by "over".
template <typename T>
struct OverrideFixture {
    TestBlock block{"over"};
    kx::ShaderNode* node = nullptr;

    // With `withOverride` false the channel "over" is left out and `overrideValue` is unused,
    // which gives the case of a missing input. The block is also called "over", so messages may
    // mean either by that name.
    OverrideFixture(std::unique_ptr<kx::ShaderChannel> base, bool withOverride, int index, float overrideValue) {
        EXPECT_TRUE(block.addChannel(std::move(base)));
        if (withOverride) {
            EXPECT_TRUE(block.addChannel(std::make_unique<kx::ConstantChannel>("over", overrideValue)));
        }
        auto channel = std::make_unique<kx::OverrideChannel<T>>("result", "base", "over", index);
        // Fetched from the channel before the block takes it, and before any link, so tests can
        // also evaluate a node whose link failed.
        node = channel->getNode();
        EXPECT_TRUE(block.addChannel(std::move(channel)));
    }
};

TEST(OverrideNode, ColorReplacesOneComponent) {
    OverrideFixture<kx::Color> f(
        std::make_unique<kx::ConstantChannel>("base", kx::Color(0.2f, 0.4f, 0.6f, 1.0f), 1.0f), true, 1, 0.9f);
    ASSERT_TRUE(f.block.link());
    kx::ShaderContext& c = zero();
    // Index 1 is green: 0.4 gives way to 0.9 and the other three components, alpha included, come
    // from "base".
    expectColor(f.node->evalColor(c), 0.2f, 0.9f, 0.6f, 1.0f);
    expectColor(f.node->evalColorSecondary(c), 0.2f, 0.9f, 0.6f, 1.0f);
    const kx::Vec3<float> v = f.node->evalVec3(c);
    EXPECT_FLOAT_EQ(v.x, 0.2f);
    EXPECT_FLOAT_EQ(v.y, 0.9f);
    EXPECT_FLOAT_EQ(v.z, 0.6f);
    // Both inputs are constant channels here.
    EXPECT_TRUE(f.node->isConstant());
    // The override's unbounded float replaces the base's bound component.
    EXPECT_EQ(f.node->maxColor().g, FLT_MAX);
    EXPECT_EQ(f.node->getType().toString(), "Color");
}

TEST(OverrideNode, Vec3AnswersColoursWithAlphaZero) {
    OverrideFixture<kx::Vec3<float>> f(std::make_unique<kx::ConstantChannel>("base", kx::Vec3<float>(1, 2, 3)),
                                       true, 2, 9.0f);
    ASSERT_TRUE(f.block.link());
    kx::ShaderContext& c = zero();
    expectColor(f.node->evalColor(c), 1, 2, 9, 0);
    EXPECT_FLOAT_EQ(f.node->evalVec3Secondary(c).z, 9.0f);
}

// Unlike a Vec3, a Vec2 is not widened to a colour: the read is reported and answers all zeros,
// even though both inputs are linked.
TEST(OverrideNode, Vec2AskedForAColourIsATypeError) {
    OverrideFixture<kx::Vec2<float>> f(std::make_unique<kx::ConstantChannel>("base", kx::Vec2<float>(1, 2)), true,
                                       0, 5.0f);
    ASSERT_TRUE(f.block.link());
    kx::ShaderContext& c = zero();
    const kx::Vec2<float> v = f.node->evalVec2(c);
    EXPECT_FLOAT_EQ(v.x, 5.0f);
    EXPECT_FLOAT_EQ(v.y, 2.0f);
    kx::Color col(9, 9, 9, 9);
    const std::string out = captureOutput([&] { col = f.node->evalColor(c); });
    expectColor(col, 0, 0, 0, 0);
    EXPECT_NE(out.find("Type error, calcing color from a Vec2 typed stream"), std::string::npos) << out;
}

// An override needs its replacement value, so a missing input fails the whole link, in contrast to
// the propagation and child reference nodes.
TEST(OverrideNode, MissingOverrideInputStopsTheLink) {
    OverrideFixture<kx::Color> f(std::make_unique<kx::ConstantChannel>("base", kx::Color(1, 1, 1, 1), 1.0f), false,
                                 0, 0.0f);
    // Starts as true so that the false checked below can only come from link().
    bool linked = true;
    const std::string out = captureOutput([&] { linked = f.block.link(); });
    EXPECT_FALSE(linked);
    EXPECT_NE(out.find("Error initializing channel result in block over"), std::string::npos) << out;
    // Unlinked, it answers the type-error default rather than reading null.
    kx::Color col(9, 9, 9, 9);
    // Captured only to keep the report out of the test log; the text is not checked.
    captureOutput([&] { col = f.node->evalColor(zero()); });
    expectColor(col, 0, 0, 0, 0);
    EXPECT_FALSE(f.node->isConstant());
}

TEST(CompoundNode, ListsMemberNodesUpToTheFirstMemberWithoutOne) {
    TestBlock other("other"); // found, but without the output the reference names
    TestBlock block("compound");
    auto first = std::make_unique<kx::ConstantChannel>("first", 1.0f);
    auto second = std::make_unique<kx::ReferenceChannel>("second", kx::ShaderType(kx::ShaderTypeFloat), "out",
                                                         "other");
    // The plain 3 makes this an integer channel, which is why the compound type below ends in Int.
    auto third = std::make_unique<kx::ConstantChannel>("third", 3);
    auto compound = std::make_unique<kx::CompoundChannel>("all");
    // The compound gets raw pointers, so members are added while the local unique_ptrs still hold
    // them. Moving these into the block afterwards leaves the channel objects where they are, and
    // the pointers stay valid.
    compound->addMember(first.get());
    compound->addMember(second.get());
    compound->addMember(third.get());
    // An unchecked cast: it relies on a compound channel's node being a CompoundNode.
    auto* node = static_cast<kx::CompoundNode*>(compound->getNode());
    EXPECT_EQ(node->getType().toString(), "Compound()"); // typed at the refresh, not before
    ASSERT_TRUE(block.addChannel(std::move(first)));
    ASSERT_TRUE(block.addChannel(std::move(second)));
    ASSERT_TRUE(block.addChannel(std::move(third)));
    ASSERT_TRUE(block.addChannel(std::move(compound)));

    graphtest::MapCreator creator;
    creator.blocks["other"] = &other;
    // Finding the block is enough for success here; that it lacks the output "out" shows only as a
    // member without a node.
    ASSERT_TRUE(block.createReferences(creator));
    ASSERT_TRUE(block.link());
    // "second" has no node, so the list stops after "first". "third" is dropped too although it
    // has a node, since skipping the gap would shift it to another member's index.
    ASSERT_EQ(node->size(), 1u);
    EXPECT_FLOAT_EQ(node->getMember(0)->calcFloat(zero()), 1.0f);
    // The type still names all three members, so it can be longer than the node list; size() is
    // the bound for getMember(), not the type.
    EXPECT_EQ(node->getType().toString(), "Compound(Float, Float, Int)");
    EXPECT_TRUE(node->isConstant());
    EXPECT_TRUE(node->prepare(graphtest::linkContext()));
}

TEST(DisplacementShaderNode, MissingScaleDefaultsToOne) {
    // What a converter's displacement node computes: displacement times scale.
    struct Displace : kx::DisplacementShaderNode {
        // Reads both inputs without a null check, so it may run only after a successful link.
        float calcFloat(kx::ShaderContext& c) const override {
            return displacement->calcFloat(c) * scale->calcFloat(c);
        }
    };
    TestBlock withScale("withScale");
    ASSERT_TRUE(withScale.addChannel(std::make_unique<kx::ConstantChannel>("displacement", 0.5f)));
    // An integer channel is accepted for the scale and read as a float: 0.5 * 4 = 2.
    ASSERT_TRUE(withScale.addChannel(std::make_unique<kx::ConstantChannel>("kxrDisplacementScale", 4)));
    auto scaled = std::make_unique<Displace>();
    const Displace* scaledNode = scaled.get();
    // The input channel and the output node share the name "displacement" without clashing.
    withScale.addNode("displacement", std::move(scaled));
    ASSERT_TRUE(withScale.link());
    EXPECT_FLOAT_EQ(scaledNode->calcFloat(zero()), 2.0f);

    TestBlock noScale("noScale");
    ASSERT_TRUE(noScale.addChannel(std::make_unique<kx::ConstantChannel>("displacement", 0.5f)));
    auto plain = std::make_unique<Displace>();
    const Displace* plainNode = plain.get();
    noScale.addNode("displacement", std::move(plain));
    bool linked = false;
    // The missing scale is reported, yet the link succeeds and a factor of 1 stands in: 0.5 * 1 =
    // 0.5.
    std::string out = captureOutput([&] { linked = noScale.link(); });
    EXPECT_TRUE(linked);
    EXPECT_NE(out.find("Link Error: Input kxrDisplacementScale not found in noScale"), std::string::npos) << out;
    EXPECT_FLOAT_EQ(plainNode->calcFloat(zero()), 0.5f);
    // A second link pass resolves afresh and still evaluates.
    captureOutput([&] { linked = noScale.link(); });
    EXPECT_TRUE(linked);
    EXPECT_FLOAT_EQ(plainNode->calcFloat(zero()), 0.5f);

    // The displacement input has no default. Its absence fails the link and gives two messages,
    // one for the input and one for the node that needed it.
    TestBlock none("none");
    none.addNode("displacement", std::make_unique<Displace>());
    out = captureOutput([&] { linked = none.link(); });
    EXPECT_FALSE(linked);
    EXPECT_NE(out.find("Link Error: Input displacement not found in none"), std::string::npos) << out;
    EXPECT_NE(out.find("Error linking node displacement in block none"), std::string::npos) << out;
}

TEST(PhotonShaderNode, IsAnIntOutputWithFlagOne) {
    // Overriding shadePhoton() is enough to make the class concrete, so the type and the flag
    // checked below come from the base class.
    struct Photon : kx::PhotonShaderNode {
        int shadePhoton(kx::ShaderContext&, TracedPhoton&) const override { return 0; }
    };
    const Photon node;
    EXPECT_EQ(node.getType().toString(), "Int");
    EXPECT_EQ(node.hasSpecularTransport(), 1);
}

} // namespace
