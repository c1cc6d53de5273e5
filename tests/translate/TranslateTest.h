// The fixture of the options-reader tests: a fresh host scene per test with
// the query plug-in loaded in process (the renderer's options node type and
// the start-up script's procedures), and the message log put back as it was.
#pragma once

#include "core/Log.h"
#include "support/CapturedOutput.h"
#include "support/SettingsListing.h"

#include "HostTestSupport.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace translatetest {

class TranslateTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        kx::MessageLog& log = kx::MessageLog::instance();
        for (int c = 0; c < kx::kChannelCount; ++c) masks[c] = log.channelMask(c);
        std::string error;
        ASSERT_TRUE(plugin.load(VEXA_QUERY_PLUGIN, error)) << error;
    }
    void TearDown() override {
        vexahost::Session::resetScene();
        std::string error;
        EXPECT_TRUE(plugin.unload(error)) << error;
        kx::MessageLog& log = kx::MessageLog::instance();
        for (int c = 0; c < kx::kChannelCount; ++c) {
            log.setChannelTypeEnabled(c, ~0, false);
            log.setChannelTypeEnabled(c, static_cast<int>(masks[c]), true);
        }
        log.clearDebugFile();
        HostTest::TearDown();
    }
    // The options node, then `script` (VEL run after it is made).
    void options(const std::string& script = "") {
        vel("createNode kxrOptionsNode -n NimbalRenderOptions;" + script);
    }
    // An options node of the bare type holding only `attributes`, plain
    // numbers given as "<longName> <addAttr kind> [default]", then `script`:
    // the node's own enum fields and limits refuse the values that readers
    // must still survive.
    void plainOptions(std::initializer_list<const char*> attributes, const std::string& script = "") {
        std::string make = "queryOptionsType bare; createNode kxrOptionsNode -n NimbalRenderOptions;";
        for (const char* attribute : attributes) {
            const std::string row = attribute;
            const size_t kind = row.find(' ');
            const size_t value = row.find(' ', kind + 1);
            make += "addAttr -ln " + row.substr(0, kind) + " -at " + row.substr(kind + 1, value - kind - 1) +
                    (value == std::string::npos ? "" : " -dv " + row.substr(value + 1)) + " NimbalRenderOptions;";
        }
        vel(make + script);
    }
    // The log lines written while `body` runs.
    static std::string logOf(const std::function<void()>& body) { return testsupport::captureOutput(body); }
    static std::string listing(const kx::KXCComplexType& record) { return testsupport::settingsListing(record); }

    vexahost::LoadedPlugin plugin;
    std::array<uint32_t, kx::kChannelCount> masks{};
};

} // namespace translatetest
