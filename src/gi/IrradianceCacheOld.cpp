/*
 * Answers irradiance queries at a ray hit from samples already stored, in three ways that share
 * one private search. The public lookups differ in the mode they pass; the search turns accuracy,
 * smoothing and footprint into a reach, then walks the octree with a visitor that picks or blends
 * the samples passing the tests. That visitor runs under the store's shared lock, so it must not
 * insert into this store. Results build up in locals and reach the caller's record after the walk.
 */
#include "gi/IrradianceCacheOld.h"

#include "gi/GlobalIlluminationHandler.h"
#include "gi/HitShading.h"
#include "gi/LegacyCacheReach.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"
#include "scene/Instance.h"

#include <algorithm>
#include <cmath>

namespace kx {

bool IrradianceCacheOld::coverLookup(ShaderContext& context, float a, float b, float normalLimit, float area,
                                     IrradianceSample* out) const {
    return lookup(Mode::Cover, context, a, b, normalLimit, area, out);
}

bool IrradianceCacheOld::interpolateLookup(ShaderContext& context, float a, float b, float normalLimit, float area,
                                           IrradianceSample& out) const {
    return lookup(Mode::Interpolate, context, a, b, normalLimit, area, &out);
}

bool IrradianceCacheOld::nearestLookup(ShaderContext& context, float a, float b, float normalLimit, float area,
                                       IrradianceSample& out) const {
    return lookup(Mode::Nearest, context, a, b, normalLimit, area, &out);
}

bool IrradianceCacheOld::lookup(Mode mode, ShaderContext& context, float a, float b, float normalLimit, float area,
                                IrradianceSample* out) const {
    if (!context.intersection) return false;
    const bool cover = mode == Mode::Cover;
    // Interpolate and Nearest share the wider, smoothed reach and may also use samples made on
    // other instances.
    const LegacyCacheReach reach(cover, a, b, normalLimit, area, disableMinRadius != 0);
    const GlobalIlluminationHandler* handler = contextGIHandler(context);
    const unsigned depth = context.ray ? context.ray->diffuseDepth : 0u;
    // A missing ray counts as depth 0. With a depth limit of 1, hits at depth 0 test visibility
    // and hits at depth 1 skip it.
    const bool checkVisibility = handler && handler->fgCheckVisibility.get() &&
                                 static_cast<int>(depth) < handler->fgCheckVisibilityDepth.get();
    const Vec3<float> P = context.intersection->position;
    const Vec3<float> nq = cacheQueryNormal(context);

    Vec3<float> irradiance(0.0f, 0.0f, 0.0f);
    float occlusion = 0.0f;
    float weight = 0.0f;
    bool found = false;
    walkLegacyCache<IrradianceSample>(
        *this, context, reach, cover, checkVisibility,
        [&](const IrradianceSample& sample, float distance, float term, float& radius) {
            switch (mode) {
            case Mode::Cover:
                irradiance = sample.irradiance;
                occlusion = sample.occlusion;
                found = true;
                radius = 0.0f; // the first accepted sample answers
                break;
            case Mode::Interpolate: {
                // The walk passes terms below 1, so the weight stays above 0 and fades towards the
                // edge of the reach. Terms 0.25 and 0.75 with irradiances 2 and 4 and zero
                // gradients give (0.75 * 2 + 0.25 * 4) / 1 = 2.5.
                const float w = 1.0f - term;
                const float t = std::clamp((P - sample.position).dot(sample.tgrad), -0.5f, 0.5f);
                const float g = vec3Cross(sample.facenormal, nq).dot(sample.rgrad) + t + 1.0f;
                irradiance += sample.irradiance * (w * g);
                occlusion += sample.occlusion * w;
                weight += w;
                found = true;
                break;
            }
            case Mode::Nearest:
                // Shrinking the radius narrows the rest of the walk; on equal distances the first
                // sample visited stays.
                if (distance < radius) {
                    irradiance = sample.irradiance;
                    occlusion = sample.occlusion;
                    found = true;
                    radius = distance;
                }
                break;
            }
        });

    if (mode == Mode::Interpolate) {
        // With no accepted sample the weight is still 0; returning here avoids dividing by it and
        // leaves `out` untouched.
        if (!(weight > 0.0f)) return false;
        irradiance = irradiance / weight;
        occlusion /= weight;
    }
    if (found && out) {
        out->irradiance = irradiance;
        out->occlusion = occlusion;
    }
    return found;
}

} // namespace kx
