/*
 * Checks two output records: the colour correction applied to outputs, and the switches that
 * choose which message types get logged. The first is plain stored data. The second acts on the
 * MessageLog singleton when apply() is called, turning seven booleans into one bit mask for each
 * channel and optionally opening a debug file below the project directory. Because that log is
 * shared by the whole process, the tests that call apply() run in a fixture that resets it
 * afterwards.
 */
#include "config/OutputSettings.h"

#include "SettingsTableCheck.h"
#include "core/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using settingstest::EnumRow;
using settingstest::MemberRow;

TEST(ColorCorrectionSettings, MembersDefaultsAndHelpTexts) {
    const MemberRow rows[] = {
        {"colorCorrection", "None",
         "What type of color correction to do to outputs, None, Gamma and SRGB are the supported "
         "values"},
        {"gamma", "1", "Sets output gamma correction. Only valid if outputCorrection is set to Gamma"},
    };
    kx::ColorCorrectionSettings s;
    // The record's type name is "outputCorrection", not the class name, and the gamma help text
    // refers to the record by that name.
    settingstest::expectMembers(s, "outputCorrection", rows);
    const EnumRow kinds[] = {{"None", 0}, {"Gamma", 1}, {"SRGB", 2}};
    settingstest::expectEnumTable<kx::ColorCorrection>("ColorCorrection", kinds);
}

TEST(ColorCorrectionSettings, UnnamedKindsAreStoredAndCopied) {
    // The image-side factory decides what an unnamed kind means.
    kx::ColorCorrectionSettings s;
    // The named kinds are 0 to 2, so 3 has no name. set() stores it unchecked, toString() gives an
    // empty string, and the copy must carry the number because the text form has lost it.
    s.colorCorrection.set(3);
    s.gamma.value = 2.2f;
    EXPECT_EQ(s.colorCorrection.toString(), "");
    kx::ColorCorrectionSettings copy(s);
    EXPECT_EQ(copy.colorCorrection.get(), 3);
    EXPECT_EQ(copy.gamma.value, 2.2f);
}

TEST(OutputVerbosity, MembersDefaultsAndHelpTexts) {
    const MemberRow rows[] = {
        {"errorPrint", "1", "Enable messages of error type"},
        {"warningPrint", "1", "Enable messages of warning type"},
        {"benchmarkPrint", "0", "Enable messages of benchmark type"},
        {"progressPrint", "1", "Enable messages of progress type"},
        {"infoPrint", "0", "Enable messages of info type"},
        {"verbosePrint", "0", "Enable messages of verbose type"},
        {"debugPrint", "0", "Enable messages of debug type"},
        {"debugFile", "0", "Enable saving all log messages to file."},
    };
    kx::OutputVerbosity s;
    settingstest::expectMembers(s, "outputVerbosity", rows);
}

// Restores the log's default masks and no debug file after each test.
class OutputVerbosityApply : public ::testing::Test {
protected:
    void TearDown() override {
        auto& log = kx::MessageLog::instance();
        // Clearing all seven type bits comes first. Enabling the default mask only adds bits, so
        // without this step a type switched on by a test would stay on for the next one.
        log.setTypeEnabled(0x7F, false);
        log.setTypeEnabled(kx::MessageLog::kDefaultMask, true);
        log.clearDebugFile();
    }
    static void expectMaskOnAllChannels(uint32_t mask, const char* label) {
        for (int c = 0; c < kx::kChannelCount; ++c)
            EXPECT_EQ(kx::MessageLog::instance().channelMask(c), mask) << label << " channel " << c;
    }
};

TEST_F(OutputVerbosityApply, SwitchesSetTheMaskOfEveryChannel) {
    struct Case {
        const char* label;
        bool error, warning, benchmark, progress, info, verbose, debug;
        uint32_t mask;
    };
    // The single-switch rows pin one bit per message type, and the combined rows are their sums.
    // The defaults enable error, warning and progress: 0x40 + 0x08 + 0x04 = 0x4C. All seven bits
    // together give 0x7F.
    const Case cases[] = {
        {"defaults", true, true, false, true, false, false, false, 0x4C},
        {"all on", true, true, true, true, true, true, true, 0x7F},
        {"all off", false, false, false, false, false, false, false, 0x00},
        {"error only", true, false, false, false, false, false, false, 0x40},
        {"warning only", false, true, false, false, false, false, false, 0x08},
        {"benchmark only", false, false, true, false, false, false, false, 0x20},
        {"progress only", false, false, false, true, false, false, false, 0x04},
        {"info only", false, false, false, false, true, false, false, 0x10},
        {"verbose only", false, false, false, false, false, true, false, 0x02},
        {"debug only", false, false, false, false, false, false, true, 0x01},
    };
    // The log keeps its masks from one row to the next, so a row also shows that apply() clears
    // bits. "all off" starts from the 0x7F left by "all on" and must end at 0x00.
    auto& log = kx::MessageLog::instance();
    for (const Case& c : cases) {
        // A channel switched on by itself is overridden too.
        log.setChannelTypeEnabled(3, 0x7F, true);
        kx::OutputVerbosity v;
        v.errorPrint.value = c.error;
        v.warningPrint.value = c.warning;
        v.benchmarkPrint.value = c.benchmark;
        v.progressPrint.value = c.progress;
        v.infoPrint.value = c.info;
        v.verbosePrint.value = c.verbose;
        v.debugPrint.value = c.debug;
        // debugFile keeps its default of false here, so the path is not used and the log must
        // report no debug file.
        v.apply("/unused");
        expectMaskOnAllChannels(c.mask, c.label);
        EXPECT_EQ(log.debugFile(), "") << c.label;
    }
}

TEST_F(OutputVerbosityApply, DebugFileUnderTheProjectDirectoryIsSetAndCleared) {
    // The process id in the directory name keeps test processes running at the same time out of
    // each other's files.
    const std::filesystem::path project =
        std::filesystem::temp_directory_path() / ("nimbal_project_" + std::to_string(getpid()));
    std::filesystem::create_directories(project / "nimbal" / "temp");
    const std::string expectedPath = project.string() + "/nimbal/temp/debug.out";

    kx::OutputVerbosity v;
    v.debugFile.value = true;
    v.apply(project.string());
    auto& log = kx::MessageLog::instance();
    EXPECT_EQ(log.debugFile(), expectedPath);
    // The file is read while it is still the log's debug file, so the banner must have reached the
    // disk by the time apply() returns, and it must be the only content.
    std::ifstream in(expectedPath);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), " +++++++++++++++ NIMBAL RENDERER DEBUG MESSAGES +++++++++++ \n");

    // Applying again with the switch off must drop the path set by the first call. This happens
    // before the directory is deleted, so the log no longer names a file inside it.
    v.debugFile.value = false;
    v.apply(project.string());
    EXPECT_EQ(log.debugFile(), "");
    std::filesystem::remove_all(project);
}

} // namespace
