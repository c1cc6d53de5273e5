// The packs of one packing and where their lanes' elements lie. For this
// library's sources only.
#pragma once

#include "core/LargeArray.h"
#include "raytrace/IntersectSSETriangle.h"
#include "raytrace/IntersectTriangle.h"

#include <cstdint>
#include <vector>

namespace kx {

// What a hit records of a pack lane: its element, the element's triangle
// and its instance.
struct LaneElement {
    const IntersectTriangle* element;
    const Triangle* triangle;
    const Instance* instance;
};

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
        const Run& run = runOf(slot);
        return run.first + (slot - run.slot);
    }
    // The element of `slot` (which must exist) with its triangle and
    // instance. Inside a long stretch of consecutive triangles of one
    // instance these come from the stretch, without reading the element:
    // a hit's element is rarely in cache.
    [[nodiscard]] LaneElement record(uint64_t slot) const {
        if (slot < runSlots) {
            const Run& run = runOf(slot);
            const uint64_t k = slot - run.slot;
            if (run.triangle != 0)
                return {run.first + k, reinterpret_cast<const Triangle*>(run.triangle + k * kTriangleBytes),
                        run.instance};
            const IntersectTriangle* element = run.first + k;
            return {element, element->triangle, element->instance};
        }
        const IntersectTriangle* element = singles[slot - runSlots];
        return {element, element->triangle, element->instance};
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
    static constexpr unsigned kChunkShift = 8;
    // Stretches shorter than this stay inside runs that read their elements,
    // so that a chunk meets only a few runs.
    static constexpr uint64_t kStretchMin = 64;
    // sizeof(Triangle), set in the source, which includes the scene header.
    static const uint64_t kTriangleBytes;
    struct Run {
        uint64_t slot;
        uint64_t count;
        const IntersectTriangle* first;
        // The address of the first element's triangle, the others following
        // it, and their one instance; 0 when the run's elements are not such
        // a stretch.
        uintptr_t triangle;
        const Instance* instance;
    };
    // The run of `slot`, which lies in a run: the run of its chunk's first
    // slot, or one of the few after it.
    [[nodiscard]] const Run& runOf(uint64_t slot) const {
        uint32_t r = runOfChunk[slot >> kChunkShift];
        while (slot - runs[r].slot >= runs[r].count) ++r;
        return runs[r];
    }
    void pushRun(const IntersectTriangle* first, uint64_t count, uintptr_t triangle, const Instance* instance);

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
