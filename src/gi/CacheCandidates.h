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

// The kept candidates of one lookup, a max-heap on distance (the farthest
// first), in a buffer of the lookup's own: a lookup runs per shading point
// on every render thread, and a heap allocation per lookup showed. Only a
// capacity above kInline (the default is 15) keeps its candidates on the
// heap. Not copyable: iterators point into the object.
template <class Sample>
class CacheCandidateHeap {
public:
    using Candidate = CacheCandidate<Sample>;
    static constexpr size_t kInline = 64;

    // Room for `capacity` candidates; none for a capacity of 0 or less.
    explicit CacheCandidateHeap(int32_t capacity)
        : capacity(static_cast<size_t>(std::max(capacity, 0))), inlined(this->capacity <= kInline) {
        if (!inlined) spill.reserve(std::min<size_t>(this->capacity, 1024));
    }
    CacheCandidateHeap(const CacheCandidateHeap&) = delete;
    CacheCandidateHeap& operator=(const CacheCandidateHeap&) = delete;

    [[nodiscard]] size_t getCapacity() const { return capacity; }
    [[nodiscard]] size_t size() const { return count; }
    [[nodiscard]] bool empty() const { return count == 0; }
    [[nodiscard]] bool full() const { return count == capacity; }
    [[nodiscard]] const Candidate* begin() const { return inlined ? buffer : spill.data(); }
    [[nodiscard]] const Candidate* end() const { return begin() + count; }
    [[nodiscard]] const Candidate& front() const { return *begin(); }
    [[nodiscard]] const Candidate& operator[](size_t i) const { return begin()[i]; }

    // Adds `c` while the heap is not full.
    void push(const Candidate& c) {
        if (inlined) {
            buffer[count] = c;
        } else {
            spill.push_back(c);
        }
        ++count;
        std::push_heap(data(), data() + count, farthestOnTop);
    }
    // Replaces the farthest candidate by `c`.
    void replaceFarthest(const Candidate& c) {
        std::pop_heap(data(), data() + count, farthestOnTop);
        data()[count - 1] = c;
        std::push_heap(data(), data() + count, farthestOnTop);
    }

private:
    static bool farthestOnTop(const Candidate& a, const Candidate& b) { return a.distance < b.distance; }
    [[nodiscard]] Candidate* data() { return inlined ? buffer : spill.data(); }

    size_t capacity;
    size_t count = 0;
    bool inlined;
    Candidate buffer[kInline]; // left uninitialised: only [0, count) is read
    std::vector<Candidate> spill;
};

// x / limit, 0 for a limit of 0 or less: at a zero limit every accepted
// candidate sits exactly on it.
[[nodiscard]] inline float cacheRatio(float x, float limit) { return limit > 0.0f ? x / limit : 0.0f; }

// Fills `heap` (empty, its capacity the lookup's) with the nearest samples
// of `cache` within `radius` of the context's hit whose normal deviates at
// most `normalLimit` from the hit's shading normal; `sameGroup` keeps only
// samples made on the hit instance. The radius shrinks to the farthest kept
// candidate once the heap is full. Takes the cloud's lock shared while it
// walks, unless `access` says no thread inserts. `Sample` has `normal` and
// `groupid`.
template <class Sample>
void collectCacheCandidates(CacheCandidateHeap<Sample>& heap, const PointCloud& cache, const ShaderContext& context,
                            float radius, float normalLimit, bool sameGroup, CloudAccess access = CloudAccess::Shared) {
    using Candidate = CacheCandidate<Sample>;
    const PointOctree* octree = cache.getOctree();
    if (!octree || heap.getCapacity() == 0 || !context.intersection) return;
    const Intersection& hit = *context.intersection;
    const Vec3<float> point = hit.position;
    const Vec3<float> normal = hit.normal;
    const int32_t group = hit.instance ? hit.instance->index : Instance::kNoIndex;
    float r = radius;

    const bool locked = access == CloudAccess::Shared;
    if (locked) cache.getLock().lockShared();
    walkCacheOctree(octree->getRoot(), point, r, [&](const PointSample& base, float distance) {
        const auto& sample = static_cast<const Sample&>(base);
        if (sameGroup && sample.groupid != group) return;
        const float deviation = std::sqrt(std::max(0.0f, 1.0f - sample.normal.dot(normal)));
        if (deviation > normalLimit) return;
        const Candidate candidate{&sample, distance, deviation};
        if (!heap.full()) {
            heap.push(candidate);
            // The radius shrinks only once the heap is full.
            if (heap.full()) r = heap.front().distance;
            return;
        }
        if (distance < heap.front().distance) heap.replaceFarthest(candidate);
        r = heap.front().distance;
    });
    if (locked) cache.getLock().unlockShared();
}

// The weighted variance per channel (West's incremental form) of
// `valueOf(candidate)` over the heap, each candidate weighing
// 1 - distance / the farthest distance, in heap order (the farthest first,
// weighing 0). `total` receives the weight sum; the variance is 0 where no
// weight remains.
template <class Sample, class ValueOf>
[[nodiscard]] Vec3<float> weightedCandidateVariance(const CacheCandidateHeap<Sample>& heap, ValueOf&& valueOf,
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
