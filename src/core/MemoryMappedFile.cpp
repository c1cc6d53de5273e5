#include "core/MemoryMappedFile.h"

#include "core/Log.h"
#include "core/platform/FileMapping.h"
#include "core/platform/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace kx {

namespace {

// The cap on the bytes that file-backed stores hold, and those they hold.
std::atomic<int64_t> spaceLimit{-1};
std::atomic<int64_t> spaceHeld{0};

class MemoryMappedFileWindows final : public MemoryMappedFile {
public:
    MemoryMappedFileWindows(int64_t byteSize, const platform::FileStepProbe* probe)
        : byteSize(byteSize), probe(probe) {}
    ~MemoryMappedFileWindows() override;

    // Takes heap memory or, failing that, a mapped temporary file; false
    // when neither could be had.
    [[nodiscard]] bool allocate();

    uint8_t* mapForRead(int64_t offset) override { return mapView(offset) ? viewBase : nullptr; }
    uint8_t* mapForWrite(int64_t offset) override { return mapForRead(offset); }
    bool write(const void* source, int64_t offset, int64_t count) override {
        return transfer(const_cast<void*>(source), offset, count, true);
    }
    bool read(void* destination, int64_t offset, int64_t count) override {
        return transfer(destination, offset, count, false);
    }
    bool copyFrom(MemoryMappedFile& other) override;
    bool clear() override;
    int64_t size() const override { return byteSize; }
    bool hasFixedView() const override { return !fileBacked; }

private:
    [[nodiscard]] bool openFile();
    // Takes the disk space of every byte, within the cap; false with an
    // ERROR naming the size and the folder.
    [[nodiscard]] bool reserveSpace();
    // Makes the current view start at the 64 KiB boundary at or below
    // `offset`; true when there is a view. Heap memory is one view.
    [[nodiscard]] bool mapView(int64_t offset);
    void unmapView();
    [[nodiscard]] bool transfer(void* buffer, int64_t offset, int64_t count, bool intoStore);

    const int64_t byteSize;
    const platform::FileStepProbe* const probe;
    uint8_t* data = nullptr; // the heap array or the current view
    std::string folder;      // where the temporary file was made
    int64_t viewSize = kMaxViewSize;
    int64_t viewOffset = 0;
    uint8_t* viewBase = nullptr; // viewBase + offset addresses that byte
    bool fileBacked = false;
    bool counted = false; // byteSize is held against the cap
    bool usable = true;   // false once a clear lost the file's space
    platform::FileHandle file = platform::kNoFile;
};

MemoryMappedFileWindows::~MemoryMappedFileWindows() {
    if (!fileBacked) {
        delete[] data;
        return;
    }
    unmapView();
    platform::closeFile(file);
    if (counted) spaceHeld.fetch_sub(byteSize);
}

bool MemoryMappedFileWindows::allocate() {
    if (byteSize <= kHeapLimit) {
        // Running out of memory is not an error: the store moves to a file.
        data = new (std::nothrow) uint8_t[static_cast<size_t>(byteSize)];
        if (data) {
            viewBase = data;
            return true;
        }
    }
    fileBacked = true;
    printMessage(INFO, kChannelGeneral, "Mapping memory to file");
    return openFile();
}

bool MemoryMappedFileWindows::openFile() {
    // The file has no name in the folder once this returns, and at most
    // for an instant before, so a killed process leaves nothing there.
    folder = platform::temporaryDirectory();
    file = platform::createScratchFile(folder, probe);
    if (file == platform::kNoFile) {
        printMessage(ERROR, kChannelGeneral, "%s\n", platform::lastErrorText().c_str());
        return false;
    }
    return reserveSpace();
}

bool MemoryMappedFileWindows::reserveSpace() {
    const int64_t limit = spaceLimit.load();
    const int64_t held = spaceHeld.fetch_add(byteSize) + byteSize;
    counted = true;
    if (limit >= 0 && held > limit) {
        printMessage(ERROR, kChannelGeneral,
                     "Could not reserve %lld bytes for a temporary store in %s: the temporary "
                     "space limit of %lld bytes is reached",
                     static_cast<long long>(byteSize), folder.c_str(),
                     static_cast<long long>(limit));
        return false;
    }
    // The file was created empty; the new length reads as zeros.
    if (!platform::reserveFileSpace(file, byteSize)) {
        printMessage(ERROR, kChannelGeneral,
                     "Could not reserve %lld bytes for a temporary store in %s: %s",
                     static_cast<long long>(byteSize), folder.c_str(),
                     platform::lastErrorText().c_str());
        return false;
    }
    platform::reachStep(probe, platform::FileStep::Sized);
    return true;
}

bool MemoryMappedFileWindows::mapView(int64_t offset) {
    if (!fileBacked) return data != nullptr;
    if (offset < 0 || !usable) {
        unmapView();
        return false;
    }
    const int64_t start = offset / kViewAlignment * kViewAlignment;
    if (data && viewOffset == start) return true;
    unmapView();
    if (start >= byteSize) return false;
    const int64_t length = std::min(byteSize - start, kMaxViewSize);
    void* view = platform::mapFileView(file, start, length);
    if (!view) return false;
    data = static_cast<uint8_t*>(view);
    viewOffset = start;
    viewSize = length;
    platform::reachStep(probe, platform::FileStep::Mapped);
    // Formed from integers: the base lies outside the view for every
    // offset past the store's first 64 KiB.
    viewBase = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(view) -
                                          static_cast<uintptr_t>(start));
    return true;
}

void MemoryMappedFileWindows::unmapView() {
    if (!data) return;
    platform::unmapFileView(data, viewSize);
    data = nullptr;
    viewBase = nullptr;
}

bool MemoryMappedFileWindows::transfer(void* buffer, int64_t offset, int64_t count,
                                       bool intoStore) {
    // Signed offsets and counts come from callers' arithmetic; a negative
    // one would address memory before the store.
    if (offset < 0 || count < 0) return false;
    auto* cursor = static_cast<uint8_t*>(buffer);
    while (count > 0 && offset < byteSize) {
        if (!mapView(offset)) return false;
        const int64_t room = fileBacked ? viewOffset + viewSize - offset : byteSize - offset;
        const int64_t piece = std::min({count, byteSize - offset, room});
        uint8_t* bytes = data + (offset - viewOffset);
        if (intoStore)
            std::memcpy(bytes, cursor, static_cast<size_t>(piece));
        else
            std::memcpy(cursor, bytes, static_cast<size_t>(piece));
        offset += piece;
        cursor += piece;
        count -= piece;
        if (intoStore) platform::reachStep(probe, platform::FileStep::Written);
    }
    return true;
}

bool MemoryMappedFileWindows::copyFrom(MemoryMappedFile& other) {
    const int64_t total = std::min(byteSize, other.size());
    if (total <= 0) return true;
    const int64_t piece = std::min(viewSize, total);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(piece)]);
    if (!buffer) return false;
    for (int64_t offset = 0; offset < total; offset += piece) {
        // The last piece stops at the total, so that no unread buffer bytes
        // reach this store.
        const int64_t count = std::min(piece, total - offset);
        if (!other.read(buffer.get(), offset, count) || !write(buffer.get(), offset, count))
            return false;
    }
    return true;
}

bool MemoryMappedFileWindows::clear() {
    if (!fileBacked) {
        if (data) std::memset(data, 0, static_cast<size_t>(byteSize));
        return true;
    }
    // Cutting the file to nothing and taking its space again drops every
    // written byte; the view goes first so that no mapping outlives the
    // cut. A file left without its space must not be mapped again.
    unmapView();
    usable = platform::resizeFile(file, 0) && platform::reserveFileSpace(file, byteSize);
    if (!usable)
        printMessage(ERROR, kChannelGeneral,
                     "Could not clear a temporary store of %lld bytes in %s: %s",
                     static_cast<long long>(byteSize), folder.c_str(),
                     platform::lastErrorText().c_str());
    return usable;
}

} // namespace

void MemoryMappedFile::setTemporarySpaceLimit(int64_t bytes) { spaceLimit.store(bytes); }

MemoryMappedFile* MemoryMappedFile::create(uint64_t byteSize, const platform::FileStepProbe* probe) {
    if (byteSize > static_cast<uint64_t>(INT64_MAX)) {
        printMessage(ERROR, kChannelGeneral, "Store of %llu bytes is too large",
                     static_cast<unsigned long long>(byteSize));
        return nullptr;
    }
    auto* store = new MemoryMappedFileWindows(static_cast<int64_t>(byteSize), probe);
    if (!store->allocate()) {
        delete store;
        return nullptr;
    }
    return store;
}

} // namespace kx
