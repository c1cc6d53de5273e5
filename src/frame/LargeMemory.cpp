/*
 * Translates element indices and counts into byte offsets and sizes for a MemoryMappedFile, and
 * holds the array's mutex around each copy. The row methods are loops over write and read, so the
 * lock is taken and released once per row; fixedElements hands out the data without it. Store and
 * mutex both belong to the array and are freed with it.
 */
#include "frame/LargeMemory.h"

#include "core/MemoryMappedFile.h"
#include "core/Mutex.h"

#include <limits>

namespace kx {

static_assert(sizeof(bool) == 1 && sizeof(float) == 4 && sizeof(Color) == 16,
              "stored layers rely on these element sizes");

namespace {

bool countFits(int64_t count, int64_t elementSize) {
    // Dividing the limit, rather than multiplying the count, keeps the test itself from
    // overflowing. For Color (16 bytes) the largest count that passes is 2^59 - 1.
    return count >= 0 && count <= std::numeric_limits<int64_t>::max() / elementSize;
}

} // namespace

// The store is sized from byteSize, which works because the class declares byteSize before store.
// A count that does not fit gives size 0 and no store.
template <typename T>
LargeMemory<T>::LargeMemory(int64_t count, bool& ok)
    : byteSize(countFits(count, elementSize) ? count * elementSize : 0),
      store(countFits(count, elementSize) ? MemoryMappedFile::create(static_cast<uint64_t>(byteSize))
                                          : nullptr),
      lock(KXMutex::create(true, true)) {
    ok = store != nullptr;
}

// Rounds down to whole elements: a 100-byte store seen as Color gives 96 bytes, or six elements.
template <typename T>
LargeMemory<T>::LargeMemory(MemoryMappedFile* givenStore)
    : byteSize(givenStore ? givenStore->size() / elementSize * elementSize : 0), store(givenStore),
      lock(KXMutex::create(true, true)) {}

template <typename T>
LargeMemory<T>* LargeMemory<T>::create(int64_t count) {
    bool ok = false;
    auto* memory = new LargeMemory<T>(count, ok);
    if (ok) return memory;
    // The store is null here, which delete accepts; the mutex was made all the same and is freed
    // too.
    delete memory;
    return nullptr;
}

template <typename T>
LargeMemory<T>::~LargeMemory() {
    delete store;
    delete lock;
}

template <typename T>
bool LargeMemory<T>::write(const T* source, int64_t first, int64_t count) {
    if (!store) return false;
    // The store's one view moves with every access, so even readers serialise.
    KXMutexLock guard(lock);
    return store->write(source, first * elementSize, count * elementSize);
}

template <typename T>
bool LargeMemory<T>::read(T* destination, int64_t first, int64_t count) {
    if (!store) return false;
    KXMutexLock guard(lock);
    return store->read(destination, first * elementSize, count * elementSize);
}

template <typename T>
T* LargeMemory<T>::fixedElements() const {
    if (!store || !store->hasFixedView()) return nullptr;
    return reinterpret_cast<T*>(store->mapForWrite(0));
}

template <typename T>
bool LargeMemory<T>::writeRows(const T* source, int64_t sourceStride, int64_t first,
                               int64_t arrayStride, int64_t rowLength, int64_t rows) {
    bool ok = true;
    // The call stands before `&& ok`, so a failed row does not short-circuit the later ones.
    for (int64_t i = 0; i < rows; ++i)
        ok = write(source + i * sourceStride, first + i * arrayStride, rowLength) && ok;
    return ok;
}

template <typename T>
bool LargeMemory<T>::readRows(T* destination, int64_t destinationStride, int64_t first,
                              int64_t arrayStride, int64_t rowLength, int64_t rows) {
    bool ok = true;
    for (int64_t i = 0; i < rows; ++i)
        ok = read(destination + i * destinationStride, first + i * arrayStride, rowLength) && ok;
    return ok;
}

template class LargeMemory<bool>;
template class LargeMemory<float>;
template class LargeMemory<Color>;

} // namespace kx
