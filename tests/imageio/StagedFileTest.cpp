/*
 * Exercises kx::StagedFile on a real scratch folder: data goes to a temporary path beside the
 * target, commit moves it over the target, and destruction without a successful commit removes it.
 * The tests look at the folder listing as well as the contents, so a left-over temporary file
 * fails them too.
 */
#include "imageio/StagedFile.h"

#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kxtest::ScratchDirectory;

TEST(StagedFile, WritesBesideTheTargetAndMovesOnlyOnCommit) {
    ScratchDirectory dir;
    const std::string target = dir.file("out.img");
    kxtest::writeBytes(target, {1});
    {
        kx::StagedFile staged(target);
        EXPECT_NE(staged.path(), target);
        EXPECT_EQ(fs::path(staged.path()).parent_path(), fs::path(target).parent_path());
        EXPECT_TRUE(fs::exists(staged.path())); // made empty at once
        kxtest::writeBytes(staged.path(), {2, 2});
        EXPECT_EQ(kxtest::readBytes(target), std::vector<uint8_t>{1});
    } // abandoned
    EXPECT_EQ(kxtest::listNames(dir.str()), std::vector<std::string>{"out.img"});

    // Two stagings of one target live at once must not share a path, or the writers would
    // overwrite each other.
    kx::StagedFile first(target), second(target);
    EXPECT_NE(first.path(), second.path());
    kxtest::writeBytes(first.path(), {3, 3, 3});
    ASSERT_TRUE(first.commit());
    EXPECT_TRUE(first.commit()); // nothing left to move
    EXPECT_EQ(kxtest::readBytes(target), (std::vector<uint8_t>{3, 3, 3}));
}

TEST(StagedFile, KeepsPermissionsAndReplacesTheTargetOfALink) {
    ScratchDirectory dir;
    const std::string real = dir.file("real.img");
    const std::string link = dir.file("link.img");
    kxtest::writeBytes(real, {1});
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, link);
    // Staged through the link, yet the new bytes and the old mode bits must end up on the real
    // file, with the link still a link.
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
    // The file inside makes the folder non-empty, which is what forces the move to fail.
    kxtest::writeBytes(dir.file("busy/inside"), {1});
    {
        kx::StagedFile staged(target);
        kxtest::writeBytes(staged.path(), {5});
        EXPECT_FALSE(staged.commit()); // a non-empty folder cannot be replaced
    }
    EXPECT_TRUE(fs::is_directory(target));
    // Listed after the scope has closed, so the destructor has already cleaned up after the failed
    // commit.
    EXPECT_EQ(kxtest::listNames(dir.str()), std::vector<std::string>{"busy"});
}

} // namespace
