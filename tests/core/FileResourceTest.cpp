/*
 * Checks byte swapping and the binary file class built around it. Values are written through
 * FileResource and examined twice: as raw bytes through readFile, which does not use the class,
 * and through a second FileResource opened for reading. Writers live in inner blocks so that their
 * files are closed before anyone looks at them. The remaining tests cover opening, its debug
 * message, and seeking from each origin.
 */
#include "core/FileResource.h"

#include "core/Log.h"
#include "ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(SwapBytes, ReversesTheGivenNumberOfBytes) {
    struct Case {
        std::vector<uint8_t> in;
        int count;
        std::vector<uint8_t> out;
    };
    // Only the first count bytes are reversed: with 2 of 4 the tail stays, and with an odd count
    // the middle byte keeps its place. Counts of 1, 0 and below change nothing.
    const Case cases[] = {
        {{1, 2, 3, 4}, 4, {4, 3, 2, 1}},
        {{1, 2, 3, 4}, 2, {2, 1, 3, 4}},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 8, {8, 7, 6, 5, 4, 3, 2, 1}},
        {{1, 2, 3}, 3, {3, 2, 1}},
        {{1, 2}, 1, {1, 2}},
        {{1, 2}, 0, {1, 2}},
        {{1, 2}, -4, {1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.in;
        kx::swapBytes(bytes.data(), c.count);
        EXPECT_EQ(bytes, c.out) << c.count;
    }
}

class FileResourceTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a scratch directory.
    void SetUp() override { ASSERT_FALSE(dir.str().empty()); }
    // The message log is shared by the whole process, so a test that turns DEBUG on must not leave
    // it on for the next. This runs after a failed test too.
    void TearDown() override { kx::MessageLog::instance().setTypeEnabled(kx::DEBUG, false); }
    kxtest::ScratchDirectory dir;
};

TEST_F(FileResourceTest, ValuesRoundTripInEitherByteOrder) {
    const std::string path = dir.file("values.bin");
    {
        kx::FileResource out(path, kx::FileResource::kModeWrite);
        ASSERT_TRUE(out.isOpen());
        EXPECT_EQ(out.getFileName(), path);
        EXPECT_EQ(out.getByteSwap(), 0);
        EXPECT_TRUE(out.writeValue<uint32_t>(0x01020304));
        // The setting affects only the values that follow, so the same number lands in the file
        // once in each order.
        out.setByteSwap(1);
        EXPECT_TRUE(out.writeValue<uint32_t>(0x01020304));
        EXPECT_TRUE(out.writeValue<int16_t>(-2));
        EXPECT_TRUE(out.writeValue(1.5f));
        EXPECT_TRUE(out.writeValue(-0.25));
    }
    const std::string bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 4u + 4u + 2u + 4u + 8u);
    // The first four bytes assume a little-endian machine; the next four are the same value
    // reversed. The explicit lengths matter for strings with zero bytes, which would otherwise end
    // at the first one.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x04\x03\x02\x01\x01\x02\x03\x04", 8));
    // -2 is 0xFFFE in 16 bits, stored here with the high byte first.
    EXPECT_EQ(bytes.substr(8, 2), std::string("\xFF\xFE", 2));
    EXPECT_EQ(bytes.substr(10, 4), std::string("\x3F\xC0\x00\x00", 4)) << "1.5f, big-endian";

    kx::FileResource in(path, kx::FileResource::kModeRead);
    ASSERT_TRUE(in.isOpen());
    uint32_t native = 0, swapped = 0;
    int16_t s = 0;
    float f = 0;
    double d = 0;
    EXPECT_TRUE(in.readValue(native));
    // The file does not record its byte order, so the reader has to switch at the same value as
    // the writer did.
    in.setByteSwap(1);
    EXPECT_TRUE(in.readValue(swapped));
    EXPECT_TRUE(in.readValue(s));
    EXPECT_TRUE(in.readValue(f));
    EXPECT_TRUE(in.readValue(d));
    EXPECT_EQ(native, 0x01020304u);
    EXPECT_EQ(swapped, 0x01020304u);
    EXPECT_EQ(s, -2);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -0.25);
    // All 22 bytes have been consumed, so one more read must report failure.
    EXPECT_FALSE(in.readValue(f)) << "past the end";
}

TEST_F(FileResourceTest, WriteModeEmptiesAnExistingFile) {
    const std::string path = dir.file("old.bin");
    // The temporary stream closes at the end of the statement, so the old text is on disk before
    // the file is reopened.
    std::ofstream(path) << "old contents";
    {
        kx::FileResource out(path, kx::FileResource::kModeWrite);
        ASSERT_TRUE(out.isOpen());
    }
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(FileResourceTest, MissingFileGivesADebugMessageAndAClosedStream) {
    const std::string path = dir.file("missing.bin");
    testing::internal::CaptureStdout();
    {
        kx::FileResource quiet(path, kx::FileResource::kModeRead);
        EXPECT_FALSE(quiet.isOpen());
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "DEBUG is off by default";

    kx::MessageLog::instance().setTypeEnabled(kx::DEBUG, true);
    testing::internal::CaptureStdout();
    kx::FileResource in(path, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[DEBUG]    FileResource: Could not open file " + path + "\n");
    EXPECT_FALSE(in.isOpen());
    // The name is kept even though opening failed.
    EXPECT_EQ(in.getFileName(), path);
    EXPECT_FALSE(fs::exists(path));

    testing::internal::CaptureStdout();
    // Write mode creates a file but not the directories above it.
    kx::FileResource out(dir.file("no/such/dir.bin"), kx::FileResource::kModeWrite);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(out.isOpen());
}

TEST_F(FileResourceTest, SeekMovesTheReadOrWritePositionFromEachOrigin) {
    const std::string path = dir.file("seek.bin");
    {
        kx::FileResource out(path, kx::FileResource::kModeWrite);
        for (uint8_t i = 0; i < 10; ++i) ASSERT_TRUE(out.writeValue(i));
        // Origin 0 is the start, 1 the current position and 2 the end. Writing at offset 2 leaves
        // the position at 3, one step on is offset 4, and one back from the end is offset 9.
        out.seek(2, 0);
        ASSERT_TRUE(out.writeValue<uint8_t>(20));
        out.seek(1, 1);
        ASSERT_TRUE(out.writeValue<uint8_t>(40));
        out.seek(-1, 2);
        ASSERT_TRUE(out.writeValue<uint8_t>(90));
    }
    EXPECT_EQ(readFile(path), std::string("\x00\x01\x14\x03\x28\x05\x06\x07\x08\x5A", 10));

    kx::FileResource in(path, kx::FileResource::kModeRead);
    uint8_t value = 0;
    in.seek(4, 0);
    ASSERT_TRUE(in.readValue(value));
    EXPECT_EQ(value, 40);
    // Reading offset 4 moved the position to 5, so three back is offset 2, where 20 was written.
    in.seek(-3, 1);
    ASSERT_TRUE(in.readValue(value));
    EXPECT_EQ(value, 20);
    in.seek(-2, 2);
    ASSERT_TRUE(in.readValue(value));
    EXPECT_EQ(value, 8);

    in.seek(0, 7);
    EXPECT_TRUE(in.getStream().fail()) << "unknown origin";
    // The fail state persists, so without clearing it the next check would pass whatever the seek
    // did.
    in.getStream().clear();
    in.seek(-100, 0);
    EXPECT_TRUE(in.getStream().fail()) << "before the start";
}

} // namespace
