// The layout of the extra data of one kind of hit: additional UV sets, their
// tangent sets and the named slots a render pass asked for.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kx {

class IntersectionExtraDataHandler;

// Bytes of a frame, unpadded: the UV (u, v floats) of additional UV set k
// (k >= 1) at 8 (k - 1); then 24 bytes per tangent set (tangent x, y, z then
// bitangent x, y, z floats); then the named slots in byte-wise name order.
// Values are copied in and out byte-wise. Built once per (pass, instance) by
// a thread's object-data cache, which owns it; read only by that thread.
class IntersectionExtraData {
public:
    static constexpr int32_t kUVSetBytes = 8;
    static constexpr int32_t kTangentSetBytes = 24;

    // Counts below 1 become 0; no named slots.
    IntersectionExtraData(int32_t uvSetCount, int32_t tangentSetCount);
    // As above, then the slots of `names` that `handler` knows, in the
    // set's order; names it does not know are skipped.
    IntersectionExtraData(int32_t uvSetCount, int32_t tangentSetCount, const std::set<std::string>& names,
                          const IntersectionExtraDataHandler& handler);

    [[nodiscard]] int32_t getUVSetCount() const { return uvSetCount; }
    [[nodiscard]] int32_t getTangentSetCount() const { return tangentSetCount; }
    [[nodiscard]] int32_t getTotalSize() const { return totalSize; }
    // Byte offset of slot `index` in a frame; -1 when this layout does not
    // hold it (also for index -1, a refused definition).
    [[nodiscard]] int32_t getOffset(int32_t index) const {
        return index >= 0 && static_cast<size_t>(index) < offsets.size() ? offsets[static_cast<size_t>(index)] : -1;
    }
    // One entry per slot of the handler it was built with; empty without one.
    [[nodiscard]] const std::vector<int32_t>& getOffsets() const { return offsets; }
    // Byte offset of the UV of additional set k, -1 unless 1 <= k <= count.
    [[nodiscard]] int32_t getUVSetOffset(int32_t k) const {
        return k >= 1 && k <= uvSetCount ? kUVSetBytes * (k - 1) : -1;
    }
    // Byte offset of the tangent set of additional UV set k, -1 unless
    // 1 <= k <= tangent-set count.
    [[nodiscard]] int32_t getTangentSetOffset(int32_t k) const {
        return k >= 1 && k <= tangentSetCount ? kUVSetBytes * uvSetCount + kTangentSetBytes * (k - 1) : -1;
    }

    // Writes the layout to standard output; when it was not built against
    // `handler`'s current slots, logs an ERROR on channel 3 instead.
    void debugPrint(const IntersectionExtraDataHandler& handler) const;

private:
    int32_t uvSetCount;
    int32_t tangentSetCount;
    int32_t totalSize;
    std::vector<int32_t> offsets;
};

} // namespace kx
