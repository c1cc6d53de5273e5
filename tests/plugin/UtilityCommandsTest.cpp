// The small utility commands of the loaded library: an OpenEXR file's
// channel names, clearing a texture-cache folder, the command that always
// fails and the build's internal values.
#include "LoadedNimbal.h"

#include "CapturedOutput.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfTiledRgbaFile.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::captureOutput;
using vexahost::HostMessage;
using vexahost::Session;
using vexahost::VelValue;

// Gives each test its own scratch folder, made before the body runs and removed after it. The
// process id and the test name are both in the folder's name, so test processes running side by
// side don't share files.
class UtilityCommands : public nimbaltest::LoadedNimbal {
protected:
    void SetUp() override {
        LoadedNimbal::SetUp();
        folder = fs::temp_directory_path() / ("nimbal-utility-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
    }
    void TearDown() override {
        // With an error code remove_all reports a failed deletion instead of throwing, so the base
        // class's TearDown still runs.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        LoadedNimbal::TearDown();
    }
    std::string file(const std::string& name) const { return (folder / name).string(); }
    // Runs `text`; its status and result, and what the log printed.
    struct Run {
        bool ok = false;
        VelValue result;
        std::string log;
    };
    // The command runs inside the capture, so whatever it prints lands in log, while its status
    // and result are written to r through the reference. A refused command is returned like any
    // other, which lets tests check failures too.
    static Run run(const std::string& text) {
        Run r;
        r.log = captureOutput([&] { r.ok = static_cast<bool>(Session::run(text, &r.result)); });
        return r;
    }

    fs::path folder;
};

// A scan-line file of 2 x 2 pixels with the given half-float channels.
void writeChannels(const std::string& path, const std::vector<std::string>& names) {
    Imf::Header header(2, 2);
    for (const std::string& name : names) header.channels().insert(name, Imf::Channel(Imf::HALF));
    std::vector<Imf::Rgba> pixels(4);
    Imf::FrameBuffer buffer;
    // Every slice starts at the same r member, so the channels share their values and differ only
    // in name. Strides are in bytes: one Rgba of 8 bytes across, two of them (16) down, so pixel
    // (1, 1) is read at 8 + 16 = 24, which is pixels[3].
    for (const std::string& name : names)
        buffer.insert(name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(&pixels[0].r), sizeof(Imf::Rgba),
                                       2 * sizeof(Imf::Rgba)));
    Imf::OutputFile out(path.c_str(), header);
    out.setFrameBuffer(buffer);
    out.writePixels(2);
}

// A tiled file carrying the texture cache's version attribute.
void writeCacheFile(const std::string& path) {
    Imf::Header header(4, 4);
    // The attribute has to be in the header before the file is opened, because the constructor
    // below writes the header out.
    header.insert("TCVersion", Imf::IntAttribute(1));
    Imf::TiledRgbaOutputFile out(path.c_str(), header, Imf::WRITE_RGBA, 4, 4, Imf::ONE_LEVEL);
    std::vector<Imf::Rgba> pixels(16);
    // These strides count pixels, not bytes as in writeChannels: 1 across and 4 down for a row of
    // four. The tile is as large as the image, so the single writeTile completes the file.
    out.setFrameBuffer(pixels.data(), 1, 4);
    out.writeTile(0, 0);
}

TEST_F(UtilityCommands, FileLayersGivesEveryChannelNameOnceInByteOrder) {
    const std::string path = file("layers.exr");
    writeChannels(path, {"R", "G", "B", "A", "diffuse.R", "diffuse.G", "Z"});
    const Run r = run("kxrGetFileLayersCmd \"" + path + "\"");
    ASSERT_TRUE(r.ok) << r.log;
    // Byte order puts capitals before small letters, so "Z" comes before "diffuse.G". The names
    // were passed in another order, so the result can't just repeat the input list.
    EXPECT_EQ(r.result.strings, (std::vector<std::string>{"A", "B", "G", "R", "Z", "diffuse.G", "diffuse.R"}));
}

TEST_F(UtilityCommands, FileLayersRefusesOtherSuffixesSilentlyAndReportsUnreadableFiles) {
    // This file and noSuffix are valid images, so only their names can cause the refusal. text.exr
    // is the opposite: a good suffix on unreadable content.
    writeChannels(file("upper.EXR"), {"R"});
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the command reads it.
    std::ofstream(file("text.exr")) << "not an image";
    writeChannels(file("noSuffix"), {"R"});
    struct Case {
        std::string args;
        std::string logged; // empty: nothing logged
    };
    const Case cases[] = {
        {"\"" + file("upper.EXR") + "\"", ""},
        {"\"" + file("noSuffix") + "\"", ""},
        {"\"" + file("text.exr") + "\"", "Error reading file " + file("text.exr")},
        {"\"" + file("missing.exr") + "\"", "Error reading file " + file("missing.exr")},
        {"", "Invalid parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Run r = run("kxrGetFileLayersCmd " + c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.result.strings, std::vector<std::string>{});
        // An empty expectation needs its own branch, since searching for "" succeeds in any log
        // and would prove nothing.
        if (c.logged.empty()) EXPECT_EQ(r.log, "");
        else EXPECT_NE(r.log.find(c.logged), std::string::npos) << r.log;
    }
}

TEST_F(UtilityCommands, ClearTextureCacheDeletesOnlyTheFolderOwnCacheFiles) {
    writeCacheFile(file("a.exr"));
    writeCacheFile(file("b.tex"));
    // Has the .exr suffix but neither tiles nor the TCVersion attribute, so its survival shows
    // that the suffix alone doesn't get a file deleted.
    writeChannels(file("render.exr"), {"R", "G", "B"});
    std::ofstream(file("notes.txt")) << "keep";
    fs::create_directory(folder / "sub");
    // A real cache file one level down, which must stay because the clearing doesn't descend into
    // subfolders.
    writeCacheFile(file("sub/deep.exr"));
    // The suffix is joined to the string, which makes a sibling of the test folder and not a
    // child. TearDown doesn't reach it, so the test removes it itself.
    const fs::path elsewhere = folder.string() + "-elsewhere";
    fs::create_directories(elsewhere);
    writeCacheFile((elsewhere / "target.exr").string());
    fs::create_symlink(elsewhere / "target.exr", folder / "link.exr");

    // Without its trailing separator, which the command adds.
    const std::string given = folder.string();
    const Run r = run("kxrClearTextureCacheCmd \"" + given + "\"");
    EXPECT_TRUE(r.ok);
    // The newline straight after the path pins that the log repeats the argument as given, without
    // the added separator.
    EXPECT_NE(r.log.find("Clearing texture cache: " + given + "\n"), std::string::npos) << r.log;
    EXPECT_FALSE(fs::exists(file("a.exr")));
    EXPECT_FALSE(fs::exists(file("b.tex")));
    for (const char* kept : {"render.exr", "notes.txt", "sub/deep.exr"}) EXPECT_TRUE(fs::exists(file(kept))) << kept;
    // is_symlink looks at the link itself, whereas exists would follow it and answer for the
    // target.
    EXPECT_TRUE(fs::is_symlink(folder / "link.exr"));
    EXPECT_TRUE(fs::exists(elsewhere / "target.exr"));
    fs::remove_all(elsewhere);

    const Run missing = run("kxrClearTextureCacheCmd");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.log.find("Invalid parameter\n"), std::string::npos) << missing.log;
}

TEST_F(UtilityCommands, ClearTextureCacheTakesADoubleSlashNameInTheProject) {
    fs::create_directory(folder / "cache");
    writeCacheFile(file("cache/t.exr"));
    // Makes the test folder the project, so "//cache" means its cache subfolder. This must come
    // before the command, while the log still shows the name as typed.
    vel("workspace -o \"" + folder.string() + "\"");
    const Run r = run("kxrClearTextureCacheCmd \"//cache\"");
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.log.find("Clearing texture cache: //cache\n"), std::string::npos) << r.log;
    EXPECT_FALSE(fs::exists(file("cache/t.exr")));
}

TEST_F(UtilityCommands, CacheTextureAlwaysFails) {
    for (const char* args : {"", " \"a.exr\"", " -x 1"}) EXPECT_FALSE(run(std::string("kxrCacheTextureCmd") + args).ok);
}

TEST_F(UtilityCommands, InternalVarAnswersTheFirstFlagInItsOwnOrder) {
    struct Case {
        const char* flags;
        const char* result;
    };
    // The build number wins over the compile date and the wait even when its flag is typed last.
    // The values 1 and x give the same answers, so only a flag's presence counts.
    const Case cases[] = {
        // Each flag is declared with a string value, which the host wants.
        {"-buildnumber 1", "0"}, {"-bn x", "0"}, {"-compiledate 1", "2012-04-25"}, {"-cd x", "2012-04-25"},
        {"-cd -bn", "0"},        {"-w x -bn x", "0"},
    };
    for (const Case& c : cases) {
        const Run r = run(std::string("kxrInternalVar ") + c.flags);
        EXPECT_TRUE(r.ok) << c.flags;
        EXPECT_EQ(r.result.text(), c.result) << c.flags;
    }
    const Run none = run("kxrInternalVar");
    EXPECT_FALSE(none.ok);
    EXPECT_NE(none.log.find("No flags found"), std::string::npos) << none.log;
    EXPECT_EQ(messagesOf(HostMessage::kWarning), std::vector<std::string>{"No flags found"});
    // A flag it does not declare is the host's to refuse, before the command runs.
    const Run other = run("kxrInternalVar -other 1");
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.log.find("No flags found"), std::string::npos) << other.log;
    // The records aren't cleared between the two runs, so a count still at one means the refused
    // flag added no warning.
    EXPECT_EQ(messagesOf(HostMessage::kWarning).size(), 1u);
}

TEST_F(UtilityCommands, InternalVarWaitsTwoSecondsThenAnswersOne) {
    const auto start = std::chrono::steady_clock::now();
    const Run r = run("kxrInternalVar -wait 1");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.result.text(), "1");
    // The bound sits just under two seconds to leave room for timer granularity. There is no upper
    // bound, so a slow machine can't fail the test.
    EXPECT_GE(seconds, 1.99);
}

} // namespace
