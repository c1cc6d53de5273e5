// A per-thread direct-mapped cache keyed by object address: one probe per
// lookup, never locked. The thread caches of prepared triangle data share it.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace kx {

// `EntryT` holds a `const KeyT* key` (null when empty) and the payload.
// Keys are addresses, so a cache must not outlive the objects it saw.
// `Shift` drops the low address bits that are equal for every record of the
// key's size, so that the bits above spread neighbouring keys over entries.
template <class KeyT, class EntryT, unsigned Shift>
class DirectMappedCacheT {
public:
    using Entry = EntryT;
    static constexpr uint32_t kShift = Shift;

    // The smallest power of two not below `requestedSize` entries (1 for 0
    // or 1), all empty; counters 0.
    explicit DirectMappedCacheT(uint32_t requestedSize)
        : entries(std::bit_ceil(static_cast<uint64_t>(requestedSize))), mask(entries.size() - 1) {}

    // The entry of `key`, whose key becomes `key`. `hit` tells whether it
    // already was (counted); on a miss the caller fills the payload.
    [[nodiscard]] Entry& lookup(const KeyT* key, bool& hit) {
        ++lookups;
        Entry& entry = entries[(reinterpret_cast<uintptr_t>(key) >> Shift) & mask];
        hit = entry.key == key;
        if (hit) ++hits;
        entry.key = key;
        return entry;
    }

    [[nodiscard]] uint64_t getSize() const { return entries.size(); }
    [[nodiscard]] uint64_t getMask() const { return mask; }
    [[nodiscard]] uint32_t getLookups() const { return lookups; }
    [[nodiscard]] uint32_t getHits() const { return hits; }

private:
    std::vector<Entry> entries;
    uint64_t mask;
    uint32_t lookups = 0;
    uint32_t hits = 0;
};

} // namespace kx
