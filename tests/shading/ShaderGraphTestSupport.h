// Beside the shared graph fixtures: a channel that feeds a given node, nodes
// with fixed primary and secondary values and counted init and prepare
// answers, and the exact form of log lines.
#pragma once

#include "raytrace/ShaderContext.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderChannel.h"
#include "shading/ShaderNode.h"
#include "GraphFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace shadertest {

using graphtest::MapCreator;
using graphtest::TestBlock;
inline std::string captureLog(const std::function<void()>& run) { return graphtest::captureOutput(run); }

// The tag is padded so that the text starts at the twelfth character in each of the three line
// forms: 7 characters plus 4 spaces here, 9 plus 2 for a warning. The newline is part of the line,
// so the expected output of several messages is built by adding these strings together.
inline std::string errorLine(const std::string& text) { return "[ERROR]    " + text + "\n"; }
inline std::string warningLine(const std::string& text) { return "[WARNING]  " + text + "\n"; }
inline std::string debugLine(const std::string& text) { return "[DEBUG]    " + text + "\n"; }

// A context with no hit, ray or render context, owned by the calling thread.
inline kx::ShaderContext& sample() {
    // Built on the first call in each thread and handed out again afterwards, so anything a node
    // stores in it is still there for the next call on that thread.
    static thread_local kx::ShaderContext context(nullptr, nullptr, nullptr);
    return context;
}

// Compares exactly, alpha included and with no tolerance. A NaN component makes a colour unequal
// even to itself, while -0.0 equals 0.0.
inline bool sameColor(const kx::Color& a, const kx::Color& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// An input fed by a node it owns; its init answers `initResult` and counts.
class NodeChannel : public kx::ShaderChannel {
public:
    // Here `node` means the parameter, which must not be null. The base class is initialised
    // before the member, so the type is read while the parameter still holds the node, and only
    // then is it moved.
    NodeChannel(std::string name, std::unique_ptr<kx::ShaderNode> node)
        : kx::ShaderChannel(std::move(name), node->getType()), node(std::move(node)) {}

    [[nodiscard]] kx::ShaderNode* getNode() const override { return node.get(); }
    [[nodiscard]] bool init(kx::ShaderBlock&) override {
        ++initCalls;
        return initResult;
    }
    void accept(kx::ShaderVisitor& visitor) override { visitor.visitOtherChannel(*this); }

    // Public, so a test can change the answer through the pointer that addInput returns, after the
    // block has taken the channel.
    bool initResult = true;
    int initCalls = 0;

private:
    std::unique_ptr<kx::ShaderNode> node;
};

// Stores a NodeChannel feeding `node` as input `name` of `block`.
inline NodeChannel* addInput(kx::ShaderBlock& block, const std::string& name, std::unique_ptr<kx::ShaderNode> node) {
    auto channel = std::make_unique<NodeChannel>(name, std::move(node));
    // Taken before the move, which leaves `channel` empty. Ownership goes to the block, so the
    // caller must not delete the result.
    NodeChannel* raw = channel.get();
    // An EXPECT, since gtest's fatal ASSERT macros return without a value and do not compile in a
    // function that returns a pointer.
    EXPECT_TRUE(block.addChannel(std::move(channel)));
    return raw;
}

class TestColorNode : public kx::ColorNode {
public:
    // The secondary defaults to nines, so a calculation that reads it in place of an ordinary
    // primary shows at once.
    explicit TestColorNode(const kx::Color& primary, const kx::Color& secondary = kx::Color(9, 9, 9, 9))
        : primary(primary), secondary(secondary) {}
    [[nodiscard]] kx::Color calcColor(kx::ShaderContext&) const override { return primary; }
    [[nodiscard]] kx::Color calcColorSecondary(kx::ShaderContext&) const override { return secondary; }
    // The bounds are fixed and independent of the stored colours. Each component differs, so a
    // swapped one shows in a converted bound.
    [[nodiscard]] kx::Color minColor() const override { return kx::Color(-1, -2, -3, -4); }
    [[nodiscard]] kx::Color maxColor() const override { return kx::Color(1, 2, 3, 4); }

    kx::Color primary;
    kx::Color secondary;
};

class TestVec3Node : public kx::Vec3Node {
public:
    explicit TestVec3Node(const kx::Vec3<float>& primary, const kx::Vec3<float>& secondary = {9, 9, 9})
        : primary(primary), secondary(secondary) {}
    [[nodiscard]] kx::Vec3<float> calcVec3(kx::ShaderContext&) const override { return primary; }
    [[nodiscard]] kx::Vec3<float> calcVec3Secondary(kx::ShaderContext&) const override { return secondary; }
    [[nodiscard]] kx::Vec3<float> minVec3() const override { return kx::Vec3<float>(-1, -2, -3); }
    [[nodiscard]] kx::Vec3<float> maxVec3() const override { return kx::Vec3<float>(1, 2, 3); }

    kx::Vec3<float> primary;
    kx::Vec3<float> secondary;
};

class TestVec2Node : public kx::Vec2Node {
public:
    explicit TestVec2Node(const kx::Vec2<float>& value) : value(value) {}
    [[nodiscard]] kx::Vec2<float> calcVec2(kx::ShaderContext&) const override { return value; }
    kx::Vec2<float> value;
};

// A float whose constancy, init and prepare answers are chosen and counted.
class TestFloatNode : public kx::FloatNode {
public:
    explicit TestFloatNode(float value, bool constant = false) : value(value), constant(constant) {}
    [[nodiscard]] float calcFloat(kx::ShaderContext&) const override { return value; }
    [[nodiscard]] bool isConstant() const override { return constant; }
    // The call is counted before the answer is given, so refused calls count too.
    [[nodiscard]] bool init(kx::ShaderBlock&) override {
        ++initCalls;
        return initResult;
    }
    [[nodiscard]] bool prepare(kx::ShaderLinkContext&) override {
        ++prepareCalls;
        return prepareResult;
    }

    float value;
    bool constant;
    bool initResult = true;
    bool prepareResult = true;
    int initCalls = 0;
    int prepareCalls = 0;
};

class TestIntNode : public kx::IntNode {
public:
    explicit TestIntNode(int value) : value(value) {}
    [[nodiscard]] int calcInt(kx::ShaderContext&) const override { return value; }
    int value;
};

class TestBoolNode : public kx::BoolNode {
public:
    explicit TestBoolNode(bool value) : value(value) {}
    [[nodiscard]] bool calcBool(kx::ShaderContext&) const override { return value; }
    bool value;
};

} // namespace shadertest
