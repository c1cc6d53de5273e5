// Pass bits for named passes beyond the fixed nine, and the two extra-data
// slots through which bake passes reach the target surface of a transfer
// bake. Wide outputs (WideOutputMapper) come with the render-pass
// interfaces.
#pragma once

#include "core/Vec.h"
#include "shading/interfaces/OutputMapper.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace kx {

class IntersectionExtraDataHandler;
class ShaderContext;
struct Intersection;

// Names of the target-surface slots the transfer sample generators write.
inline constexpr const char* kTargetIntersectionSlot = "targetIntersection"; // one Intersection record
inline constexpr const char* kBakeUVSetIndexSlot = "bakeUVSetIndex";         // int32
inline constexpr const char* kTargetBakeShapeSlot = "targetBakeShape";       // const std::string*

// Maps pass names to pass bits. Filled on the command thread before
// rendering and not locked; read-only afterwards.
class PassRegistry {
public:
    // The bit after which no further name is given one.
    static constexpr uint32_t kFullBit = 0x80000000u;

    // Holds the nine fixed names (as after reset).
    PassRegistry();

    // Clears the map, enters the nine fixed names with their bits and sets
    // the next bit to twice the largest (0x200).
    void reset();
    // The bit of `name`, giving an unknown name the next free bit (0x200,
    // 0x400, ... 0x40000000). Once the bits are used up, every call (for
    // known names too) logs the WARNING "Too many passes defined" on channel
    // 3 and returns 0, which matches no light and no contribution.
    [[nodiscard]] uint32_t define(const std::string& name);
    // The names whose bits meet `mask`, in byte-wise name order, each
    // followed by " | "; "" when none does.
    [[nodiscard]] std::string maskToText(uint32_t mask) const;

    [[nodiscard]] uint32_t getNextBit() const { return nextBit; }
    [[nodiscard]] const std::map<std::string, uint32_t>& getBits() const { return bits; }

private:
    uint32_t nextBit = 0;
    std::map<std::string, uint32_t> bits;
};

// Indices of the two target slots a pass registered; -1 for a slot the
// registry refused (it then exists on no hit).
struct TargetSlots {
    int32_t intersection = -1;
    int32_t uvSetIndex = -1;
};

// Called by a bake pass's constructor on the command thread: defines
// "targetIntersection" (one Intersection record) and "bakeUVSetIndex" (4
// bytes) in `handler`, stores both indices in `out` and adds both names to
// the pass's `slotNames`.
void registerTargetSlots(IntersectionExtraDataHandler& handler, std::set<std::string>& slotNames, TargetSlots& out);

// The intersection a bake pass reads for the context's hit: the record copy
// in the hit's "targetIntersection" slot (index `targetSlot`) when the
// render context's frame settings render a "SurfaceTransfer" or
// "VertexTransfer" job and the hit carries that slot, else the hit itself.
// False (`out` untouched) when the context has no intersection.
[[nodiscard]] bool targetIntersection(int32_t targetSlot, const ShaderContext& context, Intersection& out);

// The frame a bake pass writes in, on the target intersection above: its
// shading normal, its surface derivatives dPdu and dPdv (with
// `useSurfaceDerivatives`) or its tangent and bitangent, and the UV set from
// its "bakeUVSetIndex" slot (0 without one). False, outputs untouched, when
// the context has no intersection.
[[nodiscard]] bool targetFrame(const TargetSlots& slots, const ShaderContext& context, Vec3<float>& normal,
                               Vec3<float>& tangent, Vec3<float>& bitangent, int32_t& uvSet,
                               bool useSurfaceDerivatives);

} // namespace kx
