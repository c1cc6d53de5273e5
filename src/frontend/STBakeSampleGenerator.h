// The sample generator of surface transfer: a texel of the target surface
// shows the source surface found along the target's normal.
#pragma once

#include "config/SurfaceTransferSettings.h"
#include "frontend/SurfaceTransferSearch.h"
#include "frontend/TexBakeSampleGenerator.h"

#include <map>
#include <set>

namespace kx {

class Instance;

// Made by the texture-bake front-end for one render of one texture whose
// targets have sources; only read while the render threads run. Rays, hits
// and the temporary intersections of a texel live on the caller's stack.
class STBakeSampleGenerator final : public SampleGenerator {
public:
    using InstanceSets = std::map<const Instance*, std::set<const Instance*>>;

    // The arguments of the texel generator, plus the transfer settings and
    // the front-end's source and envelope sets (all borrowed; they outlive
    // the generator).
    STBakeSampleGenerator(const Camera& camera, const TextureBakeSettingsBase& bakeSettings,
                          const SurfaceTransferSettingsBase& transferSettings,
                          const RenderSettingsBase& renderSettings, const FrameSettingsBase& frameSettings,
                          Vec2<int> resolution, const std::vector<UVLookupInstance>& bakeInstances,
                          const InstanceSets& sourcesByTarget, const InstanceSets& envelopesByTarget,
                          int windingOrder, IntersectionExtraDataHandler* registry, const Vec4& uvRange,
                          const Vec4& regionUVRange);
    ~STBakeSampleGenerator() override;

    // The texel's target point, then the nearest acceptable source along its
    // normal in its place; the target's record goes to the hit's
    // "targetIntersection". False when the texel gets the bake environment.
    bool generate(const ImageSample& sample, Ray& ray, Intersection& intersection, RayHit& hit,
                  RenderContext& context) override;

    // The search's choice between a back and a front hit (see the
    // selection modes).
    [[nodiscard]] static bool preferFront(const RayHit& back, const RayHit& front, const Vec3<float>& reference,
                                          int selectionMode) {
        return SurfaceTransferSearch::preferFront(back, front, reference, selectionMode);
    }
    [[nodiscard]] const TexBakeSampleGenerator& getTexelGenerator() const { return texelGenerator; }

private:
    SurfaceTransferSearch transferSearch;
    TexBakeSampleGenerator texelGenerator;
    int32_t targetIntersectionSlot = -1;
    const InstanceSets& sourcesByTarget;
    const InstanceSets& envelopesByTarget;
};

} // namespace kx
