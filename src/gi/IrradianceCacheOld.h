// The sample store of the legacy irradiance cache: irradiance samples
// accepted by radius tests scaled by an accuracy and a smoothing factor, in
// the manner of classic irradiance caching.
#pragma once

#include "gi/IrradianceCache.h"

#include <cstdint>

namespace kx {

// One store per ray depth of a legacy cache integrator. Lookups run on all
// threads at once and hold the cloud's lock shared while they search
// (visibility rays included); inserts take it exclusively.
class IrradianceCacheOld final : public PointCloud {
public:
    // Without bounds (and octree) or with an octree over `box`.
    // `disableMinRadius` accepts samples down to a radius of 1e-6.
    IrradianceCacheOld() = default;
    IrradianceCacheOld(const BBox& box, int32_t disableMinRadius) : PointCloud(box), disableMinRadius(disableMinRadius) {}

    [[nodiscard]] const PointSampleFactory& getSampleFactory() const override { return factory; }
    [[nodiscard]] PointSampleFactory& getSampleFactory() override { return factory; }
    [[nodiscard]] IrradianceSample* newSample() { return static_cast<IrradianceSample*>(factory.createSample()); }

    // Each takes the accuracy `a`, the smoothing `b`, the normal limit and
    // the pixel footprint area |dPdx x dPdy| of the context's ray.
    //
    // Whether one sample of the hit instance covers the hit; with `out`
    // its irradiance and occlusion are written there.
    [[nodiscard]] bool coverLookup(ShaderContext& context, float a, float b, float normalLimit, float area,
                                   IrradianceSample* out) const;
    // The weighted interpolation of every acceptable sample (gradients
    // applied, the translational term clamped to +-0.5); one is enough.
    [[nodiscard]] bool interpolateLookup(ShaderContext& context, float a, float b, float normalLimit, float area,
                                         IrradianceSample& out) const;
    // The nearest acceptable sample's irradiance and occlusion.
    [[nodiscard]] bool nearestLookup(ShaderContext& context, float a, float b, float normalLimit, float area,
                                     IrradianceSample& out) const;

    int32_t disableMinRadius = 0;

private:
    enum class Mode { Cover, Interpolate, Nearest };
    [[nodiscard]] bool lookup(Mode mode, ShaderContext& context, float a, float b, float normalLimit, float area,
                              IrradianceSample* out) const;

    IrradianceSampleFactory factory;
};

} // namespace kx
