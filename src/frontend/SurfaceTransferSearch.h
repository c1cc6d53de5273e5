// The search of surface transfer, shared by the texel and the vertex forms:
// from a target point along its normal, the source surface whose shading
// replaces the target's, bounded by envelopes when there are any.
#pragma once

#include "config/RenderSettings.h"
#include "config/SurfaceTransferSettings.h"
#include "core/Vec.h"
#include "raytrace/RayHit.h"

#include <set>

namespace kx {

class EnvironmentShaderInterface;
class Instance;
struct Intersection;
struct Ray;
class RenderContext;

// Reads only its settings (borrowed); used concurrently by every bake thread
// with the caller's rays, hits and context.
class SurfaceTransferSearch {
public:
    SurfaceTransferSearch(const SurfaceTransferSettingsBase& transferSettings,
                          const RenderSettingsBase& renderSettings);

    // The hit primitive's interpolated normal at the hit, in world space,
    // never turned towards a ray.
    [[nodiscard]] static Vec3<float> interpolatedHitNormal(const RayHit& hit);
    // Whether the hit's instance is one of `instances`.
    [[nodiscard]] static bool isInSet(const RayHit& hit, const std::set<const Instance*>& instances);
    // True chooses the front hit (see the selection modes).
    [[nodiscard]] static bool preferFront(const RayHit& back, const RayHit& front, const Vec3<float>& reference,
                                          int selectionMode);

    // Replaces `intersection` (the target point) by the source found along
    // its normal among `sources`, within `envelopes` when not null. False
    // when the sample is to show the background; without envelopes `ray`
    // then takes `bakeEnvironment`.
    [[nodiscard]] bool transfer(Ray& ray, Intersection& intersection, RayHit& hit,
                                const std::set<const Instance*>& sources, const std::set<const Instance*>* envelopes,
                                RenderContext& context, EnvironmentShaderInterface* bakeEnvironment) const;

    [[nodiscard]] const SurfaceTransferSettingsBase& getTransferSettings() const { return transferSettings; }

private:
    void castSourceRay(Ray& ray, RayHit& hit, const Vec3<float>& origin, const Vec3<float>& direction, float range,
                       float bias, const Vec3<float>& reference, const std::set<const Instance*>& allowed,
                       RenderContext& context) const;
    [[nodiscard]] bool finishTransfer(const RayHit& hit, Ray& ray, Intersection& intersection,
                                      RenderContext& context) const;

    const SurfaceTransferSettingsBase& transferSettings;
    const RenderSettingsBase& renderSettings;
};

} // namespace kx
