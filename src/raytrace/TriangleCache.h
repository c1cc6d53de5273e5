// The per-thread cache of prepared triangle data: the curved point-normal
// control points of the triangles a thread met last.
#pragma once

#include "core/Vec.h"

#include <bit>
#include <cstdint>
#include <vector>

namespace kx {

class Triangle;

// Direct-mapped, one probe per lookup, owned by one thread and reached
// through its TLSData::triangleCache; never locked. Render-frame and photon
// threads make one of 16 entries, a render command one of 2 on the host
// thread while it runs. Entries are keyed by triangle address, so a cache
// must not outlive the scene it was used on.
class TriangleCache {
public:
    static constexpr uint32_t kShift = 6;
    static constexpr int kControlPointCount = 10;

    struct Entry {
        const Triangle* key = nullptr; // null when empty
        // Object space: P0, P1, P2, then the edge points b(0,2), b(0,1),
        // b(2,0), b(1,0), b(2,1), b(1,2), then the centre point.
        Vec3<float> points[kControlPointCount];
    };

    // The smallest power of two not below `requestedSize` entries (1 for 0
    // or 1), all empty; counters 0.
    explicit TriangleCache(uint32_t requestedSize)
        : entries(std::bit_ceil(static_cast<uint64_t>(requestedSize))), mask(entries.size() - 1) {}

    // The entry of `triangle`, whose key becomes the triangle. `hit` tells
    // whether it already was (counted); on a miss the caller computes the
    // points into the entry.
    [[nodiscard]] Entry& lookup(const Triangle* triangle, bool& hit) {
        ++lookups;
        // The low address bits are the same for every record of this size;
        // the bits above them spread a shape's triangles over the entries.
        Entry& entry = entries[(reinterpret_cast<uintptr_t>(triangle) >> kShift) & mask];
        hit = entry.key == triangle;
        if (hit) ++hits;
        entry.key = triangle;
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
