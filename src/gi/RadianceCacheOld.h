// The sample store of the legacy radiance cache: radiance records accepted
// by radius tests scaled by an accuracy and a smoothing factor, the first
// covering record answering alone.
#pragma once

#include "gi/RadianceCache.h"
#include "pointcloud/PointCloud.h"

#include <cstdint>

namespace kx {

// Lookups run on all threads at once and hold the cloud's lock shared while
// they search (visibility rays included); inserts take it exclusively.
class RadianceCacheOld final : public PointCloud {
public:
    // Without bounds (and octree) or with an octree over `box`.
    // `disableMinRadius` lets samples reach down to a radius of 1e-6.
    RadianceCacheOld() = default;
    RadianceCacheOld(const BBox& box, bool disableMinRadius) : PointCloud(box), disableMinRadius(disableMinRadius) {}

    [[nodiscard]] const PointSampleFactory& getSampleFactory() const override { return factory; }
    [[nodiscard]] PointSampleFactory& getSampleFactory() override { return factory; }
    [[nodiscard]] RadianceSample* newSample() { return static_cast<RadianceSample*>(factory.createSample()); }

    // Each takes the accuracy, the smoothing, the normal limit and the
    // pixel footprint area |dPdx x dPdy| of the context's ray.
    //
    // Whether one sample of the hit instance covers the hit; with `out`
    // its coefficients (in the query frame) and occlusion are written there,
    // nothing else.
    [[nodiscard]] bool findCovering(ShaderContext& context, float accuracy, float smooth, float normalLimit,
                                    float area, RadianceSample* out) const;
    // A complete record in the query frame from every acceptable sample of
    // any instance, each extrapolated with a gradient threshold of 0.5;
    // false for a weight total of 0.001 or less.
    [[nodiscard]] bool interpolate(ShaderContext& context, float accuracy, float smooth, float normalLimit,
                                   float area, RadianceSample& out) const;

    bool disableMinRadius = false;

private:
    RadianceSampleFactory factory;
};

} // namespace kx
