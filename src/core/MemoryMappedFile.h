// A flat byte store of fixed size: a heap array when it is small enough and
// the memory is there, otherwise a temporary file mapped into memory one
// view at a time. Frame layers keep their pixels in such stores.
//
// A file-backed store takes the disk space of all its bytes when it is
// created, so that a full temporary folder fails the creation instead of a
// later write through the mapping (which the system answers with a signal).
// Its file has no name in the folder (where the file system cannot make
// unnamed files, it loses its name the moment it is made): the space goes
// back when the store is deleted or the process ends, however it ends.
#pragma once

#include <cstdint>

namespace kx {

namespace platform {
struct FileStepProbe;
}

// Not safe for concurrent use, not even by two readers: mapping moves the
// one current view. Users serialise every access of one store, except
// copies of disjoint ranges of a store with a fixed view (hasFixedView).
class MemoryMappedFile {
public:
    // Stores of more than this many bytes always live in a file.
    static constexpr int64_t kHeapLimit = 0x10000000;
    // The longest view of a file-backed store, and the alignment of view starts.
    static constexpr int64_t kMaxViewSize = 0x1000000;
    static constexpr int64_t kViewAlignment = 0x10000;

    // A new store of `byteSize` bytes (contents undefined until written or
    // cleared), or null when neither memory nor a mapped temporary file
    // could be had; the reason is printed as an ERROR. The caller owns it.
    // `probe` (tests only, kept for the store's life) sees each step of a
    // file-backed store and may force the named fallback file.
    [[nodiscard]] static MemoryMappedFile* create(uint64_t byteSize,
                                                  const platform::FileStepProbe* probe = nullptr);

    // Caps the bytes that the file-backed stores of this process may hold
    // at one time; a store that would pass the cap fails at creation like
    // one the temporary folder has no room for. Negative (the default): no
    // cap but the folder's free space.
    static void setTemporarySpaceLimit(int64_t bytes);

    // Gives back a file-backed store's disk space.
    virtual ~MemoryMappedFile() = default;

    // A base pointer that addresses the byte at `offset` as base + offset.
    // Heap stores answer their array for every offset; file-backed stores
    // map the view that starts at the 64 KiB boundary at or below `offset`,
    // and bytes may be addressed up to that view's end (at least
    // kMaxViewSize - kViewAlignment past `offset`, less near the store's
    // end). Null when no view could be mapped. The pointer stays valid until
    // the next access to another 64 KiB block.
    [[nodiscard]] virtual uint8_t* mapForRead(int64_t offset) = 0;
    [[nodiscard]] virtual uint8_t* mapForWrite(int64_t offset) = 0;

    // Copy `count` bytes from `source` into the store at `offset`, or out
    // of the store into `destination`. Bytes past the store's end are left
    // out (true). False for a negative offset or count, and when a view
    // cannot be mapped (some bytes may have been copied then).
    [[nodiscard]] virtual bool write(const void* source, int64_t offset, int64_t count) = 0;
    [[nodiscard]] virtual bool read(void* destination, int64_t offset, int64_t count) = 0;

    // Copies the first min(size(), other.size()) bytes of `other`; false
    // when a read or write failed or no copy buffer could be had.
    [[nodiscard]] virtual bool copyFrom(MemoryMappedFile& other) = 0;

    // Sets every byte to zero; false (with an ERROR) when the file could
    // not be cleared or its space not be taken again (the store then maps
    // no views).
    [[nodiscard]] virtual bool clear() = 0;

    // The byte size given at creation.
    [[nodiscard]] virtual int64_t size() const = 0;

    // True when every offset is addressed through one view that never moves
    // (a heap store): reads and writes of disjoint byte ranges may then run
    // on several threads at once. False unless a store says so.
    [[nodiscard]] virtual bool hasFixedView() const { return false; }
};

} // namespace kx
