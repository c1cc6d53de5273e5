#include "gi/IrradianceCache.h"

#include "config/RenderSettings.h"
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

struct IrradianceCandidate {
    const IrradianceSample* sample;
    float distance;
    float deviation;
};

// Farthest on top.
bool nearerCandidate(const IrradianceCandidate& a, const IrradianceCandidate& b) { return a.distance < b.distance; }

// The candidates of one lookup: up to `capacity` of the nearest accepted
// samples, the farthest first in the array. `sameGroup` keeps only samples
// made on the hit instance.
std::vector<IrradianceCandidate> collectCandidates(const IrradianceCache& cache, const ShaderContext& context,
                                                   float radius, int32_t capacity, float normalLimit,
                                                   bool sameGroup) {
    std::vector<IrradianceCandidate> heap;
    const PointOctree* octree = cache.getOctree();
    if (!octree || capacity <= 0 || !context.intersection) return heap;
    heap.reserve(static_cast<size_t>(std::min(capacity, 1024)));
    const Intersection& hit = *context.intersection;
    const Vec3<float> point = hit.position;
    const Vec3<float> normal = hit.normal;
    const int32_t group = hit.instance ? hit.instance->index : Instance::kNoIndex;
    const auto capacityCount = static_cast<size_t>(capacity);
    float r = radius;

    cache.getLock().lockShared();
    walkCacheOctree(octree->getRoot(), point, r, [&](const PointSample& base, float distance) {
        const auto& sample = static_cast<const IrradianceSample&>(base);
        if (sameGroup && sample.groupid != group) return;
        const float deviation = std::sqrt(std::max(0.0f, 1.0f - sample.normal.dot(normal)));
        if (deviation > normalLimit) return;
        const IrradianceCandidate candidate{&sample, distance, deviation};
        if (heap.size() < capacityCount) {
            heap.push_back(candidate);
            std::push_heap(heap.begin(), heap.end(), nearerCandidate);
            // The radius shrinks only once the heap is full.
            if (heap.size() == capacityCount) r = heap.front().distance;
            return;
        }
        if (distance < heap.front().distance) {
            std::pop_heap(heap.begin(), heap.end(), nearerCandidate);
            heap.back() = candidate;
            std::push_heap(heap.begin(), heap.end(), nearerCandidate);
        }
        r = heap.front().distance;
    });
    cache.getLock().unlockShared();
    return heap;
}

// x / limit, 0 for a limit of 0 or less: at a zero limit every accepted
// candidate sits exactly on it.
float ratio(float x, float limit) { return limit > 0.0f ? x / limit : 0.0f; }

float aoInfluence(const ShaderContext& context) {
    const GlobalIlluminationHandler* handler = contextGIHandler(context);
    return handler ? handler->fgAOInfluence.get() : 0.0f;
}

} // namespace

bool IrradianceCache::estimateLookup(ShaderContext& context, float radius, int32_t capacity, float normalLimit,
                                     float contrast, IrradianceSample* out) const {
    const std::vector<IrradianceCandidate> heap =
        collectCandidates(*this, context, radius, capacity, normalLimit, true);
    if (heap.empty() || heap.size() < static_cast<size_t>(capacity)) return false;

    const Vec3<float> nq = context.intersection->normal;
    const float influence = aoInfluence(context);
    const float dmax = heap.front().distance;
    const auto valueOf = [&](const IrradianceCandidate& c) {
        const IrradianceSample& s = *c.sample;
        const float g = 1.0f + vec3Cross(s.facenormal, nq).dot(s.rgrad);
        return s.irradiance * (g * (1.0f - influence * s.occlusion));
    };

    // Weighted variance, West's incremental form. The farthest candidate
    // weighs 0, so with one candidate or equal distances no weight remains
    // and the variance counts as 0.
    Vec3<float> mean = valueOf(heap.front());
    Vec3<float> m2(0.0f, 0.0f, 0.0f);
    float total = 0.0f;
    for (size_t i = 1; i < heap.size(); ++i) {
        const float w = 1.0f - ratio(heap[i].distance, dmax);
        const float next = total + w;
        if (next > 0.0f) {
            const float r = w / next;
            const Vec3<float> d = valueOf(heap[i]) - mean;
            m2 += Vec3<float>(d.x * d.x, d.y * d.y, d.z * d.z) * (r * total);
            mean += d * r;
        }
        total = next;
    }
    if (total > 0.0f) {
        const Vec3<float> variance = m2 / (static_cast<float>(heap.size()) * total);
        const float threshold = contrast * contrast;
        if (variance.x > threshold || variance.y > threshold || variance.z > threshold) return false;
    }
    if (!out) return true;

    Vec3<float> irradiance(0.0f, 0.0f, 0.0f);
    float occlusion = 0.0f;
    float weights = 0.0f;
    for (const IrradianceCandidate& c : heap) {
        const float w = 1.0f - std::max(ratio(c.distance, dmax), ratio(c.deviation, normalLimit));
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
    const std::vector<IrradianceCandidate> heap =
        collectCandidates(*this, context, radius, capacity, normalLimit, false);
    if (heap.size() < 2) return false;

    const GlobalIlluminationHandler* handler = contextGIHandler(context);
    const bool checkVisibility = handler && handler->fgCheckVisibility.get();
    const Vec3<float> point = context.intersection->position;
    const Vec3<float> nq = cacheQueryNormal(context);
    const float dmax = heap.front().distance;
    const float invDistance = dmax > 0.0f ? 1.0f / dmax : 0.0f;
    const float invNormal = normalLimit > 0.0f ? 1.0f / normalLimit : 0.0f;
    Vec3<float> irradiance(0.0f, 0.0f, 0.0f);
    float occlusion = 0.0f;
    float total = 0.0f;
    for (const IrradianceCandidate& c : heap) {
        const IrradianceSample& s = *c.sample;
        if (checkVisibility && !isSampleVisible(context, s)) continue;
        const float t = std::clamp((point - s.position).dot(s.tgrad), -gradientThreshold, gradientThreshold);
        const float g = vec3Cross(s.facenormal, nq).dot(s.rgrad) + t + 1.0f;
        const float w = 1.0f - std::max(c.distance * invDistance, c.deviation * invNormal);
        irradiance += s.irradiance * (w * g);
        occlusion += s.occlusion * w;
        total += w;
    }
    if (!(total > 0.001f)) return false;
    out.irradiance = irradiance / total;
    out.occlusion = occlusion / total;
    return true;
}

bool isSampleVisible(ShaderContext& context, const IrradianceSample& sample) {
    const Intersection& hit = *context.intersection;
    const RenderSettingsBase* settings = context.renderContext ? context.renderContext->settings : nullptr;
    const float bias = settings ? settings->bias.get() : 0.0f;
    const Vec3<float> origin = hit.position + hit.geometricNormal * (hit.shadowBias + bias);
    const Vec3<float> target = sample.position + sample.facenormal * bias;
    const Vec3<float> span = target - origin;
    const float length = span.length();
    if (length <= 1e-5f) return true;
    Ray ray;
    ray.origin = origin;
    ray.direction = span / length;
    RayHit found;
    return !context.intersect(ray, found, length);
}

float cacheNormalLimit(float threshold) {
    return static_cast<float>(std::sqrt(1.0 - std::cos(static_cast<double>(threshold) * 3.14159265358979323846 * 0.5)));
}

Vec3<float> cacheQueryNormal(const ShaderContext& context) {
    return context.normalOverride ? *context.normalOverride : context.intersection->normal;
}

} // namespace kx
