/*
 * Tests the file system helpers, the path functions and a few process services against the real
 * machine. The fixture gives each file test its own scratch directory, and results are checked
 * through std::filesystem or plain streams instead of the helpers themselves. Path functions run
 * through tables of inputs and expected texts. Several tests touch state that belongs to the whole
 * process, such as the current directory, the temporary directory or the message hook, and put it
 * back before they end.
 */
#include "core/FileSystemUtilities.h"
#include "core/Process.h"
#include "ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is complete and closed when the function returns.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Directory entries come in no fixed order, so lists are sorted before they are compared.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

kx::FileSystemUtilities& files() { return *kx::FileSystemUtilities::instance(); }

class FileSystemUtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.str().empty()); }
    kxtest::ScratchDirectory dir;
};

TEST_F(FileSystemUtilitiesTest, ListFilesKeepsTheDirectoryPartAndListsOnlyRegularFiles) {
    writeFile(dir.file("a.txt"), "a");
    writeFile(dir.file("b.bin"), "b");
    writeFile(dir.file(".hidden"), "h");
    fs::create_directory(dir.file("sub"));
    // The link leads to a directory, so the listing must leave it out together with the directory.
    fs::create_symlink(dir.file("sub"), dir.file("linkToSub"));

    std::string backslashed = dir.str();
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');

    struct Case {
        std::string pattern;
        std::vector<std::string> expected;
    };
    // The directory part comes back as the caller wrote it, joined to the name by a forward slash
    // even if the pattern used a backslash there. A hidden file matches the star. A pattern
    // without a directory part lists nothing, and neither does a missing directory.
    const Case cases[] = {
        {dir.str() + "/*", {dir.file(".hidden"), dir.file("a.txt"), dir.file("b.bin")}},
        {dir.str() + "/*.txt", {dir.file("a.txt")}},
        {dir.str() + "/?.bin", {dir.file("b.bin")}},
        {dir.str() + "\\*.bin", {dir.file("b.bin")}},
        {backslashed + "\\*.txt", {backslashed + "/a.txt"}},
        {dir.str() + "/nothing*", {}},
        {dir.str() + "/missing/*", {}},
        {"*", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sorted(files().listFiles(c.pattern)), c.expected) << c.pattern;
}

TEST_F(FileSystemUtilitiesTest, DeleteAndMakeDirectoryReportWhatHappened) {
    writeFile(dir.file("f"), "x");
    EXPECT_TRUE(files().deleteFile(dir.file("f")));
    EXPECT_FALSE(fs::exists(dir.file("f")));
    // A second deletion finds no file and reports false.
    EXPECT_FALSE(files().deleteFile(dir.file("f")));

    EXPECT_TRUE(files().makeDirectory(dir.file("d")));
    EXPECT_TRUE(fs::is_directory(dir.file("d")));
    // An existing directory counts as success, but missing parents are not created.
    EXPECT_TRUE(files().makeDirectory(dir.file("d")));
    EXPECT_FALSE(files().makeDirectory(dir.file("no/parents")));
    EXPECT_FALSE(fs::exists(dir.file("no")));
}

TEST_F(FileSystemUtilitiesTest, CurrentDirectoryFailsWhenLongerThanItsBuffer) {
    // The current directory belongs to the whole process, so it is remembered here and restored
    // below.
    const fs::path previous = fs::current_path();
    std::string result;
    ASSERT_TRUE(files().getCurrentDirectory(result));
    EXPECT_EQ(result, previous.string());

    fs::path deep = dir.str();
    // Five names of 250 characters bring the path beyond 1250, while each single name stays within
    // the 255 that Linux file systems commonly allow.
    for (int i = 0; i < 5; ++i) deep /= std::string(250, static_cast<char>('a' + i));
    fs::create_directories(deep);
    fs::current_path(deep);
    const bool ok = files().getCurrentDirectory(result);
    // The old directory is restored before the result is checked, so a failure cannot strand later
    // tests in the deep one.
    fs::current_path(previous);
    EXPECT_FALSE(ok);
}

TEST_F(FileSystemUtilitiesTest, CompareWriteTimesOrdersFilesAndAnswersMinusOneForMissing) {
    writeFile(dir.file("old"), "o");
    writeFile(dir.file("new"), "n");
    const auto now = fs::file_time_type::clock::now();
    // The times are set explicitly, because two files written in quick succession could carry the
    // same one.
    fs::last_write_time(dir.file("old"), now - std::chrono::seconds(10));
    fs::last_write_time(dir.file("new"), now);

    EXPECT_EQ(files().compareWriteTimes(dir.file("old"), dir.file("new")), -1);
    EXPECT_EQ(files().compareWriteTimes(dir.file("new"), dir.file("old")), 1);
    EXPECT_EQ(files().compareWriteTimes(dir.file("new"), dir.file("new")), 0);
    // A missing file gives -1 on either side, so -1 alone does not prove that the first file is
    // older.
    EXPECT_EQ(files().compareWriteTimes(dir.file("missing"), dir.file("old")), -1);
    EXPECT_EQ(files().compareWriteTimes(dir.file("new"), dir.file("missing")), -1);
}

TEST_F(FileSystemUtilitiesTest, IsWritableNeitherEmptiesNorCreatesFiles) {
    writeFile(dir.file("image.exr"), "previous render");
    EXPECT_TRUE(files().isWritable(dir.file("image.exr")));
    // The question must not cost the user the old content, as opening the file for plain writing
    // would.
    EXPECT_EQ(readFile(dir.file("image.exr")), "previous render");

    // A name that does not exist yet is writable if its directory allows it, and asking must leave
    // no file behind.
    EXPECT_TRUE(files().isWritable(dir.file("new.exr")));
    EXPECT_FALSE(fs::exists(dir.file("new.exr")));

    EXPECT_FALSE(files().isWritable(dir.file("missing/new.exr")));
    EXPECT_FALSE(files().isWritable(dir.str())) << "a directory is no file to write";

    // The superuser may write anything, so only others see the refusal.
    if (geteuid() != 0) {
        // Replacing the permissions leaves only the owner's read right, which takes writing away
        // even from the owner.
        fs::permissions(dir.file("image.exr"), fs::perms::owner_read, fs::perm_options::replace);
        EXPECT_FALSE(files().isWritable(dir.file("image.exr")));
    }
}

TEST_F(FileSystemUtilitiesTest, IsReadableOpensExistingFilesOnly) {
    writeFile(dir.file("f"), "x");
    EXPECT_TRUE(files().isReadable(dir.file("f")));
    EXPECT_FALSE(files().isReadable(dir.file("missing")));
}

TEST_F(FileSystemUtilitiesTest, MakeTempFileNameCreatesUniqueEmptyKXRFiles) {
    // The directory is given with a trailing slash here, and the names must still contain just one
    // before the prefix.
    kxtest::ScopedTempDirectory tmp(dir.str() + "/");
    const std::string first = files().makeTempFileName();
    const std::string second = files().makeTempFileName();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(first.rfind(dir.str() + "/KXR", 0), 0u) << first;
    EXPECT_NE(first, second);
    for (const std::string& path : {first, second}) {
        // The file already exists when the name is returned, which reserves the name.
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(fs::file_size(path), 0u);
    }
}

// A rescued image keeps its extension, so that it opens as what it is;
// anything but a plain extension could move the file elsewhere.
TEST_F(FileSystemUtilitiesTest, MakeTempFileNameKeepsOnlyAPlainExtension) {
    kxtest::ScopedTempDirectory tmp(dir.str() + "/");
    // An ending survives only as one dot followed by plain characters. A lone dot, a missing dot,
    // a slash or a second dot makes it vanish entirely, so ".tar.gz" is not shortened to ".gz".
    const std::pair<std::string, std::string> cases[] = {
        {".png", ".png"}, {".EXR", ".EXR"}, {"", ""}, {".", ""}, {"png", ""}, {"./../x", ""}, {".tar.gz", ""},
    };
    for (const auto& [ending, kept] : cases) {
        SCOPED_TRACE(ending);
        const std::string path = files().makeTempFileName(ending);
        ASSERT_EQ(path.rfind(dir.str() + "/KXR", 0), 0u) << path;
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir.str()));
        // After the directory come the slash, the three letters KXR, six varying characters and
        // the kept ending.
        EXPECT_EQ(path.size(), dir.str().size() + 1 + 3 + 6 + kept.size()) << path;
        EXPECT_EQ(path.substr(path.size() - kept.size()), kept);
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        fs::remove(path);
    }
}

TEST_F(FileSystemUtilitiesTest, MakeTempFileNameIsEmptyWhenNoFileCanBeMade) {
    kxtest::ScopedTempDirectory tmp(dir.file("missing"));
    EXPECT_EQ(files().makeTempFileName(), "");
    // The missing directory is not created, and no file is left beside it.
    EXPECT_TRUE(fs::is_empty(dir.str()));
}

TEST(PathFunctions, ToForwardSlashesAndSplitString) {
    std::string path = "C:\\cache\\tex/a.tif";
    kx::toForwardSlashes(path);
    EXPECT_EQ(path, "C:/cache/tex/a.tif");

    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> expected;
    };
    // Each character of the delimiter text separates on its own, and empty pieces are dropped, so
    // "a/b//c/" gives three parts. With no delimiters the text stays whole.
    const Case cases[] = {
        {"a/b//c/", "/", {"a", "b", "c"}},
        {"//", "/", {}},
        {"", "/", {}},
        {"a b,c", " ,", {"a", "b", "c"}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        // The entry already present shows that the pieces are appended and the list is not
        // cleared.
        std::vector<std::string> result = {"kept"};
        kx::splitString(c.text, c.delimiters, result);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(result, expected) << c.text;
    }
}

TEST(PathFunctions, MakeAbsolutePathRebuildsRelativePathsOnTheCurrentDirectory) {
    struct Case {
        const char* current;
        const char* path;
        const char* expected;
        bool rebuilt;
    };
    // Only a path whose first part is "." or ".." is rebuilt, and it then ends in a slash;
    // ".hidden" merely starts with a dot. Other paths return false but still get forward slashes.
    // With "../c" on C:/a/b, the b is removed and c added. Climbing further than there are parts
    // leaves just the rest, "z/".
    const Case cases[] = {
        {"C:/a/b", "../c", "C:/a/c/", true},
        {"C:/a/b", "d/e", "d/e", false},
        {"C:/a/b", "d\\e", "d/e", false},
        {"C:/a/b", "..\\c", "C:/a/c/", true},
        {"C:/a/b", "./x/./y", "C:/a/b/x/y/", true},
        {"C:/a/b", "./../x/../y", "C:/a/x/y/", true},
        {"C:/a/b", "../../../../z", "z/", true},
        {"C:/a/b", ".hidden/x", ".hidden/x", false},
        {"C:/a/b", "/./x", "/./x", false},
        {"/home/user", "../other", "/home/other/", true},
        {"/", ".", "/", true},
    };
    for (const Case& c : cases) {
        // The path is changed in place, so each case works on its own copy.
        std::string path = c.path;
        EXPECT_EQ(kx::makeAbsolutePath(path, c.current), c.rebuilt) << c.path;
        EXPECT_EQ(path, c.expected) << c.current << " + " << c.path;
    }

    // Without a second argument the process's current directory is the base.
    std::string here = ".";
    EXPECT_TRUE(kx::makeAbsolutePath(here));
    EXPECT_EQ(here, fs::current_path().string() + "/");
}

TEST(ProcessServices, SleepTimeIsCutToWholeMilliseconds) {
    struct Case {
        float seconds;
        uint32_t milliseconds;
    };
    // Fractions are cut: 0.0999 s is 99.9 ms and gives 99. Negative times and NaN become 0, and a
    // time too long for 32 bits stops at the largest value.
    const Case cases[] = {
        {0.0999f, 99}, {0.1f, 100}, {0.0f, 0}, {0.0009f, 0},
        {2.5f, 2500},  {-1.0f, 0},  {NAN, 0},  {1e10f, UINT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kx::secondsToMilliseconds(c.seconds), c.milliseconds) << c.seconds;
    kx::sleepSeconds(0.001f);
    // A negative time must simply return.
    kx::sleepSeconds(-5.0f);
}

// Kept at namespace scope so that the hook can count without capturing anything.
int pumpCalls = 0;

TEST(ProcessServices, PumpMessagesCallsTheHostHookWhenSet) {
    // No hook is set yet, so this call must do nothing.
    kx::pumpMessages();
    kx::setMessagePumpHook([] { ++pumpCalls; });
    kx::pumpMessages();
    kx::pumpMessages();
    // The hook outlives the test unless it is removed. The call after this is not counted, which
    // leaves the total at 2.
    kx::setMessagePumpHook(nullptr);
    kx::pumpMessages();
    EXPECT_EQ(pumpCalls, 2);
}

TEST(ProcessServices, MemoryQueriesDescribeThisMachine) {
    const uint64_t total = kx::getTotalPhysicalMemory();
    const uint64_t available = kx::getAvailablePhysicalMemory();
    // 64 shifted left by 20 bits is 64 MiB, a floor that any machine running the tests should
    // exceed.
    EXPECT_GT(total, uint64_t{64} << 20);
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, total);
    // Nothing is compared here; switching the filter on and off again only has to complete.
    kx::setCrashFilter(true);
    kx::setCrashFilter(false);
}

} // namespace
