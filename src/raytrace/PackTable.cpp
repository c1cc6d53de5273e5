#include "raytrace/PackTable.h"

#include "scene/TrianglePrimitive.h"

namespace kx {

const uint64_t LaneSources::kTriangleBytes = sizeof(Triangle);

void LaneSources::addRun(const IntersectTriangle* first, uint64_t count) {
    // The long stretches of consecutive triangles of one instance become
    // runs of their own; what lies between them, runs that read elements.
    const auto address = [&](uint64_t k) { return reinterpret_cast<uintptr_t>(first[k].triangle); };
    uint64_t between = 0;
    for (uint64_t begin = 0; begin < count;) {
        uint64_t end = begin + 1;
        while (end < count && first[end].instance == first[begin].instance &&
               address(end) == address(begin) + (end - begin) * kTriangleBytes)
            ++end;
        if (end - begin >= kStretchMin && address(begin) != 0) {
            pushRun(first + between, begin - between, 0, nullptr);
            pushRun(first + begin, end - begin, address(begin), first[begin].instance);
            between = end;
        }
        begin = end;
    }
    pushRun(first + between, count - between, 0, nullptr);
}

void LaneSources::pushRun(const IntersectTriangle* first, uint64_t count, uintptr_t triangle,
                          const Instance* instance) {
    if (count == 0) return;
    runs.push_back(Run{runSlots, count, first, triangle, instance});
    runSlots += count;
    // Every chunk that starts inside the run starts in it.
    const auto index = static_cast<uint32_t>(runs.size() - 1);
    while ((static_cast<uint64_t>(runOfChunk.size()) << kChunkShift) < runSlots) runOfChunk.push_back(index);
}

void LaneSources::addSingle(const IntersectTriangle* element) { singles.push_back(element); }

} // namespace kx
