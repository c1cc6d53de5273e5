// The per-thread cache of the world-space barycentric planes of triangles,
// which ray-differential queries on one triangle under one instance reuse.
#pragma once

#include "core/Vec.h"

#include <bit>
#include <cstdint>
#include <vector>

namespace kx {

class Instance;
class Triangle;

// The three barycentric planes of a triangle, corner 0 first: plane i
// (xyz, w) evaluated at a point gives the weight of corner i there, and its
// xyz dotted with a direction gives that weight's derivative along it.
struct BarycentricPlanes {
    Vec4 planes[3];
};

// Direct-mapped, one probe per lookup, owned by one thread and reached
// through its TLSData::interpolationCache; never locked. Entries are keyed by
// triangle address, so a cache must not outlive the scene it was used on.
class BarycentricPlaneCache {
public:
    struct Entry {
        const Triangle* key = nullptr; // null when empty
        const Instance* instance = nullptr;
        BarycentricPlanes planes;
    };

    // The smallest power of two not below `requestedSize` entries (1 for 0
    // or 1), all empty; counters 0.
    explicit BarycentricPlaneCache(uint32_t requestedSize)
        : entries(std::bit_ceil(static_cast<uint64_t>(requestedSize))), mask(entries.size() - 1) {}

    // The entry of `triangle`, whose key becomes the triangle. `keyMatched`
    // tells whether it already was (counted as a hit); the planes are valid
    // for the triangle only when it matched and `instance` is the caller's.
    [[nodiscard]] Entry& lookup(const Triangle* triangle, bool& keyMatched) {
        ++lookups;
        Entry& entry = entries[(reinterpret_cast<uintptr_t>(triangle) >> 5) & mask];
        keyMatched = entry.key == triangle;
        if (keyMatched) ++hits;
        entry.key = triangle;
        return entry;
    }

    [[nodiscard]] uint64_t getSize() const { return entries.size(); }
    [[nodiscard]] uint32_t getLookups() const { return lookups; }
    [[nodiscard]] uint32_t getHits() const { return hits; }

private:
    std::vector<Entry> entries;
    uint64_t mask;
    uint32_t lookups = 0;
    uint32_t hits = 0;
};

} // namespace kx
