// A fixture with the real library loaded into the host in process, so that
// its commands run through VEL and their results, messages and the texts
// they send can be read back.
#pragma once

#include "HostTestSupport.h"

#include "vexahost/Session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbaltest {

class LoadedNimbal : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        std::string error;
        ASSERT_TRUE(plugin.load(NIMBAL_PLUGIN, error)) << error;
        vexahost::Session::clearRecords();
    }
    void TearDown() override {
        vexahost::Session::resetScene();
        std::string error;
        EXPECT_TRUE(plugin.unload(error)) << error;
        HostTest::TearDown();
    }
    // The VEL texts received since the records were cleared that start with
    // `prefix`.
    static std::vector<std::string> sentTexts(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& text : vexahost::Session::velLog())
            if (text.compare(0, prefix.size(), prefix) == 0) out.push_back(text);
        return out;
    }
    // The texts of the host's messages of one kind, in order.
    static std::vector<std::string> messagesOf(vexahost::HostMessage::Kind kind) {
        std::vector<std::string> out;
        for (const vexahost::HostMessage& m : vexahost::Session::messages())
            if (m.kind == kind) out.push_back(m.text);
        return out;
    }

    vexahost::LoadedPlugin plugin;
};

} // namespace nimbaltest
