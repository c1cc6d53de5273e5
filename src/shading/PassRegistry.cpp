/*
 * Hands out one mask bit per pass name and gives bake passes access to the surface they write to.
 * A pass registers its slots once and keeps the indices; at each sample these lead from the hit to
 * the stored target record, and from that record to its UV set and frame. Outside transfer jobs
 * the hit serves as its own target, so the same pass code works for both.
 */
#include "shading/PassRegistry.h"

#include "config/FrameSettings.h"
#include "core/Log.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/hit/Intersection.h"
#include "shading/interfaces/PassBits.h"

#include <cstring>

namespace kx {

PassRegistry::PassRegistry() { reset(); }

void PassRegistry::reset() {
    bits.clear();
    uint32_t largest = 0;
    for (const PassBitName& fixed : kFixedPassBits) {
        bits[fixed.name] = fixed.bit;
        if (fixed.bit > largest) largest = fixed.bit;
    }
    // Doubling the largest fixed bit keeps new bits clear of the fixed ones in whatever order the
    // table lists them.
    nextBit = largest * 2;
}

uint32_t PassRegistry::define(const std::string& name) {
    if (nextBit == kFullBit) {
        printMessage(WARNING, kChannelShading, "Too many passes defined");
        return 0;
    }
    const auto found = bits.find(name);
    if (found != bits.end()) return found->second;
    const uint32_t bit = nextBit;
    bits.emplace(name, bit);
    // After 0x40000000 is given out, this shift reaches kFullBit and the test at the top refuses
    // further calls.
    nextBit <<= 1;
    return bit;
}

std::string PassRegistry::maskToText(uint32_t mask) const {
    std::string text;
    for (const auto& [name, bit] : bits)
        if (passMaskTest(mask, bit)) {
            text += name;
            text += " | ";
        }
    return text;
}

void registerTargetSlots(IntersectionExtraDataHandler& handler, std::set<std::string>& slotNames, TargetSlots& out) {
    // The sizes declared here must match the byte counts that the readers below copy out of the
    // slots.
    out.intersection = handler.define(kTargetIntersectionSlot, static_cast<int32_t>(sizeof(Intersection)));
    out.uvSetIndex = handler.define(kBakeUVSetIndexSlot, static_cast<int32_t>(sizeof(int32_t)));
    slotNames.insert(kTargetIntersectionSlot);
    slotNames.insert(kBakeUVSetIndexSlot);
}

bool targetIntersection(int32_t targetSlot, const ShaderContext& context, Intersection& out) {
    const Intersection* hit = context.intersection;
    if (!hit) return false;
    const RenderContext* rc = context.renderContext;
    // A context without a render context or frame settings counts as a plain render, so it reads
    // the hit itself.
    const int renderType = rc && rc->frameSettings ? rc->frameSettings->renderType.get() : RenderTypeRender;
    if ((renderType == RenderTypeSurfaceTransfer || renderType == RenderTypeVertexTransfer) && hit->objectData) {
        // The slot holds the record byte for byte, at no particular alignment.
        if (const unsigned char* stored = hit->objectData->getSlot(targetSlot)) {
            std::memcpy(static_cast<void*>(&out), stored, sizeof(Intersection));
            return true;
        }
    }
    // Also reached in a transfer job when the hit carries no target record.
    out = *hit;
    return true;
}

bool targetFrame(const TargetSlots& slots, const ShaderContext& context, Vec3<float>& normal, Vec3<float>& tangent,
                 Vec3<float>& bitangent, int32_t& uvSet, bool useSurfaceDerivatives) {
    Intersection target;
    if (!targetIntersection(slots.intersection, context, target)) return false;
    uvSet = 0;
    // The UV set is looked up in the target's extra data, not in that of the context's hit; the
    // two differ when the target came from a slot.
    if (target.objectData)
        if (const unsigned char* stored = target.objectData->getSlot(slots.uvSetIndex))
            std::memcpy(&uvSet, stored, sizeof(int32_t));
    normal = target.normal;
    if (useSurfaceDerivatives) {
        target.getSurfaceDerivatives(tangent, bitangent);
    } else {
        tangent = target.getTangent();
        bitangent = target.getBitangent();
    }
    return true;
}

} // namespace kx
