/*
 * Checks the message log by its results: which message types each of eight channels shows, the
 * exact text that reaches standard output, and the lines copied to a debug file. The log is one
 * shared object returned by instance(), so masks and debug file carry over from case to case until
 * the fixture puts them back. A single message goes through capture(), while cases that print a
 * sequence or need their own format open the stdout capture by hand.
 */
#include "core/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// A file that can't be opened gives an empty string, so a missing debug file shows up as a failed
// comparison and not as a crash.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Restores the default masks and no debug file after each test.
class MessageLogTest : public ::testing::Test {
protected:
    void TearDown() override {
        auto& log = kx::MessageLog::instance();
        // The order matters: the seven type bits are cleared first and the default ones set after,
        // so a bit that a test switched on, such as DEBUG, doesn't leak into the next test.
        log.setTypeEnabled(0x7F, false);
        log.setTypeEnabled(kx::MessageLog::kDefaultMask, true);
        log.clearDebugFile();
    }
    // The text is passed as an argument to "%s", so a percent sign in it isn't read as a
    // conversion. gtest allows one stdout capture at a time, so this must not be called while
    // another is open.
    static std::string capture(int type, int channel, const char* text) {
        testing::internal::CaptureStdout();
        printMessage(type, channel, "%s", text);
        return testing::internal::GetCapturedStdout();
    }
    // The process id in the name keeps test runs that go on at the same time from sharing a file.
    static std::string tempPath(const char* name) {
        return (std::filesystem::temp_directory_path() /
                (std::string(name) + std::to_string(getpid())))
            .string();
    }
};

TEST_F(MessageLogTest, DefaultMasksShowAllButDebugAndVerbose) {
    struct Case {
        int type;
        const char* expected;
    };
    const Case cases[] = {
        {kx::DEBUG, ""},
        {kx::VERBOSE, ""},
        {kx::PROGRESS, "[PROGRESS] hello\n"},
        {kx::WARNING, "[WARNING]  hello\n"},
        {kx::INFO, "[INFO]     hello\n"},
        {kx::BENCH, "[BENCH]    hello\n"},
        {kx::ERROR, "[ERROR]    hello\n"},
        {0, ""},
        {128, ""},
    };
    // 0x7C is 0x7F without its two lowest bits, in line with the two named types in the table that
    // print nothing. Type 0 has no bit to match a mask, and 128 lies above the seven bits.
    for (int channel = 0; channel < 8; ++channel) {
        EXPECT_EQ(kx::MessageLog::instance().channelMask(channel), 0x7Cu);
        for (const Case& c : cases)
            EXPECT_EQ(capture(c.type, channel, "hello"), c.expected)
                << "type " << c.type << " channel " << channel;
    }
}

TEST_F(MessageLogTest, CombinedTypeBitsPrintUnknownPrefixWhenEnabled) {
    // Type 3 consists of the two low bits, both off by default. Once VERBOSE is on, one bit shared
    // with the mask is enough to show the message, but the prefix goes by the whole value, and a
    // combination has none of its own.
    EXPECT_EQ(capture(3, 6, "x"), "");
    kx::MessageLog::instance().setTypeEnabled(kx::VERBOSE, true);
    EXPECT_EQ(capture(3, 6, "x"), "[UNKNOWN]  x\n");
    EXPECT_EQ(capture(kx::ERROR | kx::WARNING, 6, "y"), "[UNKNOWN]  y\n");
}

TEST_F(MessageLogTest, TypeSwitchAppliesToAllChannelsAndOverridesChannelSettings) {
    auto& log = kx::MessageLog::instance();
    log.setTypeEnabled(kx::ERROR, false);
    for (int c = 0; c < 8; ++c) EXPECT_EQ(capture(kx::ERROR, c, "e"), "");

    // A channel setting touches its own channel only, so DEBUG appears on 2 and stays hidden on 3.
    log.setChannelTypeEnabled(2, kx::DEBUG, true);
    EXPECT_EQ(capture(kx::DEBUG, 2, "d"), "[DEBUG]    d\n");
    EXPECT_EQ(capture(kx::DEBUG, 3, "d"), "");

    log.setTypeEnabled(kx::ERROR, true);
    // The switch for a type rewrites that bit in each channel, so the DEBUG choice made for
    // channel 2 above is lost.
    log.setTypeEnabled(kx::DEBUG, false);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(capture(kx::ERROR, c, "e"), "[ERROR]    e\n");
        EXPECT_EQ(capture(kx::DEBUG, c, "d"), "");
    }
}

TEST_F(MessageLogTest, OutOfRangeChannelsAreNeverShownAndIgnoredBySetters) {
    auto& log = kx::MessageLog::instance();
    log.setChannelTypeEnabled(8, kx::DEBUG, true);
    log.setChannelTypeEnabled(-1, kx::DEBUG, true);
    EXPECT_EQ(capture(kx::ERROR, 8, "x"), "");
    EXPECT_EQ(capture(kx::ERROR, -1, "x"), "");
    EXPECT_EQ(capture(kx::ERROR, 1000000, "x"), "");
    // An invalid channel reads as an empty mask, which fits with even ERROR being hidden there.
    EXPECT_EQ(log.channelMask(8), 0u);
}

TEST_F(MessageLogTest, LongTextIsCutToTheBuffer) {
    // The text is far longer than the buffer, whose last place goes to the terminator, so
    // kMessageBufferSize - 1 characters are left between the 11 of the prefix and the newline.
    const std::string longText(10000, 'a');
    const std::string out = capture(kx::ERROR, 6, longText.c_str());
    // Prefix + at most 4103 characters + newline.
    EXPECT_EQ(out.size(), 11u + kMessageBufferSize - 1 + 1);
    EXPECT_EQ(out.substr(0, 11), "[ERROR]    ");
    EXPECT_EQ(out.back(), '\n');
}

TEST_F(MessageLogTest, FormatsLikePrintf) {
    testing::internal::CaptureStdout();
    printMessage(kx::WARNING, 6, "%d %s %.2f %%", 7, "seven", 7.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[WARNING]  7 seven 7.00 %\n");
}

TEST_F(MessageLogTest, DebugFileGetsHeaderPerSetAndEveryShownLine) {
    const std::string path = tempPath("nimbal_debug_");
    // Setting a debug file adds to what is there, so a leftover from an earlier run would spoil
    // the comparison.
    std::filesystem::remove(path);
    auto& log = kx::MessageLog::instance();
    const std::string header = " +++++++++++++++ NIMBAL RENDERER DEBUG MESSAGES +++++++++++ \n";

    testing::internal::CaptureStdout();
    log.setDebugFile(path);
    printMessage(kx::ERROR, 6, "first");
    printMessage(kx::DEBUG, 6, "hidden");
    // Setting the same path again keeps the first line and writes a second header below it.
    log.setDebugFile(path);
    // The log adds its own newline whatever the text ends with, hence the blank line expected in
    // both outputs.
    printMessage(kx::INFO, 0, "text ending in newline\n");
    log.clearDebugFile();
    printMessage(kx::ERROR, 6, "after clear");
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(readFile(path), header + "[ERROR]    first\n" + header +
                                  "[INFO]     text ending in newline\n\n");
    EXPECT_EQ(out, "[ERROR]    first\n[INFO]     text ending in newline\n\n[ERROR]    after clear\n");
    std::filesystem::remove(path);
}

TEST_F(MessageLogTest, UnopenableDebugFileIsSkippedSilently) {
    auto& log = kx::MessageLog::instance();
    testing::internal::CaptureStdout();
    log.setDebugFile("/nonexistent-dir-for-nimbal/nimbal/temp/debug.out");
    // Failing to open the file must not cost the message its place on standard output, nor create
    // the missing folders.
    printMessage(kx::ERROR, 6, "still shown");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR]    still shown\n");
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-dir-for-nimbal"));
}

} // namespace
