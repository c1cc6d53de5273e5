// The point clouds of the final-gather caches and the irradiance cache's two
// lookups: the estimate that decides during a prepass whether the cached
// samples already cover a point, and the interpolation used while rendering.
#pragma once

#include "core/Vec.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointSample.h"
#include "pointcloud/PointSampleFactory.h"

#include <cmath>
#include <cstdint>

namespace kx {

class ShaderContext;

// The common base of the clouds that final-gather caches keep.
class SampleCacheBase : public PointCloud {
public:
    SampleCacheBase() = default;
    explicit SampleCacheBase(const BBox& box) : PointCloud(box) {}
};

// How a lookup reaches the cloud: under its lock shared, or with no lock
// at all, which is only for times when no thread can insert (the frame
// prepass's passes keep their new samples aside until the pass has ended).
enum class CloudAccess { Shared, Unlocked };

// A cloud of irradiance samples. Made with bounds (the integrators' caches,
// with an octree over the box) or without (temporary clouds of file reading
// and writing). Lookups run on all render threads at once; each holds the
// cloud's lock shared only while it collects candidates.
class IrradianceCache : public SampleCacheBase {
public:
    IrradianceCache() = default;
    explicit IrradianceCache(const BBox& box) : SampleCacheBase(box) {}
    ~IrradianceCache() override = default;

    [[nodiscard]] const PointSampleFactory& getSampleFactory() const override { return factory; }
    [[nodiscard]] PointSampleFactory& getSampleFactory() override { return factory; }
    // A new sample of this cloud's factory, not yet inserted; null when the
    // factory can make none.
    [[nodiscard]] IrradianceSample* newSample() { return static_cast<IrradianceSample*>(factory.createSample()); }

    // Whether `capacity` samples of the hit instance within `radius` of the
    // hit, each within `normalLimit`, agree to within `contrast` (their
    // variance below contrast squared). With `out`, writes their weighted
    // irradiance and occlusion there (zero when no weight remains) whether
    // or not the weights were left. `access` as for collectCacheCandidates.
    [[nodiscard]] bool estimateLookup(ShaderContext& context, float radius, int32_t capacity, float normalLimit,
                                      float contrast, IrradianceSample* out,
                                      CloudAccess access = CloudAccess::Shared) const;
    // The irradiance and occlusion interpolated from up to `capacity`
    // samples within `radius` (any instance), their gradients applied with
    // the translational term clamped to +-`gradientThreshold`; false with
    // fewer than two candidates or a total weight of 0.001 or less. Only
    // the irradiance and occlusion of `out` are written.
    [[nodiscard]] bool interpolateLookup(ShaderContext& context, float radius, int32_t capacity, float normalLimit,
                                         float contrast, float gradientThreshold, IrradianceSample& out) const;

private:
    IrradianceSampleFactory factory;
};

// Walks the octree below `cell` for the samples strictly within `radius` of
// `point`: the child holding the point first, then the other seven in
// cyclic order from the next index; a child is entered when the point lies
// within its cube grown by the current radius. `visit(sample, distance)`
// may shrink `radius` for the rest of the walk. The caller holds the lock.
template <class Visit>
void walkCacheOctree(const PointOctreeNode& cell, const Vec3<float>& point, float& radius, Visit&& visit) {
    if (cell.isLeaf()) {
        // The leaf's copy of the positions: one array scanned, a sample
        // read only when it is near enough.
        const Vec3<float>* positions = cell.positions.data();
        for (size_t i = 0, n = cell.positions.size(); i < n; ++i) {
            const float d2 = (positions[i] - point).lengthSquared();
            if (d2 < radius * radius) visit(*cell.samples[i], std::sqrt(d2));
        }
        return;
    }
    const int first = cell.childIndexOf(point);
    for (int i = 0; i < 8; ++i) {
        const PointOctreeNode& child = cell.children[(first + i) & 7];
        if (child.reaches(point, radius)) walkCacheOctree(child, point, radius, visit);
    }
}

// Whether nothing lies between the hit (lifted off its surface by its
// shadow bias and the render bias) and a cached point at `position` (lifted
// along its frame normal `facenormal` by the render bias); a pair closer
// than 1e-5 is visible.
[[nodiscard]] bool isCachePointVisible(ShaderContext& context, const Vec3<float>& position,
                                       const Vec3<float>& facenormal);
[[nodiscard]] inline bool isSampleVisible(ShaderContext& context, const IrradianceSample& sample) {
    return isCachePointVisible(context, sample.position, sample.facenormal);
}
[[nodiscard]] inline bool isSampleVisible(ShaderContext& context, const RadianceSample& sample) {
    return isCachePointVisible(context, sample.position, sample.facenormal);
}

// The normal limit of the caches for a `fgNormalThreshold` setting:
// sqrt(1 - cos(threshold * pi / 2)), in double precision.
[[nodiscard]] float cacheNormalLimit(float threshold);

// The normal the caches compare with: the context's override when set, else
// the hit's shading normal.
[[nodiscard]] Vec3<float> cacheQueryNormal(const ShaderContext& context);

} // namespace kx
