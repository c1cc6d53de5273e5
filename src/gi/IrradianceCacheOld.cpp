#include "gi/IrradianceCacheOld.h"

#include "gi/GlobalIlluminationHandler.h"
#include "gi/HitShading.h"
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
    const PointOctree* octree = getOctree();
    if (!octree || !context.intersection || !(a > 0.0f)) return false;
    const Intersection& hit = *context.intersection;
    const bool cover = mode == Mode::Cover;
    const float s = std::sqrt(std::max(area, 0.0f));
    // The cover test leaves the smoothing out of both radii.
    const float scale = cover ? 1.0f : b;
    const float minRadius = disableMinRadius ? 1e-6f : 1.5f * s * scale + 1e-6f;
    const float maxRadius = 10.0f * s * scale;
    const float R = std::max(minRadius, maxRadius);
    float searchRadius = cover ? R / a : 2.0f * R / a;
    // A smoothing of 0 would divide by zero below: nothing passes then.
    const float distanceScale = cover ? a : (b > 0.0f ? a / (2.0f * b) : 0.0f);
    if (!cover && !(b > 0.0f)) return false;
    const float invNormal = normalLimit > 0.0f ? 1.0f / normalLimit : 0.0f;

    const GlobalIlluminationHandler* handler = contextGIHandler(context);
    const unsigned depth = context.ray ? context.ray->diffuseDepth : 0u;
    const bool checkVisibility = handler && handler->fgCheckVisibility.get() &&
                                 static_cast<int>(depth) < handler->fgCheckVisibilityDepth.get();
    const int32_t group = hit.instance ? hit.instance->index : Instance::kNoIndex;
    const Vec3<float> P = hit.position;
    const Vec3<float> N = hit.normal;
    const Vec3<float> Ng = hit.geometricNormal;
    const Vec3<float> nq = cacheQueryNormal(context);

    Vec3<float> irradiance(0.0f, 0.0f, 0.0f);
    float occlusion = 0.0f;
    float weight = 0.0f;
    bool found = false;

    getLock().lockShared();
    walkCacheOctree(octree->getRoot(), P, searchRadius, [&](const PointSample& base, float distance) {
        const auto& sample = static_cast<const IrradianceSample&>(base);
        if (cover && sample.groupid != group) return;
        const Vec3<float> d = P - sample.position;
        // Samples in front of the point see what it cannot.
        if (d.dot(Ng + sample.facenormal) * 0.5f < -0.01f * distance) return;
        const float rEff = std::max(minRadius, std::min(sample.radius, R));
        const float ed = distance / rEff * distanceScale;
        if (ed >= 1.0f) return;
        const float en = std::sqrt(std::max(0.0f, 1.0f - sample.normal.dot(N))) * invNormal * a;
        if (en >= 1.0f) return;
        if (checkVisibility && !isSampleVisible(context, sample)) return;
        switch (mode) {
        case Mode::Cover:
            irradiance = sample.irradiance;
            occlusion = sample.occlusion;
            found = true;
            searchRadius = 0.0f; // the first accepted sample answers
            break;
        case Mode::Interpolate: {
            const float w = 1.0f - std::max(ed, en);
            const float t = std::clamp(d.dot(sample.tgrad), -0.5f, 0.5f);
            const float g = vec3Cross(sample.facenormal, nq).dot(sample.rgrad) + t + 1.0f;
            irradiance += sample.irradiance * (w * g);
            occlusion += sample.occlusion * w;
            weight += w;
            found = true;
            break;
        }
        case Mode::Nearest:
            if (distance < searchRadius) {
                irradiance = sample.irradiance;
                occlusion = sample.occlusion;
                found = true;
                searchRadius = distance;
            }
            break;
        }
    });
    getLock().unlockShared();

    if (mode == Mode::Interpolate) {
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
