// The fixture of the host-access tests: a fresh host scene per test, with
// the DEBUG lines of the message log shown so that tests can read them.
#pragma once

#include "core/Log.h"
#include "support/CapturedOutput.h"

#include "HostTestSupport.h"

#include <functional>
#include <string>

namespace vexatest {

class VexaTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        kx::MessageLog::instance().setTypeEnabled(kx::DEBUG, true);
    }
    void TearDown() override {
        kx::MessageLog::instance().setTypeEnabled(kx::DEBUG, false);
        HostTest::TearDown();
    }
    static VFnDependencyNode node(const std::string& name) { return VFnDependencyNode(hosttest::nodeNamed(name)); }
    // The log lines written while `body` runs.
    static std::string logOf(const std::function<void()>& body) { return testsupport::captureOutput(body); }
};

} // namespace vexatest
