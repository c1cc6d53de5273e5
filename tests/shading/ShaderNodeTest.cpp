/*
 * Checks how shader nodes answer when asked for a value of another type. An untyped base node logs
 * an error and returns a fixed default, a typed base converts its own value where a conversion
 * exists, and the link functions decide beforehand whether an input may serve as a given type.
 * Most tests capture the log and compare it whole, so wording, order and number of messages all
 * count. The calculations share one context per thread, and the link tests start from a newly
 * filled block each time.
 */
#include "shading/ShaderNode.h"

#include "raytrace/ShaderContext.h"
#include "shading/ShaderBlock.h"
#include "ShaderGraphTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using kx::Color;
using kx::ShaderContext;
using kx::ShaderNode;
using kx::ShaderType;
using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;
using shadertest::captureLog;
using shadertest::errorLine;
using shadertest::sameColor;
using shadertest::sample;

// A node that overrides nothing: every calc is the base default.
class PlainNode : public ShaderNode {
public:
    // The id only labels the node; it does not give it a working calculation.
    explicit PlainNode(int32_t id) : ShaderNode(ShaderType(id)) {}
};


TEST(ShaderNode, BaseCalcsPrintTheTypeErrorNamingTheNodeTypeAndReturnTheirDefaults) {
    // The node is labelled Vec2, yet calcVec2 fails like the others, since the label alone
    // supplies no value. Its message then names Vec2 twice.
    const PlainNode node(kx::ShaderTypeVec2);
    struct Case {
        const char* word;
        // Takes the base class, so the call is virtual. The comparison happens inside, which lets
        // results of eight different types share one table.
        std::function<bool(const ShaderNode&)> returnsDefault;
    };
    const std::vector<Case> cases = {
        {"float", [](const ShaderNode& n) { return n.calcFloat(sample()) == 0.0f; }},
        {"int", [](const ShaderNode& n) { return n.calcInt(sample()) == 0; }},
        {"color", [](const ShaderNode& n) { return sameColor(n.calcColor(sample()), Color(0, 0, 0, 0)); }},
        {"Vec2", [](const ShaderNode& n) { return n.calcVec2(sample()) == V2(1, 0); }},
        {"Vec3", [](const ShaderNode& n) { return n.calcVec3(sample()) == V3(1, 0, 0); }},
        {"bool", [](const ShaderNode& n) { return !n.calcBool(sample()); }},
        {"Matrix", [](const ShaderNode& n) { return n.calcMatrix(sample()) == kx::Mtx4<float>(); }},
        {"string", [](const ShaderNode& n) { return n.calcString(sample()).empty(); }},
    };
    for (const Case& c : cases) {
        // Starts false, so a case whose function did not run cannot pass.
        bool ok = false;
        const std::string log = captureLog([&] { ok = c.returnsDefault(node); });
        EXPECT_TRUE(ok) << c.word;
        EXPECT_EQ(log, errorLine(std::string("Type error, calcing ") + c.word + " from a Vec2 typed stream"));
    }
}

// The secondary calls have no wording of their own. The log is compared as one string, so a second
// message from any call, or a change of order, fails the test.
TEST(ShaderNode, SecondaryTwinsAnswerWithThePrimaryMessageOncePerCall) {
    const PlainNode node(kx::ShaderTypeVoid);
    const std::string log = captureLog([&] {
        (void)node.calcFloatSecondary(sample());
        (void)node.calcIntSecondary(sample());
        (void)node.calcColorSecondary(sample());
        (void)node.calcVec2Secondary(sample());
        (void)node.calcVec3Secondary(sample());
    });
    EXPECT_EQ(log, errorLine("Type error, calcing float from a Void typed stream") +
                       errorLine("Type error, calcing int from a Void typed stream") +
                       errorLine("Type error, calcing color from a Void typed stream") +
                       errorLine("Type error, calcing Vec2 from a Void typed stream") +
                       errorLine("Type error, calcing Vec3 from a Void typed stream"));
}

TEST(ShaderNode, DefaultBoundsAreUnboundedWithTheNegatableIntMinimum) {
    const PlainNode node(kx::ShaderTypeFloat);
    // The lower bound is -FLT_MAX, since FLT_MIN is the smallest positive normal float and not the
    // most negative one.
    EXPECT_EQ(node.minFloat(), -FLT_MAX);
    EXPECT_EQ(node.maxFloat(), FLT_MAX);
    // One above the smallest int, so that negating the bound gives 2147483647 and does not
    // overflow.
    EXPECT_EQ(node.minInt(), -2147483647);
    EXPECT_EQ(node.maxInt(), 2147483647);
    EXPECT_TRUE(sameColor(node.minColor(), Color(-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX)));
    EXPECT_TRUE(sameColor(node.maxColor(), Color(FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX)));
    EXPECT_EQ(node.minVec2(), V2(-FLT_MAX, -FLT_MAX));
    EXPECT_EQ(node.maxVec3(), V3(FLT_MAX, FLT_MAX, FLT_MAX));
    EXPECT_FALSE(node.isConstant());
}

TEST(ShaderNode, TypedBasesPrintTheirOwnNotImplementedMessages) {
    struct Case {
        std::function<void()> call;
        const char* message;
        const char* type;
    };
    // The typed bases can be created directly. Each then reaches its own unimplemented
    // calculation, which reports a different message from the type error of the untyped base.
    const kx::ColorNode color;
    const kx::FloatNode floating;
    const kx::BoolNode boolean;
    const kx::IntNode integer;
    const kx::Vec3Node vec3;
    const kx::Vec2Node vec2;
    const kx::StringNode text;
    const kx::MatrixNode matrix;
    const kx::VoidNode nothing;
    const std::vector<Case> cases = {
        {[&] { EXPECT_TRUE(sameColor(color.calcColor(sample()), Color(0, 0, 0, 0))); },
         "calcColor not implemented in Color node", "Color"},
        {[&] { EXPECT_EQ(floating.calcFloat(sample()), 0.0f); }, "calcFloat not implemented in Float node", "Float"},
        {[&] { EXPECT_FALSE(boolean.calcBool(sample())); }, "calcBool not implemented in Bool node", "Bool"},
        {[&] { EXPECT_EQ(integer.calcInt(sample()), 0); }, "calcInt not implemented in Int node", "Int"},
        {[&] { EXPECT_EQ(vec3.calcVec3(sample()), V3(1, 0, 0)); }, "calcVec3 not implemented in Vec3 node", "Vec3"},
        {[&] { EXPECT_EQ(vec2.calcVec2(sample()), V2(1, 0)); }, "calcVec2 not implemented in Vec2 node", "Vec2"},
        {[&] { EXPECT_TRUE(text.calcString(sample()).empty()); }, "calcString not implemented in string node",
         "String"},
        {[&] { EXPECT_EQ(matrix.calcMatrix(sample()), kx::Mtx4<float>()); },
         "calcMatrix not implemented in matrix node", "Matrix"},
    };
    // The words "string" and "matrix" are lower case in these messages although the type names are
    // capitalised, and the comparison is exact.
    for (const Case& c : cases) EXPECT_EQ(captureLog(c.call), errorLine(c.message)) << c.message;
    // Matched by position with the names below, so both lists must keep the same order. The void
    // node appears only here, as it has no calculation of its own to report.
    const std::vector<const ShaderNode*> nodes = {&color, &floating, &boolean, &integer, &vec3,
                                                  &vec2,  &text,     &matrix,  &nothing};
    const std::vector<const char*> types = {"Color", "Float", "Bool", "Int", "Vec3", "Vec2", "String", "Matrix", "Void"};
    for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i]->getType().toString(), types[i]);
}

TEST(ShaderNode, ColorNodeConvertsByLuminanceAndDropsAlpha) {
    const shadertest::TestColorNode node(Color(0.2f, 0.4f, 0.6f, 0.9f), Color(0.5f, 0.25f, 1, 0));
    // Works out as 0.0598 + 0.2348 + 0.0684 = 0.363. The weights add up to 1, so a grey keeps its
    // value.
    const float luminance = 0.299f * 0.2f + 0.587f * 0.4f + 0.114f * 0.6f;
    EXPECT_FLOAT_EQ(node.calcFloat(sample()), luminance);
    // The same red, green and blue with alpha 0 in place of 0.9. Both nodes do the same
    // arithmetic, so the results can be compared exactly.
    shadertest::TestColorNode opaque(Color(0.2f, 0.4f, 0.6f, 0.0f));
    EXPECT_EQ(opaque.calcFloat(sample()), node.calcFloat(sample())) << "alpha must not count";
    // The secondary float stays the luminance of the primary colour.
    EXPECT_FLOAT_EQ(node.calcFloatSecondary(sample()), luminance);
    EXPECT_EQ(node.calcVec3(sample()), V3(0.2f, 0.4f, 0.6f));
    EXPECT_EQ(node.calcVec3Secondary(sample()), V3(0.5f, 0.25f, 1));
    EXPECT_EQ(node.minVec3(), V3(-1, -2, -3));
    EXPECT_EQ(node.maxVec3(), V3(1, 2, 3));
}

TEST(ShaderNode, Vec3NodeGivesColoursWithAlphaZeroAndBoundsWithAlphaZeroAndOne) {
    // The primary has length sqrt(9 + 16 + 144) = 13 and the secondary about 0.87, so the 13
    // expected from calcFloatSecondary shows that it measures the primary.
    const shadertest::TestVec3Node node(V3(3, 4, 12), V3(0.5f, 0.5f, 0.5f));
    EXPECT_TRUE(sameColor(node.calcColor(sample()), Color(3, 4, 12, 0)));
    EXPECT_TRUE(sameColor(node.calcColorSecondary(sample()), Color(0.5f, 0.5f, 0.5f, 0)));
    EXPECT_FLOAT_EQ(node.calcFloat(sample()), 13.0f);
    EXPECT_FLOAT_EQ(node.calcFloatSecondary(sample()), 13.0f);
    EXPECT_TRUE(sameColor(node.minColor(), Color(-1, -2, -3, 0)));
    // The upper bound has alpha 1 although a converted colour has alpha 0, so the bounds span the
    // whole alpha range.
    EXPECT_TRUE(sameColor(node.maxColor(), Color(1, 2, 3, 1)));
}

TEST(ShaderNode, Vec2NodeGivesItsLengthButNoColour) {
    const shadertest::TestVec2Node node(V2(3, 4));
    EXPECT_FLOAT_EQ(node.calcFloat(sample()), 5.0f);
    // The sevens would remain if the assignment did not happen; the zeros checked at the end are
    // the untyped base's default colour.
    Color c(7, 7, 7, 7);
    const std::string log = captureLog([&] { c = node.calcColor(sample()); });
    EXPECT_EQ(log, errorLine("Type error, calcing color from a Vec2 typed stream"));
    EXPECT_TRUE(sameColor(c, Color(0, 0, 0, 0)));
}

TEST(ShaderNode, FloatNodeTruncatesTowardZeroAndTestsUnequalToZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        int asInt;
        bool asBool;
    };
    // The bool comes from the float and not from the truncated int: 0.5 gives 0 but true. NaN must
    // give false, although nan != 0.0f is true in C++. Values outside the int range stop at its
    // limits, where a plain cast would be undefined. The smallest int is written as a subtraction
    // because 2147483648 does not fit an int literal.
    const std::vector<Case> cases = {
        {-1.7f, -1, true}, {2.9f, 2, true},          {0.0f, 0, false},         {-0.0f, 0, false},
        {nan, 0, false},   {1e10f, 2147483647, true}, {-1e10f, -2147483647 - 1, true}, {0.5f, 0, true},
    };
    for (const Case& c : cases) {
        const shadertest::TestFloatNode node(c.value);
        EXPECT_EQ(node.calcInt(sample()), c.asInt) << c.value;
        EXPECT_EQ(node.calcBool(sample()), c.asBool) << c.value;
    }
}

TEST(ShaderNode, IntAndBoolNodesConvertToEachOtherAndToFloat) {
    // A negative value shows that the bool conversion tests for nonzero and not for greater than
    // zero.
    const shadertest::TestIntNode minusThree(-3), zero(0);
    EXPECT_EQ(minusThree.calcFloat(sample()), -3.0f);
    EXPECT_TRUE(minusThree.calcBool(sample()));
    EXPECT_FALSE(zero.calcBool(sample()));
    const shadertest::TestBoolNode yes(true), no(false);
    EXPECT_EQ(yes.calcInt(sample()), 1);
    EXPECT_EQ(yes.calcFloat(sample()), 1.0f);
    EXPECT_EQ(no.calcInt(sample()), 0);
    EXPECT_EQ(no.calcFloat(sample()), 0.0f);
}

class LinkInputs : public testing::Test {
protected:
    // Runs before each test on a new fixture object, so a test can link or change inputs without
    // affecting the next one.
    void SetUp() override {
        shadertest::addInput(block, "i", std::make_unique<shadertest::TestIntNode>(4));
        shadertest::addInput(block, "c", std::make_unique<shadertest::TestColorNode>(Color(1, 2, 3, 4)));
        shadertest::addInput(block, "v", std::make_unique<shadertest::TestVec3Node>(V3(0.1f, 0.2f, 0.3f)));
        shadertest::addInput(block, "void", std::make_unique<kx::VoidNode>());
    }

    // The name appears in the expected link errors, so changing it means changing those messages
    // too.
    shadertest::TestBlock block{"blk"};
};

TEST_F(LinkInputs, CompatibleNodesLinkAndConvert) {
    ShaderNode* floatFromInt = nullptr;
    ShaderNode* colorFromVec3 = nullptr;
    const std::string log = captureLog([&] {
        floatFromInt = ShaderNode::linkFloatInput("i", block);
        colorFromVec3 = ShaderNode::linkColorInput("v", block);
    });
    EXPECT_EQ(log, "");
    // Linking returns the input's own node and puts no converter in between; the conversion
    // happens when the value is calculated. The check is fatal because the pointer is used on the
    // next line.
    ASSERT_EQ(floatFromInt, block.getInputNode("i"));
    EXPECT_EQ(floatFromInt->calcFloat(sample()), 4.0f);
    ASSERT_EQ(colorFromVec3, block.getInputNode("v"));
    EXPECT_TRUE(sameColor(colorFromVec3->calcColor(sample()), Color(0.1f, 0.2f, 0.3f, 0)));
}

TEST_F(LinkInputs, EveryLinkOperationAcceptsAVoidNode) {
    using Link = ShaderNode* (*)(const std::string&, kx::ShaderBlock&);
    // The eight functions share one signature, so plain function pointers are enough to run them
    // through the same check.
    const Link links[] = {&ShaderNode::linkColorInput, &ShaderNode::linkBoolInput,  &ShaderNode::linkIntInput,
                          &ShaderNode::linkFloatInput, &ShaderNode::linkVec3Input,  &ShaderNode::linkVec2Input,
                          &ShaderNode::linkStringInput, &ShaderNode::linkMatrixInput};
    for (Link link : links) EXPECT_EQ(link("void", block), block.getInputNode("void"));
    // A void node passes linking for any type, so the mismatch surfaces only here, when a value is
    // asked for.
    const std::string log = captureLog([&] { (void)block.getInputNode("void")->calcFloat(sample()); });
    EXPECT_EQ(log, errorLine("Type error, calcing float from a Void typed stream"));
}

TEST_F(LinkInputs, MismatchAndMissingInputsAreReportedWordForWord) {
    struct Case {
        std::function<ShaderNode*()> link;
        std::string message;
    };
    // The message gives the requested type first and the input's type second: linking the colour
    // input as a float prints (Float to Color). An array type prints in brackets, and an array of
    // colours does not accept a single colour.
    const std::vector<Case> cases = {
        {[&] { return ShaderNode::linkFloatInput("c", block); },
         "Link Error: Type mismatch when linking attribute c in blk (Float to Color)"},
        {[&] { return ShaderNode::linkVec2Input("v", block); },
         "Link Error: Type mismatch when linking attribute v in blk (Vec2 to Vec3)"},
        {[&] { return ShaderNode::linkMatrixInput("i", block); },
         "Link Error: Type mismatch when linking attribute i in blk (Matrix to Int)"},
        {[&] { return ShaderNode::linkInput("c", ShaderType::makeArray(kx::ShaderTypeColor), block); },
         "Link Error: Type mismatch when linking attribute c in blk ([Color] to Color)"},
        {[&] { return ShaderNode::linkColorInput("nope", block); }, "Link Error: Input nope not found in blk"},
    };
    for (const Case& c : cases) {
        // Starts as a valid node, so the null checked afterwards must have come from the link
        // call.
        ShaderNode* linked = block.getInputNode("i");
        const std::string log = captureLog([&] { linked = c.link(); });
        EXPECT_EQ(linked, nullptr) << c.message;
        EXPECT_EQ(log, errorLine(c.message));
    }
}

} // namespace
