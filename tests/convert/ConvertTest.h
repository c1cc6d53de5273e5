// The fixture of the conversion tests: a fresh host scene per test, built in
// VEL, whose nodes become blocks through the small block table of the tests.
#pragma once

#include "core/Log.h"
#include "raytrace/ShaderContext.h"
#include "shading/ImplicitNode.h"
#include "shading/ShaderChannel.h"
#include "support/CapturedOutput.h"
#include "support/ConvertTestBlocks.h"

#include "HostTestSupport.h"

#include <functional>
#include <memory>
#include <string>

namespace converttest {

inline constexpr float kGamma22 = 1.0f / 2.2f;

// Evaluations outside a render use a zero context the tests own.
inline kx::ShaderContext& zeroContext() {
    static kx::ShaderContext zero = kx::ShaderContext::makeZeroContext();
    return zero;
}

class ConvertTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        kx::registerImplicitValues();
        kx::MessageLog::instance().setTypeEnabled(kx::DEBUG, true);
    }
    void TearDown() override {
        kx::MessageLog::instance().setTypeEnabled(kx::DEBUG, false);
        HostTest::TearDown();
    }

    // The block of `name` as the table makes it, with its upstream network,
    // not linked.
    kx::ShaderBlock& block(const std::string& name) {
        kx::ShaderBlock* made = table->getBlock(name);
        EXPECT_NE(made, nullptr) << name;
        return *made;
    }
    // The same, linked; the test fails when linking fails.
    kx::ShaderBlock& linked(const std::string& name) {
        kx::ShaderBlock& made = block(name);
        EXPECT_TRUE(made.link()) << name;
        return made;
    }
    template <typename T>
    static T* channelAs(const kx::ShaderBlock& block, const std::string& name) {
        return dynamic_cast<T*>(block.getChannel(name));
    }
    static std::string logOf(const std::function<void()>& body) { return testsupport::captureOutput(body); }

    std::unique_ptr<TestBlockTable> table = std::make_unique<TestBlockTable>(1.0f);
};

} // namespace converttest
