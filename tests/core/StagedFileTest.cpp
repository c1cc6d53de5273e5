#include "core/StagedFile.h"

#include "FileStepKill.h"
#include "ScratchDirectory.h"
#include "support/KilledChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kxtest::ScratchDirectory;

// Whether the staging file shows in its folder: not where the file system
// makes unnamed files (reached through the process's descriptor table).
bool stagingIsUnnamed(const kx::StagedFile& staged) { return staged.path().rfind("/proc/", 0) == 0; }

TEST(StagedFile, WritesOutOfSightAndMovesOnlyOnCommit) {
    ScratchDirectory dir;
    const std::string target = dir.file("out.img");
    kxtest::writeBytes(target, {1});
    {
        kx::StagedFile staged(target);
        EXPECT_NE(staged.path(), target);
        EXPECT_TRUE(fs::exists(staged.path())); // made empty at once
        kxtest::writeBytes(staged.path(), {2, 2});
        EXPECT_EQ(kxtest::readBytes(target), std::vector<uint8_t>{1});
        if (stagingIsUnnamed(staged))
            EXPECT_EQ(kxtest::listNames(dir.str()), std::vector<std::string>{"out.img"});
        else
            EXPECT_EQ(fs::path(staged.path()).parent_path(), fs::path(target).parent_path());
    } // abandoned
    EXPECT_EQ(kxtest::listNames(dir.str()), std::vector<std::string>{"out.img"});

    kx::StagedFile first(target), second(target);
    EXPECT_NE(first.path(), second.path());
    kxtest::writeBytes(first.path(), {3, 3, 3});
    ASSERT_TRUE(first.commit());
    EXPECT_TRUE(first.commit()); // nothing left to move
    EXPECT_EQ(kxtest::readBytes(target), (std::vector<uint8_t>{3, 3, 3}));

    const std::string fresh = dir.file("new.img");
    kx::StagedFile created(fresh);
    kxtest::writeBytes(created.path(), {4});
    ASSERT_TRUE(created.commit());
    EXPECT_EQ(kxtest::readBytes(fresh), std::vector<uint8_t>{4});
    EXPECT_EQ(kxtest::listNames(dir.str()), (std::vector<std::string>{"new.img", "out.img"}));
}

TEST(StagedFile, KeepsPermissionsAndReplacesTheTargetOfALink) {
    ScratchDirectory dir;
    const std::string real = dir.file("real.img");
    const std::string link = dir.file("link.img");
    kxtest::writeBytes(real, {1});
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, link);
    kx::StagedFile staged(link);
    kxtest::writeBytes(staged.path(), {9});
    ASSERT_TRUE(staged.commit());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(kxtest::readBytes(real), std::vector<uint8_t>{9});
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(StagedFile, FailedMoveLeavesTheOldFile) {
    ScratchDirectory dir;
    const std::string target = dir.file("busy");
    fs::create_directory(target);
    kxtest::writeBytes(dir.file("busy/inside"), {1});
    {
        kx::StagedFile staged(target);
        kxtest::writeBytes(staged.path(), {5});
        EXPECT_FALSE(staged.commit()); // a non-empty folder cannot be replaced
    }
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(kxtest::listNames(dir.str()), std::vector<std::string>{"busy"});
}

// A device or a named pipe is written in place: renaming a file over it
// (as root, even over /dev/null) would put a plain file where the node was.
TEST(StagedFile, WritesDevicesAndPipesInPlace) {
    ScratchDirectory dir;
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    kx::StagedFile staged(pipe);
    EXPECT_EQ(staged.path(), pipe);
    EXPECT_TRUE(staged.commit());
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(kxtest::listNames(dir.str()), std::vector<std::string>{"pipe"});
}

// A run killed half-way through writing leaves the old file whole and no
// staging file in the folder, where the file system makes unnamed files.
TEST(StagedFile, AKilledWriterLeavesOnlyTheOldFile) {
    ScratchDirectory dir;
    const int probe = open(dir.str().c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe < 0) GTEST_SKIP() << "this file system makes no unnamed files";
    close(probe);
    const std::string target = dir.file("beauty.img");
    kxtest::writeBytes(target, {1, 2, 3});
    EXPECT_TRUE(testsupport::killAfter([&] {
        // Alive when the kill comes: the child dies before any destructor.
        auto* staged = new kx::StagedFile(target);
        kxtest::writeBytes(staged->path(), std::vector<uint8_t>(4096, 7));
        return true;
    }));
    EXPECT_EQ(kxtest::listNames(dir.str()), std::vector<std::string>{"beauty.img"});
    EXPECT_EQ(kxtest::readBytes(target), (std::vector<uint8_t>{1, 2, 3}));
}

// A writer killed at any step, unnamed or through the named fallback, over
// an old file or none, leaves the old file whole (or none) until the move
// and the new one complete after it; a staging name it leaves goes with the
// next writer of that target once it is old.
TEST(StagedFile, AWriterKilledInsideAnyStepLeavesTheOldFileOrTheNewOne) {
    using kx::platform::FileStep;
    const std::vector<uint8_t> before{1, 2, 3};
    const std::vector<uint8_t> after(65536, 7);
    const FileStep steps[] = {FileStep::Opening, FileStep::Opened, FileStep::Written,
                              FileStep::Moving,  FileStep::Named,  FileStep::Moved};
    for (const bool forced : {false, true}) {
        for (const bool replacing : {true, false}) {
            for (const FileStep& step : steps) {
                ScratchDirectory dir;
                const bool fallback = forced || !kxtest::makesUnnamedFiles(dir.str());
                const std::string label = std::string(forced ? "fallback" : "unnamed") +
                                          (replacing ? ", old file" : ", new file") + ", step " +
                                          std::to_string(static_cast<int>(step));
                const std::string target = dir.file("beauty.img");
                if (replacing) kxtest::writeBytes(target, before);
                const kx::platform::FileStepProbe probe = kxtest::killingProbe(&step, forced);
                const bool stopped = testsupport::killAt([&] {
                    auto* staged = new kx::StagedFile(target, &probe); // alive at the kill
                    std::FILE* out = std::fopen(staged->path().c_str(), "wb");
                    if (!out) return false;
                    const size_t half = after.size() / 2;
                    bool written = std::fwrite(after.data(), 1, half, out) == half && std::fflush(out) == 0;
                    kx::platform::reachStep(&probe, FileStep::Written);
                    written = std::fwrite(after.data() + half, 1, after.size() - half, out) == after.size() - half && written;
                    return std::fclose(out) == 0 && written && staged->commit();
                });
                // Only an unnamed file over an old one takes a name beside it.
                EXPECT_EQ(stopped, step != FileStep::Named || (!fallback && replacing)) << label;
                if (!stopped) continue;
                if (step == FileStep::Moved)
                    EXPECT_EQ(kxtest::readBytes(target), after) << label;
                else if (replacing)
                    EXPECT_EQ(kxtest::readBytes(target), before) << label;
                else
                    EXPECT_FALSE(fs::exists(target)) << label;

                const bool namedLeftover = fallback ? step == FileStep::Opened || step == FileStep::Written ||
                                                          step == FileStep::Moving
                                                    : step == FileStep::Named;
                std::vector<std::string> expected;
                if (replacing || step == FileStep::Moved) expected.push_back("beauty.img");
                std::vector<std::string> names = kxtest::listNames(dir.str());
                ASSERT_EQ(names.size(), expected.size() + (namedLeftover ? 1 : 0)) << label;
                for (const std::string& name : names) {
                    if (name == "beauty.img") continue;
                    EXPECT_EQ(name.rfind("beauty.img.KXR", 0), 0u) << label << ": " << name;
                    fs::last_write_time(dir.file(name), fs::file_time_type::clock::now() - std::chrono::hours(2));
                }
                { kx::StagedFile next(target); }
                EXPECT_EQ(kxtest::listNames(dir.str()), expected) << label;
            }
        }
    }
}

// Staging files that killed runs left (named by the fallback, by an
// unnamed file killed between its naming and the move, or by earlier
// versions) go with the next write in their folder, whatever their target
// and age; a live writer's (held locked) stays, and so do look-alikes and
// other files.
TEST(StagedFile, RemovesOnlyItsOwnStaleStagingFiles) {
    ScratchDirectory dir;
    const std::string target = dir.file("beauty.exr");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    struct Case {
        const char* name;
        bool stale;
        bool locked; // held by a live writer
        bool removed;
    };
    const Case cases[] = {
        {"beauty.exr.KXR0123456789ab.tmp", true, false, true},
        {"beauty.exr.KXR00112233aabb.tmp", false, false, true}, // its writer died a moment ago
        {"beauty.exr.KXRfedcba987654.tmp", false, true, false}, // a live writer's
        {"beauty.exr.KXRfedcba987655.tmp", true, true, false},  // a live writer's, paused long
        {"beauty.exr.KXR0123456789AB.tmp", true, false, false}, // not a name we make
        {"beauty.exr.KXR0123.tmp", true, false, false},
        {"beauty.exr.KXR0123456789ab.tmp.keep", true, false, false},
        {".KXR0123456789ab.tmp", true, false, false}, // no target
        {"other.exr.KXR0123456789ab.tmp", true, false, true},
        {"beauty.exr", true, false, false},
    };
    std::vector<int> locks;
    for (const Case& c : cases) {
        kxtest::writeBytes(dir.file(c.name), {1});
        if (c.stale) fs::last_write_time(dir.file(c.name), old);
        if (!c.locked) continue;
        const int held = open(dir.file(c.name).c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        locks.push_back(held);
    }
    {
        kx::StagedFile staged(target);
        kxtest::writeBytes(staged.path(), {2});
        ASSERT_TRUE(staged.commit());
    }
    for (const int held : locks) close(held);
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(dir.file(c.name)), !c.removed) << c.name;
}

// A writer killed between naming its file beside the target and the move
// (or at any moment of a named fallback) leaves a staging name; the next
// write of any file in the folder removes it at once, but not the staging
// file of a writer still at work.
TEST(StagedFile, AKilledWritersStagingNameGoesWithTheNextWriteInItsFolder) {
    using kx::platform::FileStep;
    for (const bool forced : {false, true}) {
        ScratchDirectory dir;
        if (!forced && !kxtest::makesUnnamedFiles(dir.str())) continue;
        SCOPED_TRACE(forced ? "fallback" : "unnamed");
        const std::string killed = dir.file("frame1.img");
        kxtest::writeBytes(killed, {1, 2, 3});
        const FileStep step = forced ? FileStep::Written : FileStep::Named;
        const kx::platform::FileStepProbe probe = kxtest::killingProbe(&step, forced);
        ASSERT_TRUE(testsupport::killAt([&] {
            auto* staged = new kx::StagedFile(killed, &probe); // alive at the kill
            kxtest::writeBytes(staged->path(), {4, 5, 6, 7});
            kx::platform::reachStep(&probe, FileStep::Written);
            return staged->commit();
        }));
        std::vector<std::string> names = kxtest::listNames(dir.str());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[1].rfind("frame1.img.KXR", 0), 0u) << names[1];

        // A writer of another frame at work, through the named fallback.
        const kx::platform::FileStepProbe fallback{nullptr, nullptr, true};
        kx::StagedFile live(dir.file("frame2.img"), &fallback);
        kxtest::writeBytes(live.path(), {8});
        { kx::StagedFile next(dir.file("frame3.img")); } // abandoned: writes nothing
        names = kxtest::listNames(dir.str());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0], "frame1.img");
        EXPECT_EQ(names[1].rfind("frame2.img.KXR", 0), 0u) << names[1];
        EXPECT_EQ(kxtest::readBytes(killed), (std::vector<uint8_t>{1, 2, 3}));
        ASSERT_TRUE(live.commit());
        EXPECT_EQ(kxtest::listNames(dir.str()), (std::vector<std::string>{"frame1.img", "frame2.img"}));
    }
}

} // namespace
