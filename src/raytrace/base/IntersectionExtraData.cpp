/*
 * Lays out the bytes of one hit's extra data: UV sets and tangent sets first, then the named slots
 * packed behind them. The handler turns names into slot indices and sizes, and the finished table
 * maps a slot index to its byte offset. The dump walks that table back through the same handler.
 */
#include "raytrace/base/IntersectionExtraData.h"

#include "raytrace/base/IntersectionExtraDataHandler.h"

#include "core/Log.h"

#include <iostream>

namespace kx {

// `this->` reads the clamped counts, not the parameters of the same name, so both members must be
// declared before `totalSize`.
IntersectionExtraData::IntersectionExtraData(int32_t uvSetCount, int32_t tangentSetCount)
    : uvSetCount(uvSetCount < 1 ? 0 : uvSetCount),
      tangentSetCount(tangentSetCount < 1 ? 0 : tangentSetCount),
      totalSize(kUVSetBytes * this->uvSetCount + kTangentSetBytes * this->tangentSetCount) {}

IntersectionExtraData::IntersectionExtraData(int32_t uvSetCount, int32_t tangentSetCount,
                                             const std::set<std::string>& names,
                                             const IntersectionExtraDataHandler& handler)
    : IntersectionExtraData(uvSetCount, tangentSetCount) {
    struct Placed {
        int32_t index;
        int32_t offset;
    };
    std::vector<Placed> placed;
    // With 32 bytes of sets and slots of 12 and 4 bytes, the offsets are 32 and 44 and the total
    // 48. The set's sorted order makes this independent of insertion order.
    int32_t running = totalSize;
    for (const std::string& name : names) {
        int32_t index = -1, size = 0;
        // A name the handler does not know takes no bytes.
        if (!handler.lookup(name, index, size)) continue;
        placed.push_back({index, running});
        running += size;
    }
    totalSize = running;
    // Read after the lookups: the count only grows, so it covers every index
    // found even if another thread defined a slot meanwhile.
    offsets.assign(static_cast<size_t>(handler.getSlotCount()), -1);
    for (const Placed& p : placed) offsets[static_cast<size_t>(p.index)] = p.offset;
}

void IntersectionExtraData::debugPrint(const IntersectionExtraDataHandler& handler) const {
    // Slots defined after this layout was built also trigger the mismatch.
    if (offsets.size() != static_cast<size_t>(handler.getSlotCount())) {
        printMessage(ERROR, kChannelShading,
                     "debugPrint of IntersectionExtraData failed, IntersectionExtraDataHandler size mismatch");
        return;
    }
    std::cout << "Dump of IntersectionExtraData" << std::endl;
    std::cout << "Total size: " << static_cast<uint32_t>(totalSize) << std::endl;
    std::cout << "Number of UV sets: " << static_cast<uint32_t>(uvSetCount) << std::endl;
    std::cout << "Number of Tangent sets: " << static_cast<uint32_t>(tangentSetCount) << std::endl;
    for (size_t i = 0; i < offsets.size(); ++i) {
        // -1 marks a slot this layout does not hold.
        if (offsets[i] == -1) continue;
        const std::string name = handler.getName(static_cast<int32_t>(i));
        std::cout << name << " size:" << static_cast<uint32_t>(handler.getSize(name))
                  << ", offset:" << static_cast<uint32_t>(offsets[i]) << std::endl;
    }
}

} // namespace kx
