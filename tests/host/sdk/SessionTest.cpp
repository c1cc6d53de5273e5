// Session controls used by vexa-host and the tests: the progress-cancel
// poll, the VEL record's dump and the record of undoable texts.
#include "HostTestSupport.h"

#include "vexa/VGlobal.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using hosttest::HostTest;

class SessionTest : public HostTest {
protected:
    void TearDown() override {
        vexahost::Session::setProgressCancelAfter(0);
        HostTest::TearDown();
    }
};

TEST_F(SessionTest, ProgressCancelsFromTheNthPoll) {
    struct Case {
        int after;
        std::vector<std::string> answers;
    };
    for (const Case& c : {Case{0, {"0", "0", "0"}}, Case{1, {"1", "1", "1"}}, Case{3, {"0", "0", "1", "1"}}}) {
        vexahost::Session::setProgressCancelAfter(c.after);
        for (size_t i = 0; i < c.answers.size(); ++i)
            EXPECT_EQ(vel("progressWindow -query -isCancelled"), c.answers[i]) << "after " << c.after << " poll " << i;
    }
    EXPECT_EQ(vexahost::Session::progressPolls(), 4);
    // The start-up script's procedure asks the same question.
    vexahost::Session::setProgressCancelAfter(2);
    vel(std::string("source \"") + HOST_STARTUP_SCRIPT + "\"");
    EXPECT_EQ(vel("kxrProgressIsCancelled"), "0");
    EXPECT_EQ(vel("kxrProgressIsCancelled"), "1");
    velError("progressWindow -isCancelled");
}

TEST_F(SessionTest, VelLogDumpsOneTextPerLine) {
    vel("createNode transform -n a;\nsetAttr a.translateX 2");
    std::string path = ::testing::TempDir() + "/sessionTestVel.txt";
    std::string error;
    ASSERT_TRUE(vexahost::Session::writeVelLog(path, error)) << error;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("createNode transform -n a;\\nsetAttr a.translateX 2\n"), std::string::npos) << text.str();
    EXPECT_FALSE(vexahost::Session::writeVelLog("/nonexistent/dir/log.txt", error));
    std::remove(path.c_str());
}

// Procedures and global variables outlive a scene reset; resetVel forgets
// them and keeps the builtins.
TEST_F(SessionTest, ResetVelForgetsProceduresAndGlobalsOnly) {
    const std::string readCount = "global proc int sessionCountNow() { return $sessionCount; } sessionCountNow()";
    vel("global proc string sessionGreeting() { return \"hi\"; }\nint $sessionCount = 3;");
    vexahost::Session::resetScene();
    EXPECT_EQ(vel("sessionGreeting"), "hi");
    EXPECT_EQ(vel(readCount), "3");
    vexahost::Session::resetVel();
    (void)velError("sessionGreeting");
    (void)velError("sessionCountNow");
    (void)velError(readCount);
    EXPECT_EQ(vel("createNode transform -n a"), "a");
}

// Texts sent with undo on are recorded apart; every text runs either way.
TEST_F(SessionTest, TextsSentWithUndoOnAreRecorded) {
    ASSERT_TRUE(VGlobal::executeCommand("createNode transform -n a", false, true));
    ASSERT_TRUE(VGlobal::executeCommand("setAttr a.translateX 2", false, false));
    VString name;
    ASSERT_TRUE(VGlobal::executeCommand("createNode transform -n b", name, false, true));
    EXPECT_EQ(vexahost::Session::undoableTexts(),
              (std::vector<std::string>{"createNode transform -n a", "createNode transform -n b"}));
    EXPECT_EQ(vel("getAttr a.translateX"), "2");
    vexahost::Session::clearRecords();
    EXPECT_TRUE(vexahost::Session::undoableTexts().empty());
}

// `file -rename` names the scene file the library reads back through
// VFileIO::currentFile; vexa-host starts it at the script's path.
TEST_F(SessionTest, FileRenameNamesTheSceneFile) {
    vexahost::Session::setSceneFile("/work/scenes/main.vel");
    EXPECT_EQ(VFileIO::currentFile().str(), "/work/scenes/main.vel");
    EXPECT_EQ(vel("file -rename \"scenes/shot 1.vb\""), "scenes/shot 1.vb");
    EXPECT_EQ(VFileIO::currentFile().str(), "scenes/shot 1.vb");
    for (const char* bad : {"file", "file -rename \"\"", "file -rename a.vb b"}) {
        (void)velError(bad);
        EXPECT_EQ(VFileIO::currentFile().str(), "scenes/shot 1.vb") << bad;
    }
}

} // namespace
