/*
 * Exercises a byte store that lives on the heap up to kHeapLimit and in a temporary file above it,
 * through reads, writes, mapped views, clearing, copying and sudden process death. The fixture
 * sends temporary files to a private folder, so a test can see that no name is left there and,
 * through /proc/self/fd, how much disk space the nameless files hold. A file-backed store takes
 * its full size on disk at creation, so tests that need that space first check for room. The kill
 * tests pass their steps to helpers that end a process partway and then look at what the folder
 * holds.
 */
#include "core/MemoryMappedFile.h"

#include "core/FileSystemUtilities.h"
#include "FileStepKill.h"
#include "ScratchDirectory.h"
#include "core/platform/FileMapping.h"
#include "support/KilledChild.h"
#include "support/TemporaryRoom.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <sys/stat.h>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kx::MemoryMappedFile;

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kGiB = int64_t{1} << 30;
// The smallest store that lives in a temporary file.
constexpr uint64_t kFileBacked = MemoryMappedFile::kHeapLimit + 1;

// i * 7 alone repeats every 256 bytes, so each 64 KiB block would look like the next. Adding i >>
// 16 shifts the values by one per block, which lets a view mapped at the wrong block show up in a
// comparison.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 16));
    return bytes;
}

// The buffer starts as 0xEE, so bytes that read() leaves alone, such as those past the end of the
// store, can be told from stored zeros.
std::vector<uint8_t> readBack(MemoryMappedFile& store, int64_t offset, int64_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count), 0xEE);
    EXPECT_TRUE(store.read(bytes.data(), offset, count));
    return bytes;
}

// Every store made here puts its temporary file into a private directory,
// so that the test sees exactly the files of its own stores.
class MemoryMappedFileTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no store is made without the
    // private folder.
    void SetUp() override { ASSERT_FALSE(dir.str().empty()); }

    // Takes ownership of the raw pointer and keeps the log lines out of the test output. It opens
    // a stdout capture, so the caller must not have one open.
    std::unique_ptr<MemoryMappedFile> create(uint64_t size, std::string* output = nullptr) {
        testing::internal::CaptureStdout();
        std::unique_ptr<MemoryMappedFile> store(MemoryMappedFile::create(size));
        const std::string text = testing::internal::GetCapturedStdout();
        if (output) *output = text;
        return store;
    }

    // The disk space held by each open temporary file of this directory
    // that no longer has a name.
    std::vector<int64_t> unnamedFileSpace() const {
        std::vector<int64_t> space;
        std::error_code ec;
        // Linux lists each open descriptor here as a link to its file and adds " (deleted)" to the
        // target once the file has no name.
        for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", ec)) {
            const std::string target = fs::read_symlink(fd.path(), ec).string();
            const std::string deleted = " (deleted)";
            // The slash after the folder keeps out folders whose names merely start the same. The
            // length test has to come before the comparison, as the subtraction would otherwise
            // wrap around for a short target.
            if (ec || target.rfind(dir.str() + "/", 0) != 0 ||
                target.size() < deleted.size() ||
                target.compare(target.size() - deleted.size(), deleted.size(), deleted) != 0)
                continue;
            struct stat info {};
            // Going through the descriptor's link reaches the file although it has no name.
            // st_blocks counts units of 512 bytes that are really allocated, so a file that only
            // claims its length without holding the space shows a smaller number.
            if (stat(fd.path().c_str(), &info) == 0) space.push_back(int64_t{info.st_blocks} * 512);
        }
        return space;
    }

    // Members are built in this order and destroyed in reverse: tmp needs the path from dir and
    // has to end before dir does.
    kxtest::ScratchDirectory dir;
    kxtest::ScopedTempDirectory tmp{dir.str()};
};

// Restores the uncapped default however the test ends.
struct ScopedSpaceLimit {
    // The limit belongs to the class and not to one store, so without the reset it would reach
    // into later tests.
    explicit ScopedSpaceLimit(int64_t bytes) { MemoryMappedFile::setTemporarySpaceLimit(bytes); }
    ~ScopedSpaceLimit() { MemoryMappedFile::setTemporarySpaceLimit(-1); }
};

TEST_F(MemoryMappedFileTest, HeapStoreCopiesInAndOutAndIgnoresBytesPastTheEnd) {
    auto store = create(1000);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->size(), 1000);
    EXPECT_TRUE(fs::is_empty(dir.str()));
    ASSERT_TRUE(store->clear());
    EXPECT_EQ(readBack(*store, 0, 1000), std::vector<uint8_t>(1000, 0));

    const std::vector<uint8_t> bytes = pattern(100, 1);
    // Only 10 of the 100 bytes fit between 990 and 1000. The rest are dropped and the call still
    // succeeds.
    EXPECT_TRUE(store->write(bytes.data(), 990, 100));
    std::vector<uint8_t> tail = readBack(*store, 990, 100);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 10, tail.begin()));
    EXPECT_EQ(tail[10], 0xEE) << "bytes past the end are not read";

    std::vector<uint8_t> untouched(10, 0xEE);
    // Reading at the end or beyond it is no error either, but the buffer must stay untouched.
    EXPECT_TRUE(store->read(untouched.data(), 1000, 10));
    EXPECT_TRUE(store->read(untouched.data(), 5000, 10));
    EXPECT_EQ(untouched, std::vector<uint8_t>(10, 0xEE));

    // A mapped pointer stands for offset 0 of the store whatever offset was asked for, so it is
    // indexed with offsets from the start: 995 holds the sixth byte written at 990.
    EXPECT_EQ(store->mapForRead(0), store->mapForWrite(999));
    EXPECT_EQ(store->mapForRead(0)[995], bytes[5]);
}

TEST_F(MemoryMappedFileTest, NegativeOffsetsAndCountsAreRefused) {
    NIMBAL_SKIP_WITHOUT_TEMPORARY_ROOM(dir.str(), kFileBacked);
    // Both kinds of store must apply the same rules: a negative offset or count fails, even where
    // the range would end at 0, while a count of 0 succeeds.
    for (uint64_t size : {uint64_t{64}, kFileBacked}) {
        auto store = create(size);
        ASSERT_TRUE(store);
        uint8_t bytes[8] = {};
        EXPECT_FALSE(store->read(bytes, -1, 4)) << size;
        EXPECT_FALSE(store->write(bytes, -8, 8)) << size;
        EXPECT_FALSE(store->read(bytes, 0, -1)) << size;
        EXPECT_FALSE(store->write(bytes, 0, -5)) << size;
        EXPECT_TRUE(store->read(bytes, 0, 0)) << size;
    }
}

TEST_F(MemoryMappedFileTest, StoresAboveTheHeapLimitMoveToAReservedUnnamedTemporaryFile) {
    NIMBAL_SKIP_WITHOUT_TEMPORARY_ROOM(dir.str(), kFileBacked);
    std::string output;
    // A store of exactly kHeapLimit bytes still lives on the heap, without a log line or a file;
    // one more byte changes that.
    auto heap = create(MemoryMappedFile::kHeapLimit, &output);
    ASSERT_TRUE(heap);
    EXPECT_EQ(output, "");
    EXPECT_TRUE(unnamedFileSpace().empty());
    heap.reset();

    auto store = create(kFileBacked, &output);
    ASSERT_TRUE(store);
    EXPECT_EQ(output, "[INFO]     Mapping memory to file\n");
    EXPECT_TRUE(fs::is_empty(dir.str())) << "the file has no name in the folder";
    const std::vector<int64_t> space = unnamedFileSpace();
    ASSERT_EQ(space.size(), 1u);
    // The allocated space is compared, not the length, so a sparse file would fail here. Space
    // missing at creation is then reported there and not by a fault on a later write.
    EXPECT_GE(space[0], MemoryMappedFile::kHeapLimit + 1) << "every byte has its disk space";

    // Offset kHeapLimit is the last valid one, since the store is one byte larger than that.
    const uint8_t last = 0x5A;
    EXPECT_TRUE(store->write(&last, MemoryMappedFile::kHeapLimit, 1));
    EXPECT_EQ(readBack(*store, MemoryMappedFile::kHeapLimit - 1, 2),
              (std::vector<uint8_t>{0, 0x5A}));
    // Clearing must not hand the disk space back, or a later write could run out of room.
    ASSERT_TRUE(store->clear());
    EXPECT_GE(unnamedFileSpace().at(0), MemoryMappedFile::kHeapLimit + 1) << "kept by a clear";

    // With no name left, closing the file is enough to free its space.
    store.reset();
    EXPECT_TRUE(unnamedFileSpace().empty());
    EXPECT_TRUE(fs::is_empty(dir.str()));
}

// A folder with room for one store but not two: the one fills without
// fault, the second fails at creation, and the space comes back with the
// first store.
TEST_F(MemoryMappedFileTest, AStoreBeyondTheFoldersSpaceFailsAtCreation) {
    NIMBAL_SKIP_WITHOUT_TEMPORARY_ROOM(dir.str(), kFileBacked);
    const int64_t size = MemoryMappedFile::kHeapLimit + 1;
    // One store and 64 MiB fit under the cap, but a second store of the same size doesn't.
    ScopedSpaceLimit limit(size + 64 * kMiB);
    auto first = create(static_cast<uint64_t>(size));
    ASSERT_TRUE(first);
    // Every byte written, the last piece past the end cut off.
    const std::vector<uint8_t> bytes = pattern(static_cast<size_t>(MemoryMappedFile::kMaxViewSize), 5);
    // The store is 16 views of 16 MiB plus one byte, so the loop writes 17 pieces, and of the last
    // one only the first byte lands.
    for (int64_t offset = 0; offset < size; offset += MemoryMappedFile::kMaxViewSize)
        ASSERT_TRUE(first->write(bytes.data(), offset, MemoryMappedFile::kMaxViewSize));
    // The two last bytes come from different pieces: the end of the sixteenth and the start of the
    // seventeenth.
    EXPECT_EQ(readBack(*first, size - 2, 2), (std::vector<uint8_t>{bytes.back(), bytes.front()}));

    std::string output;
    auto second = create(static_cast<uint64_t>(size), &output);
    EXPECT_EQ(second, nullptr);
    // 268435457 is 256 MiB plus one byte, the full size asked for and not the part that was
    // lacking.
    EXPECT_NE(output.find("[ERROR]    Could not reserve 268435457 bytes for a temporary store in " +
                          dir.str() + ":"),
              std::string::npos)
        << output;
    EXPECT_TRUE(fs::is_empty(dir.str()));
    EXPECT_EQ(unnamedFileSpace().size(), 1u) << "the failed store's file is closed";
    EXPECT_NE(create(16), nullptr) << "heap stores are not capped";

    first.reset();
    // The same size that was refused a moment ago fits again, so the first store's share must have
    // been given back to the cap.
    EXPECT_NE(create(static_cast<uint64_t>(size)), nullptr);
}

// The store's file has no name in the folder, so a process killed at any
// step of a store's life leaves nothing there.
TEST_F(MemoryMappedFileTest, AProcessKilledAtAnyStepLeavesNoTemporaryFile) {
    NIMBAL_SKIP_WITHOUT_TEMPORARY_ROOM(dir.str(), kFileBacked);
    const uint64_t size = kFileBacked;
    // run reports whether its step really took place, so a store that couldn't be made isn't taken
    // for a step passed.
    struct Step {
        const char* name;
        std::function<bool()> run;
    };
    // Apart from the last step, the stores are not deleted, so they are still open when the
    // process ends and no destructor gets to tidy up.
    const Step steps[] = {
        {"created", [&] { return MemoryMappedFile::create(size) != nullptr; }},
        {"written",
         [&] {
             MemoryMappedFile* store = MemoryMappedFile::create(size);
             return store && store->write("x", 1000, 1);
         }},
        {"mapped",
         [&] {
             MemoryMappedFile* store = MemoryMappedFile::create(size);
             uint8_t* base = store ? store->mapForWrite(3 * MemoryMappedFile::kMaxViewSize) : nullptr;
             if (base) base[3 * MemoryMappedFile::kMaxViewSize] = 1;
             return base != nullptr;
         }},
        {"cleared",
         [&] {
             MemoryMappedFile* store = MemoryMappedFile::create(size);
             return store && store->write("x", 1000, 1) && store->clear();
         }},
        {"copied",
         [&] {
             MemoryMappedFile* from = MemoryMappedFile::create(size);
             MemoryMappedFile* to = MemoryMappedFile::create(size);
             return from && to && to->copyFrom(*from);
         }},
        {"refused",
         [&] {
             // The limit is set in the process that gets killed, so it doesn't affect the steps
             // that follow.
             MemoryMappedFile::setTemporarySpaceLimit(1);
             return MemoryMappedFile::create(size) == nullptr;
         }},
        {"deleted",
         [&] {
             delete MemoryMappedFile::create(size);
             return true;
         }},
    };
    for (const Step& step : steps) {
        EXPECT_TRUE(testsupport::killAfter(step.run)) << step.name;
        EXPECT_TRUE(fs::is_empty(dir.str())) << step.name;
    }
}

// Killed inside any step of making and using a store, unnamed or through
// the named fallback, a process leaves nothing in the folder; only a kill
// in the instant a fallback file still has its name leaves that name, and
// the next store removes it once it is old (not while a live process may
// be about to remove it).
TEST_F(MemoryMappedFileTest, AProcessKilledInsideAnyStepLeavesNoTemporaryFile) {
    NIMBAL_SKIP_WITHOUT_TEMPORARY_ROOM(dir.str(), kFileBacked);
    using kx::platform::FileStep;
    const uint64_t size = kFileBacked;
    // Not each file system can make a file without a name. Where it can't, the store creates a
    // named file and removes the name at once.
    const bool unnamedFiles = kxtest::makesUnnamedFiles(dir.str());
    const FileStep steps[] = {FileStep::Opening, FileStep::Opened, FileStep::Unlinked,
                              FileStep::Sized,   FileStep::Mapped, FileStep::Written};
    // No callback is given here, only the flag that selects the named fallback, so these stores
    // run through undisturbed.
    const kx::platform::FileStepProbe fallbackOnly{nullptr, nullptr, true};
    for (const bool forced : {false, true}) {
        // The expectations below depend on the route really taken, which is the fallback in both
        // rounds if the folder can't make unnamed files.
        const bool fallback = forced || !unnamedFiles;
        for (const FileStep& step : steps) {
            const std::string label = std::string(forced ? "fallback, " : "unnamed, ") + "step " +
                                      std::to_string(static_cast<int>(step));
            const kx::platform::FileStepProbe probe = kxtest::killingProbe(&step, forced);
            const bool stopped = testsupport::killAt([&] {
                // The write is needed for the later steps: without it the run would end before
                // data is mapped and written.
                MemoryMappedFile* store = MemoryMappedFile::create(size, &probe);
                return store && store->write("0123456789", 3 * MemoryMappedFile::kMaxViewSize + 5, 10);
            });
            // An unnamed file has no name to remove, so on that route the Unlinked step isn't
            // reached and the process runs to its end.
            EXPECT_EQ(stopped, fallback || step != FileStep::Unlinked) << label;
            // Between Opened and Unlinked the fallback file has a name. At the other steps it has
            // none yet or none any more, so the folder must be empty.
            if (!fallback || step != FileStep::Opened) {
                EXPECT_TRUE(fs::is_empty(dir.str())) << label;
                continue;
            }
            const std::vector<std::string> left = kxtest::listNames(dir.str());
            ASSERT_EQ(left.size(), 1u) << label;
            // The name is KXR, six further characters and .store, which makes 3 + 6 + 6 = 15.
            EXPECT_TRUE(left[0].rfind("KXR", 0) == 0 && left[0].size() == 15 &&
                        left[0].compare(9, 6, ".store") == 0)
                << left[0];
            {
                // Making this store gives the clean-up a chance to act while the leftover is still
                // fresh, and it must not take it.
                std::unique_ptr<MemoryMappedFile> young(MemoryMappedFile::create(size, &fallbackOnly));
                EXPECT_NE(young, nullptr);
            }
            EXPECT_EQ(kxtest::listNames(dir.str()), left) << "a young name may be a live process's";
            // Setting the file time back two hours makes the leftover old without waiting, so the
            // next store has to remove it.
            fs::last_write_time(dir.file(left[0]), fs::file_time_type::clock::now() - std::chrono::hours(2));
            std::unique_ptr<MemoryMappedFile> next(MemoryMappedFile::create(size, &fallbackOnly));
            EXPECT_NE(next, nullptr);
            EXPECT_TRUE(fs::is_empty(dir.str())) << label;
        }
    }
}

TEST_F(MemoryMappedFileTest, FileBackedReadsAndWritesCrossViewBoundaries) {
    NIMBAL_SKIP_WITHOUT_TEMPORARY_ROOM(dir.str(), kFileBacked);
    auto store = create(kFileBacked);
    ASSERT_TRUE(store);
    // The start is 16 bytes off a view boundary, and 20 MiB is more than one view of 16 MiB can
    // hold, so both the write and the read have to move on to a further view.
    const int64_t offset = MemoryMappedFile::kViewAlignment * 3 + 16;
    const std::vector<uint8_t> bytes = pattern(static_cast<size_t>(20 * kMiB), 3);
    ASSERT_TRUE(store->write(bytes.data(), offset, 20 * kMiB));
    EXPECT_EQ(readBack(*store, offset, 20 * kMiB), bytes);
    // The bytes just before the written range lie in the same 64 KiB block and must still be zero.
    EXPECT_EQ(readBack(*store, offset - 4, 4), std::vector<uint8_t>(4, 0));

    // A mapped view starts at the 64 KiB boundary below the offset and
    // reaches 16 MiB on from it.
    const int64_t viewStart = MemoryMappedFile::kViewAlignment * 3;
    // As with heap stores, the pointer is indexed by offset from the start of the store, but here
    // only the part inside the current view may be touched.
    uint8_t* base = store->mapForRead(offset + 100);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base[offset + 100], bytes[100]);
    const int64_t lastInView = viewStart + MemoryMappedFile::kMaxViewSize - 1;
    // The last byte of the view is the furthest one that may be read through base.
    EXPECT_EQ(base[lastInView], bytes[static_cast<size_t>(lastInView - offset)]);
    base[offset] = 0xAB;
    EXPECT_EQ(store->mapForWrite(offset + 2000)[offset], 0xAB) << "same 64 KiB block, same view";

    // 17 MiB further on lies outside the current view, so the store has to map another one, and
    // base isn't used after this.
    uint8_t* far = store->mapForRead(offset + 17 * kMiB);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far[offset + 17 * kMiB], bytes[static_cast<size_t>(17 * kMiB)]);
    // The byte set through the first mapping is still there after the view has moved.
    EXPECT_EQ(readBack(*store, offset, 1)[0], 0xAB);
}

TEST_F(MemoryMappedFileTest, OffsetsAbove4GiBAddressTheirOwnBytes) {
    const int64_t size = 5 * kGiB;
    // The store reserves all of its bytes on the disk at creation.
    std::error_code failed;
    const fs::space_info space = fs::space(fs::temp_directory_path(), failed);
    // 5 GiB for the store and 1 GiB to spare. If the free space can't be determined, the test is
    // skipped as well.
    if (failed || space.available < static_cast<uintmax_t>(size + kGiB))
        GTEST_SKIP() << "needs 6 GiB free in " << fs::temp_directory_path().string();
    auto store = create(static_cast<uint64_t>(size));
    ASSERT_TRUE(store);
    ASSERT_EQ(store->size(), size);

    struct Case {
        int64_t offset;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {4 * kGiB - 3, {1, 2, 3, 4, 5, 6}}, // across the 32-bit boundary
        {4 * kGiB + 12345, {7, 8, 9}},
        {4 * kGiB + MemoryMappedFile::kMaxViewSize - 2, {10, 11, 12, 13}},
        {size - 2, {14, 15}},
    };
    // The writes are finished before the first read, so a piece that landed on top of another one
    // would be noticed.
    for (const Case& c : cases)
        ASSERT_TRUE(store->write(c.bytes.data(), c.offset, static_cast<int64_t>(c.bytes.size())));
    for (const Case& c : cases)
        EXPECT_EQ(readBack(*store, c.offset, static_cast<int64_t>(c.bytes.size())), c.bytes)
            << c.offset;
    // The same offsets cut to 32 bits hold nothing.
    EXPECT_EQ(readBack(*store, 12345, 3), std::vector<uint8_t>(3, 0));

    uint8_t* base = store->mapForRead(4 * kGiB + 12345);
    ASSERT_NE(base, nullptr);
    // The bytes 7, 8, 9 start at 4 GiB + 12345, so the one after that offset is 8.
    EXPECT_EQ(base[4 * kGiB + 12346], 8);
    // There is no byte to map at the end of the store, so this gives null, although a read at the
    // end counts as success.
    EXPECT_EQ(store->mapForRead(size), nullptr);
}

TEST_F(MemoryMappedFileTest, ClearZeroesHeapAndFileBackedStores) {
    NIMBAL_SKIP_WITHOUT_TEMPORARY_ROOM(dir.str(), kFileBacked);
    for (uint64_t size : {uint64_t{4096}, kFileBacked}) {
        auto store = create(size);
        ASSERT_TRUE(store);
        const std::vector<uint8_t> bytes = pattern(4096, 9);
        ASSERT_TRUE(store->write(bytes.data(), 0, 4096));
        // The tail is written as well, since a clear that stops after the first view would leave
        // it in place.
        ASSERT_TRUE(store->write(bytes.data(), static_cast<int64_t>(size) - 100, 100));
        (void)store->mapForRead(0);
        // A view is mapped at this point, so the clear has to cope with one and later reads must
        // not see old content through it.
        ASSERT_TRUE(store->clear()) << size;
        EXPECT_EQ(readBack(*store, 0, 4096), std::vector<uint8_t>(4096, 0)) << size;
        EXPECT_EQ(readBack(*store, static_cast<int64_t>(size) - 100, 100),
                  std::vector<uint8_t>(100, 0));
        // The store must remain usable after a clear, not just read as zero.
        ASSERT_TRUE(store->write(bytes.data(), 10, 10));
        EXPECT_EQ(readBack(*store, 10, 10),
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10));
    }
}

TEST_F(MemoryMappedFileTest, CopyFromCopiesOnlyTheBytesBothStoresHold) {
    NIMBAL_SKIP_WITHOUT_TEMPORARY_ROOM(dir.str(), kFileBacked);
    auto small = create(1000);
    auto large = create(3000);
    auto file = create(kFileBacked);
    ASSERT_TRUE(small && large && file);
    const std::vector<uint8_t> a = pattern(1000, 1);
    const std::vector<uint8_t> b = pattern(3000, 100);
    ASSERT_TRUE(small->write(a.data(), 0, 1000));
    ASSERT_TRUE(large->write(b.data(), 0, 3000));

    // From a larger store: only the first 1000 bytes.
    auto copy = create(1000);
    ASSERT_TRUE(copy->copyFrom(*large));
    EXPECT_EQ(readBack(*copy, 0, 1000), std::vector<uint8_t>(b.begin(), b.begin() + 1000));

    // From a smaller store: the bytes past its end stay as they were.
    ASSERT_TRUE(large->copyFrom(*small));
    // The first 1000 bytes come from the smaller store and the other 2000 are what the larger one
    // held before.
    std::vector<uint8_t> expected = a;
    expected.insert(expected.end(), b.begin() + 1000, b.end());
    EXPECT_EQ(readBack(*large, 0, 3000), expected);

    // Into a file-backed store whose current view is its last byte, so
    // that the copy goes in pieces of one byte.
    ASSERT_NE(file->mapForRead(MemoryMappedFile::kHeapLimit), nullptr);
    // Starting from that tiny view, the copy must still deliver the 3000 bytes and leave those
    // after them at zero.
    ASSERT_TRUE(file->copyFrom(*large));
    EXPECT_EQ(readBack(*file, 0, 3000), expected);
    EXPECT_EQ(readBack(*file, 3000, 16), std::vector<uint8_t>(16, 0));

    // In the other direction the small store sets the limit: it takes the first 1000 bytes, which
    // by now are the ones it held itself.
    ASSERT_TRUE(small->copyFrom(*file));
    EXPECT_EQ(readBack(*small, 0, 1000), a);
}

TEST_F(MemoryMappedFileTest, CreateFailsCleanlyWhenNoTemporaryFileCanBeMade) {
    // This points the temporary directory at a folder that doesn't exist, in place of the one set
    // by the fixture, for as long as the test runs.
    kxtest::ScopedTempDirectory missing(dir.file("missing"));
    std::string output;
    auto store = create(kFileBacked, &output);
    EXPECT_EQ(store, nullptr);
    // Searching backwards from position 0 tests for a prefix: the notice comes first and the error
    // right after it, with nothing in between.
    EXPECT_EQ(output.rfind("[INFO]     Mapping memory to file\n[ERROR]    ", 0), 0u) << output;
    EXPECT_TRUE(fs::is_empty(dir.str()));

    auto heap = create(16);
    EXPECT_NE(heap, nullptr) << "heap stores need no file";
}

} // namespace
