// What the legacy irradiance and radiance stores share of their lookups:
// the radii a pixel footprint, an accuracy and a smoothing give, and the
// walk that offers each sample passing the reach, front, normal and
// visibility tests to the caller.
#pragma once

#include "core/Vec.h"
#include "gi/IrradianceCache.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"
#include "scene/Instance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kx {

// The radii of one legacy lookup. The cover test leaves the smoothing out
// of both radius bounds; interpolation scales them by it and reaches twice
// as far.
struct LegacyCacheReach {
    // `area` is the footprint |dPdx x dPdy| of the context's ray.
    LegacyCacheReach(bool cover, float accuracy, float smooth, float normalLimit, float area, bool disableMinRadius) {
        const float s = std::sqrt(std::max(area, 0.0f));
        const float scale = cover ? 1.0f : smooth;
        minRadius = disableMinRadius ? 1e-6f : 1.5f * s * scale + 1e-6f;
        maxRadius = 10.0f * s * scale;
        // A zero accuracy or (interpolating) smoothing would divide by zero:
        // nothing passes then.
        valid = accuracy > 0.0f && (cover || smooth > 0.0f);
        const float reach = std::max(minRadius, maxRadius);
        searchRadius = valid ? (cover ? reach / accuracy : 2.0f * reach / accuracy) : 0.0f;
        distanceScale = !valid ? 0.0f : cover ? accuracy : accuracy / (2.0f * smooth);
        normalScale = normalLimit > 0.0f ? accuracy / normalLimit : 0.0f;
    }

    bool valid = false;
    float minRadius = 0.0f;
    float maxRadius = 0.0f;
    float searchRadius = 0.0f;
    float distanceScale = 0.0f; // multiplies d / R_i
    float normalScale = 0.0f;   // multiplies the normal deviation
};

// Offers `visit(sample, distance, term, radius)` every sample of `cloud`
// within the reach's search radius of the context's hit that lies on its
// side of the surface, within its effective radius and within the normal
// limit (`term` = the larger of the two ratios, below 1), is made on the
// hit instance when `sameGroup`, and is visible when `checkVisibility`. The
// visit may shrink `radius` (0 ends the walk). Holds the cloud's lock
// shared throughout. `Sample` has `normal`, `facenormal`, `radius` and
// `groupid`.
template <class Sample, class Visit>
void walkLegacyCache(const PointCloud& cloud, ShaderContext& context, const LegacyCacheReach& reach, bool sameGroup,
                     bool checkVisibility, Visit&& visit) {
    const PointOctree* octree = cloud.getOctree();
    if (!octree || !context.intersection || !reach.valid) return;
    const Intersection& hit = *context.intersection;
    const int32_t group = hit.instance ? hit.instance->index : Instance::kNoIndex;
    const Vec3<float> P = hit.position;
    const Vec3<float> N = hit.normal;
    const Vec3<float> Ng = hit.geometricNormal;
    float radius = reach.searchRadius;

    cloud.getLock().lockShared();
    walkCacheOctree(octree->getRoot(), P, radius, [&](const PointSample& base, float distance) {
        if (radius <= 0.0f) return;
        const auto& sample = static_cast<const Sample&>(base);
        if (sameGroup && sample.groupid != group) return;
        const Vec3<float> d = P - sample.position;
        // Samples in front of the point see what it cannot.
        if (d.dot(Ng + sample.facenormal) * 0.5f < -0.01f * distance) return;
        const float effective = std::max(reach.minRadius, std::min(sample.radius, reach.maxRadius));
        const float ed = distance / effective * reach.distanceScale;
        if (ed >= 1.0f) return;
        const float en = std::sqrt(std::max(0.0f, 1.0f - sample.normal.dot(N))) * reach.normalScale;
        if (en >= 1.0f) return;
        if (checkVisibility && !isSampleVisible(context, sample)) return;
        visit(sample, distance, std::max(ed, en), radius);
    });
    cloud.getLock().unlockShared();
}

} // namespace kx
