/*
 * Answers irradiance queries from stored samples. Both lookups collect nearby candidates in a
 * bounded heap whose front is the farthest, then weight them by distance and normal deviation. The
 * estimate accepts a point only if enough samples agree, while the interpolation applies gradients
 * and can skip samples hidden from the hit. The remaining helpers provide the visibility ray and
 * the normals and limits used for comparison.
 */
#include "gi/IrradianceCache.h"

#include "config/RenderSettings.h"
#include "gi/CacheCandidates.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/HitShading.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RayHit.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "scene/Instance.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kx {

namespace {

using IrradianceCandidate = CacheCandidate<IrradianceSample>;

float aoInfluence(const ShaderContext& context) {
    const GlobalIlluminationHandler* handler = contextGIHandler(context);
    return handler ? handler->fgAOInfluence.get() : 0.0f;
}

} // namespace

bool IrradianceCache::estimateLookup(ShaderContext& context, float radius, int32_t capacity, float normalLimit,
                                     float contrast, IrradianceSample* out, CloudAccess access) const {
    CacheCandidateHeap<IrradianceSample> heap(capacity);
    collectCacheCandidates(heap, *this, context, radius, normalLimit, true, access);
    // A partly filled heap means the area is not covered yet. The empty test also rejects a
    // capacity of 0, which the size comparison alone would let through.
    if (heap.empty() || heap.size() < static_cast<size_t>(capacity)) return false;

    const Vec3<float> nq = context.intersection->normal;
    const float influence = aoInfluence(context);
    const float dmax = heap.front().distance;
    const auto valueOf = [&](const IrradianceCandidate& c) {
        const IrradianceSample& s = *c.sample;
        // Equal normals have a zero cross product, so g is 1 and the rotational gradient has no
        // effect. Occlusion then darkens the value: influence 0.5 and occlusion 0.4 leave a factor
        // of 0.8. This adjusted value serves the variance test only; the output averages the
        // stored irradiance.
        const float g = 1.0f + vec3Cross(s.facenormal, nq).dot(s.rgrad);
        return s.irradiance * (g * (1.0f - influence * s.occlusion));
    };

    // The farthest candidate weighs 0, so with one candidate or equal
    // distances no weight remains and the variance counts as 0.
    float total = 0.0f;
    const Vec3<float> variance = weightedCandidateVariance(heap, valueOf, total);
    // Squared to compare with a variance: a contrast of 0.1 allows 0.01, and one channel above
    // that is enough to fail.
    const float threshold = contrast * contrast;
    if (variance.x > threshold || variance.y > threshold || variance.z > threshold) return false;
    if (!out) return true;

    Vec3<float> irradiance(0.0f, 0.0f, 0.0f);
    float occlusion = 0.0f;
    float weights = 0.0f;
    for (const IrradianceCandidate& c : heap) {
        // The worse of the two ratios decides: a quarter of the farthest distance but 0.6 of the
        // normal limit gives a weight of 0.4.
        const float w = 1.0f - std::max(cacheRatio(c.distance, dmax), cacheRatio(c.deviation, normalLimit));
        irradiance += c.sample->irradiance * w;
        occlusion += c.sample->occlusion * w;
        weights += w;
    }
    if (weights > 0.001f) {
        irradiance = irradiance / weights;
        occlusion /= weights;
    }
    out->irradiance = irradiance;
    out->occlusion = occlusion;
    return true;
}

bool IrradianceCache::interpolateLookup(ShaderContext& context, float radius, int32_t capacity, float normalLimit,
                                        float, float gradientThreshold, IrradianceSample& out) const {
    CacheCandidateHeap<IrradianceSample> heap(capacity);
    collectCacheCandidates(heap, *this, context, radius, normalLimit, false);
    // A lone candidate would itself be the farthest and so weigh 0 at a non-zero distance.
    if (heap.size() < 2) return false;

    const GlobalIlluminationHandler* handler = contextGIHandler(context);
    const bool checkVisibility = handler && handler->fgCheckVisibility.get();
    const Vec3<float> point = context.intersection->position;
    const Vec3<float> nq = cacheQueryNormal(context);
    const float dmax = heap.front().distance;
    // With all candidates at distance 0 the inverse is 0 too, so the normal deviation alone sets
    // the weights.
    const float invDistance = dmax > 0.0f ? 1.0f / dmax : 0.0f;
    const float invNormal = normalLimit > 0.0f ? 1.0f / normalLimit : 0.0f;
    Vec3<float> irradiance(0.0f, 0.0f, 0.0f);
    float occlusion = 0.0f;
    float total = 0.0f;
    for (const IrradianceCandidate& c : heap) {
        const IrradianceSample& s = *c.sample;
        // Costs one ray per candidate. A hidden sample adds to neither the sums nor the total, so
        // the others are renormalised without it.
        if (checkVisibility && !isSampleVisible(context, s)) continue;
        // The limit must not be negative, as std::clamp needs ordered bounds. With a limit of 0.2,
        // a term of 0.9 counts as 0.2.
        const float t = std::clamp((point - s.position).dot(s.tgrad), -gradientThreshold, gradientThreshold);
        const float g = vec3Cross(s.facenormal, nq).dot(s.rgrad) + t + 1.0f;
        const float w = 1.0f - std::max(c.distance * invDistance, c.deviation * invNormal);
        // The gradient factor scales only the irradiance; the total takes the bare weight,
        // otherwise the division would cancel part of the correction.
        irradiance += s.irradiance * (w * g);
        occlusion += s.occlusion * w;
        total += w;
    }
    // Written as a negated comparison so that a NaN total is rejected as well.
    if (!(total > 0.001f)) return false;
    out.irradiance = irradiance / total;
    out.occlusion = occlusion / total;
    return true;
}

bool isCachePointVisible(ShaderContext& context, const Vec3<float>& position, const Vec3<float>& facenormal) {
    const Intersection& hit = *context.intersection;
    const RenderSettingsBase* settings = context.renderContext ? context.renderContext->settings : nullptr;
    const float bias = settings ? settings->bias.get() : 0.0f;
    // Both ends are lifted off their surfaces so that the ray does not hit the surfaces it joins.
    // Without settings the render bias is 0 and only the hit's shadow bias remains.
    const Vec3<float> origin = hit.position + hit.geometricNormal * (hit.shadowBias + bias);
    const Vec3<float> target = position + facenormal * bias;
    const Vec3<float> span = target - origin;
    const float length = span.length();
    // Returning here also avoids dividing by a length near zero below.
    if (length <= 1e-5f) return true;
    Ray ray;
    ray.origin = origin;
    ray.direction = span / length;
    RayHit found;
    // The search is limited to the gap between the points, so geometry behind the cached point
    // does not hide it.
    return !context.intersect(ray, found, length);
}

// A threshold of 0 gives 0, 0.5 gives sqrt(1 - 0.7071) = 0.541 and 1 gives 1. Double precision
// matters for small thresholds, where the cosine is close to 1 and the subtraction would lose
// digits.
float cacheNormalLimit(float threshold) {
    return static_cast<float>(std::sqrt(1.0 - std::cos(static_cast<double>(threshold) * 3.14159265358979323846 * 0.5)));
}

// Without an override the intersection is dereferenced untested, so the context must have a hit.
Vec3<float> cacheQueryNormal(const ShaderContext& context) {
    return context.normalOverride ? *context.normalOverride : context.intersection->normal;
}

} // namespace kx
