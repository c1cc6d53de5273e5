// Element arrays of any size for layer pixels: heap memory while small,
// a mapped temporary file beyond 256 MiB.
#pragma once

#include "core/Color.h"

#include <cstdint>

namespace kx {

class KXMutex;
class MemoryMappedFile;

// An array of T (bool, float or Color) in a MemoryMappedFile. Every access
// copies elements in or out under the array's own lock, so any thread may
// call write and read at any time. Contents start unspecified.
template <typename T>
class LargeMemory {
public:
    // An array of `count` elements; `ok` is false (nothing printed) when the
    // store could not be had or the count is negative, and every access then fails.
    LargeMemory(int64_t count, bool& ok);
    // An array over a store made elsewhere, which it owns (null: no store);
    // its element count is the store's size over the element size.
    explicit LargeMemory(MemoryMappedFile* store);
    // The same as an owned pointer: null when `ok` would be false.
    [[nodiscard]] static LargeMemory* create(int64_t count);
    virtual ~LargeMemory();
    LargeMemory(const LargeMemory&) = delete;
    LargeMemory& operator=(const LargeMemory&) = delete;

    // Copies `count` elements from `source` to elements first.. of the
    // array; elements past the end are left out. False when the array has
    // no store or a view of its file could not be mapped.
    [[nodiscard]] bool write(const T* source, int64_t first, int64_t count);
    // The same out of the array into `destination`.
    [[nodiscard]] bool read(T* destination, int64_t first, int64_t count);

    // Copies `rows` rows of `rowLength` elements, row i from source +
    // i * sourceStride to the elements from first + i * arrayStride on,
    // taking the lock once per row so that other threads interleave.
    // False when a row failed; the other rows are still copied.
    bool writeRows(const T* source, int64_t sourceStride, int64_t first, int64_t arrayStride,
                   int64_t rowLength, int64_t rows);
    // The same out of the array, row i into destination + i * destinationStride.
    bool readRows(T* destination, int64_t destinationStride, int64_t first, int64_t arrayStride,
                  int64_t rowLength, int64_t rows);

    // The elements themselves when the store keeps them in one view that
    // never moves (heap memory), else null. Threads may then copy disjoint
    // elements through it at once, without the lock.
    [[nodiscard]] T* fixedElements() const;

    [[nodiscard]] int64_t getByteSize() const { return byteSize; }
    static constexpr int64_t elementSize = sizeof(T);

private:
    int64_t byteSize;
    MemoryMappedFile* store;
    KXMutex* lock;
};

extern template class LargeMemory<bool>;
extern template class LargeMemory<float>;
extern template class LargeMemory<Color>;

} // namespace kx
