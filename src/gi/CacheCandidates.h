// What the current irradiance and radiance caches share of their lookups:
// the bounded max-heap of the nearest acceptable samples around a hit and
// the weighted variance of the values those candidates give.
#pragma once

#include "core/Vec.h"
#include "gi/IrradianceCache.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"
#include "scene/Instance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kx {

// One kept sample of a lookup: its distance from the hit and its normal
// deviation sqrt(1 - n_i . N).
template <class Sample>
struct CacheCandidate {
    const Sample* sample;
    float distance;
    float deviation;
};

// x / limit, 0 for a limit of 0 or less: at a zero limit every accepted
// candidate sits exactly on it.
[[nodiscard]] inline float cacheRatio(float x, float limit) { return limit > 0.0f ? x / limit : 0.0f; }

// Up to `capacity` of the nearest samples of `cache` within `radius` of the
// context's hit whose normal deviates at most `normalLimit` from the hit's
// shading normal, as a heap with the farthest first; `sameGroup` keeps only
// samples made on the hit instance. The radius shrinks to the farthest kept
// candidate once the heap is full. Takes the cloud's lock shared while it
// walks, unless `access` says no thread inserts. `Sample` has `normal` and
// `groupid`.
template <class Sample>
[[nodiscard]] std::vector<CacheCandidate<Sample>> collectCacheCandidates(const PointCloud& cache,
                                                                         const ShaderContext& context, float radius,
                                                                         int32_t capacity, float normalLimit,
                                                                         bool sameGroup,
                                                                         CloudAccess access = CloudAccess::Shared) {
    using Candidate = CacheCandidate<Sample>;
    std::vector<Candidate> heap;
    const PointOctree* octree = cache.getOctree();
    if (!octree || capacity <= 0 || !context.intersection) return heap;
    heap.reserve(static_cast<size_t>(std::min(capacity, 1024)));
    const Intersection& hit = *context.intersection;
    const Vec3<float> point = hit.position;
    const Vec3<float> normal = hit.normal;
    const int32_t group = hit.instance ? hit.instance->index : Instance::kNoIndex;
    const auto capacityCount = static_cast<size_t>(capacity);
    const auto farthestOnTop = [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; };
    float r = radius;

    const bool locked = access == CloudAccess::Shared;
    if (locked) cache.getLock().lockShared();
    walkCacheOctree(octree->getRoot(), point, r, [&](const PointSample& base, float distance) {
        const auto& sample = static_cast<const Sample&>(base);
        if (sameGroup && sample.groupid != group) return;
        const float deviation = std::sqrt(std::max(0.0f, 1.0f - sample.normal.dot(normal)));
        if (deviation > normalLimit) return;
        const Candidate candidate{&sample, distance, deviation};
        if (heap.size() < capacityCount) {
            heap.push_back(candidate);
            std::push_heap(heap.begin(), heap.end(), farthestOnTop);
            // The radius shrinks only once the heap is full.
            if (heap.size() == capacityCount) r = heap.front().distance;
            return;
        }
        if (distance < heap.front().distance) {
            std::pop_heap(heap.begin(), heap.end(), farthestOnTop);
            heap.back() = candidate;
            std::push_heap(heap.begin(), heap.end(), farthestOnTop);
        }
        r = heap.front().distance;
    });
    if (locked) cache.getLock().unlockShared();
    return heap;
}

// The weighted variance per channel (West's incremental form) of
// `valueOf(candidate)` over the heap, each candidate weighing
// 1 - distance / the farthest distance, in heap order (the farthest first,
// weighing 0). `total` receives the weight sum; the variance is 0 where no
// weight remains.
template <class Sample, class ValueOf>
[[nodiscard]] Vec3<float> weightedCandidateVariance(const std::vector<CacheCandidate<Sample>>& heap, ValueOf&& valueOf,
                                                    float& total) {
    total = 0.0f;
    if (heap.empty()) return Vec3<float>(0.0f, 0.0f, 0.0f);
    const float dmax = heap.front().distance;
    Vec3<float> mean = valueOf(heap.front());
    Vec3<float> m2(0.0f, 0.0f, 0.0f);
    for (size_t i = 1; i < heap.size(); ++i) {
        const float w = 1.0f - cacheRatio(heap[i].distance, dmax);
        const float next = total + w;
        if (next > 0.0f) {
            const float r = w / next;
            const Vec3<float> d = valueOf(heap[i]) - mean;
            m2 += Vec3<float>(d.x * d.x, d.y * d.y, d.z * d.z) * (r * total);
            mean += d * r;
        }
        total = next;
    }
    if (!(total > 0.0f)) return Vec3<float>(0.0f, 0.0f, 0.0f);
    return m2 / (static_cast<float>(heap.size()) * total);
}

} // namespace kx
