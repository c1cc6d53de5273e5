#include "raytrace/PackTable.h"

namespace kx {

void LaneSources::addRun(const IntersectTriangle* first, uint64_t count) {
    if (count == 0) return;
    runs.push_back(Run{runSlots, count, first});
    runSlots += count;
    // Every chunk that starts inside the run starts in it.
    const auto index = static_cast<uint32_t>(runs.size() - 1);
    while ((static_cast<uint64_t>(runOfChunk.size()) << kChunkShift) < runSlots) runOfChunk.push_back(index);
}

void LaneSources::addSingle(const IntersectTriangle* element) { singles.push_back(element); }

} // namespace kx
