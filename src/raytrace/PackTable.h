// The packs of one packing and where their lanes' elements lie. For this
// library's sources only.
#pragma once

#include "core/LargeArray.h"
#include "raytrace/IntersectSSETriangle.h"
#include "raytrace/IntersectTriangle.h"

#include <cstdint>
#include <vector>

namespace kx {

// The element of every pack lane by its slot (pack x 4 + lane). Slots run
// through runs of consecutive elements (the blocks of the store's pools),
// then through single elements met elsewhere, so the packs need no element
// pointers: a lane's element is looked up only when it hits or its face
// normal is needed. Filled on the packing thread, then only read.
class LaneSources {
public:
    // The next `count` slots are first[0] to first[count - 1].
    void addRun(const IntersectTriangle* first, uint64_t count);
    // The next slot is `element`; call after the last run.
    void addSingle(const IntersectTriangle* element);

    // The element of `slot`; null past the last.
    [[nodiscard]] const IntersectTriangle* operator[](uint64_t slot) const {
        if (slot >= runSlots) {
            const uint64_t k = slot - runSlots;
            return k < singles.size() ? singles[k] : nullptr;
        }
        // The run of the chunk's first slot, or one of the few after it.
        uint32_t r = runOfChunk[slot >> kChunkShift];
        while (slot - runs[r].slot >= runs[r].count) ++r;
        return runs[r].first + (slot - runs[r].slot);
    }
    // The four lanes of `pack`.
    [[nodiscard]] TriangleLaneSources lanesOfPack(uint64_t pack) const {
        return {{(*this)[4 * pack], (*this)[4 * pack + 1], (*this)[4 * pack + 2], (*this)[4 * pack + 3]}};
    }
    [[nodiscard]] uint64_t getHeldBytes() const {
        return runs.capacity() * sizeof(Run) + runOfChunk.capacity() * sizeof(uint32_t) +
               singles.capacity() * sizeof(const IntersectTriangle*);
    }

private:
    static constexpr unsigned kChunkShift = 12;
    struct Run {
        uint64_t slot;
        uint64_t count;
        const IntersectTriangle* first;
    };
    std::vector<Run> runs;
    std::vector<uint32_t> runOfChunk;
    std::vector<const IntersectTriangle*> singles;
    uint64_t runSlots = 0;
};

// The packs of one packing: every plain triangle once, four lanes a pack,
// with their lanes' elements.
struct PackTable {
    LargeArray<StoredPack> packs;
    uint64_t count = 0;
    LaneSources sources;
};

} // namespace kx
