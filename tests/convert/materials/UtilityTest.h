// The fixture of the utility-node tests: a fresh host scene per test, built
// in VEL, converted with the converter's own classes plus the utility
// blocks, and evaluated on hand-made hits.
#pragma once

#include "convert/BlockClassRegistry.h"
#include "convert/VexaShaderConverter.h"
#include "convert/materials/UtilityBlocks.h"
#include "core/Log.h"
#include "raytrace/ShaderContext.h"
#include "shading/ImplicitNode.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderNode.h"
#include "support/CapturedOutput.h"
#include "support/ShaderContextFixture.h"

#include "HostTestSupport.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace utilitytest {

using V3 = kx::Vec3<float>;

// Evaluations outside a render use a zero context the tests own.
inline kx::ShaderContext& zeroContext() {
    static kx::ShaderContext zero = kx::ShaderContext::makeZeroContext();
    return zero;
}

inline const kx::BlockClassRegistry& utilityRegistry() {
    static const kx::BlockClassRegistry registry = [] {
        kx::BlockClassRegistry filled;
        kx::registerConvertBlocks(filled);
        kx::registerUtilityBlocks(filled);
        return filled;
    }();
    return registry;
}

// A hit at (x, 0, 0) on a surface facing +z, with UV (x, 0), seen along a
// ray tilted so that its facing ratio is `facing`.
struct Hit {
    explicit Hit(float facing = 1.0f, float x = 0.0f) : hand(nullptr, nullptr, V3(x, 0, 0)) {
        const float s = std::sqrt(std::max(0.0f, 1.0f - facing * facing));
        hand.ray.direction = V3(s, 0, -facing);
        hand.hit.uv = kx::Vec2<float>(x, 0);
    }
    kx::ShaderContext& context() { return hand.context; }
    sctest::HandContext hand;
};

class UtilityTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        kx::registerImplicitValues();
    }

    // The output `output` of the linked network of host node `name`; the
    // test fails when the network does not link or has no such output.
    kx::ShaderNode& output(const std::string& name, const std::string& output) {
        kx::ShaderBlock* block = converter->getBlock(name);
        EXPECT_NE(block, nullptr) << name;
        static kx::ShaderNode* none = nullptr;
        if (!block) return *none;
        EXPECT_TRUE(block->link()) << name;
        kx::ShaderNode* node = block->getOutputNode(output);
        EXPECT_NE(node, nullptr) << name << "." << output;
        return *node;
    }
    kx::ShaderBlock* block(const std::string& name) { return converter->getBlock(name); }
    // A fresh host scene and converter within one test.
    void restart() {
        converter.reset();
        TearDown();
        SetUp();
        converter = std::make_unique<kx::VexaShaderConverter>(utilityRegistry(), nullptr, 1.0f);
    }

    static std::string logOf(const std::function<void()>& body) { return testsupport::captureOutput(body); }

    std::unique_ptr<kx::VexaShaderConverter> converter =
        std::make_unique<kx::VexaShaderConverter>(utilityRegistry(), nullptr, 1.0f);
};

inline void expectVec3(const V3& actual, const V3& expected, float tolerance = 1e-5f) {
    sctest::expectVecNear(actual, expected, tolerance);
}
inline void expectColor(const kx::Color& actual, const kx::Color& expected, float tolerance = 1e-5f) {
    sctest::expectColorNear(actual, expected, tolerance);
}

} // namespace utilitytest
