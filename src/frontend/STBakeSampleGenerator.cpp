/*
 * Produces the shading point of a baked texel and, where its target has sources, swaps it for a
 * point on a source surface. The texel generator runs first and fills ray, hit and intersection
 * for the target; the transfer search then works on those same objects. The set of sources is
 * looked up by the target's instance, and the target's own point travels along as an extra-data
 * record.
 */
#include "frontend/STBakeSampleGenerator.h"

#include "raytrace/CompleteGrid.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "sampling/IntersectionConverterVisitors.h"
#include "scene/Primitive.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <cstring>

namespace kx {

namespace {

// The record stored in `slot` of `data`, when both exist.
unsigned char* slotOf(ExtraDataFrame* data, int32_t slot) {
    return data && slot >= 0 ? data->getSlot(slot) : nullptr;
}

} // namespace

STBakeSampleGenerator::STBakeSampleGenerator(
    const Camera& camera, const TextureBakeSettingsBase& bakeSettings,
    const SurfaceTransferSettingsBase& transferSettings, const RenderSettingsBase& renderSettings,
    const FrameSettingsBase& frameSettings, Vec2<int> resolution, const std::vector<UVLookupInstance>& bakeInstances,
    const InstanceSets& sourcesByTarget, const InstanceSets& envelopesByTarget, int windingOrder,
    IntersectionExtraDataHandler* registry, const Vec4& uvRange, const Vec4& regionUVRange)
    : transferSearch(transferSettings, renderSettings),
      texelGenerator(camera, bakeSettings, renderSettings, frameSettings, resolution, bakeInstances, windingOrder,
                     uvRange, regionUVRange, registry),
      sourcesByTarget(sourcesByTarget), envelopesByTarget(envelopesByTarget) {
    // Without a registry the slot stays -1, slotOf then gives null, and generate skips the copy of
    // the target's record.
    if (registry)
        targetIntersectionSlot = registry->define("targetIntersection", static_cast<int32_t>(sizeof(Intersection)));
}

STBakeSampleGenerator::~STBakeSampleGenerator() = default;

bool STBakeSampleGenerator::generate(const ImageSample& sample, Ray& ray, Intersection& intersection, RayHit& hit,
                                     RenderContext& context) {
    if (!texelGenerator.generate(sample, ray, intersection, hit, context)) return false;
    // Instance and data frame are read now because the search below may replace the contents of
    // `intersection` with the source's.
    const Instance* target = intersection.instance;
    ExtraDataFrame* targetData = intersection.objectData;
    const auto found = sourcesByTarget.find(target);
    // A target without sources keeps its own point; the texel generator has
    // already stored it as its own "targetIntersection".
    if (found == sourcesByTarget.end()) return true;
    // Stays null when envelopes are switched off or this target has none; the search runs in
    // either case.
    const std::set<const Instance*>* envelopes = nullptr;
    if (transferSearch.getTransferSettings().usingEnvelopes.get()) {
        const auto e = envelopesByTarget.find(target);
        if (e != envelopesByTarget.end()) envelopes = &e->second;
    }
    const Intersection targetIntersection = intersection;
    const bool transferred = transferSearch.transfer(ray, intersection, hit, found->second, envelopes, context,
                                                     texelGenerator.getBakeEnvironment());
    // Both sides need the slot: the target's frame shows that the record is in use there, and the
    // source's frame receives the copy taken before the search.
    if (transferred && slotOf(targetData, targetIntersectionSlot)) {
        if (unsigned char* slot = slotOf(intersection.objectData, targetIntersectionSlot))
            std::memcpy(slot, static_cast<const void*>(&targetIntersection), sizeof(Intersection));
    }
    // Done whether or not a source was found, so the point faces the ray in both cases.
    intersection.faceForward(ray.direction);
    return true;
}

} // namespace kx
