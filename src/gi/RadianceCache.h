// The radiance cache's cloud of spherical-harmonic records and its two
// lookups: the estimate that decides during a prepass whether the samples
// near a point agree, and the interpolation used while rendering. Both
// answer in the shading point's own frame. Also what the legacy store
// shares of them: the query frame, the rotation and extrapolation of one
// record, and the weighted sum of records.
#pragma once

#include "core/Vec.h"
#include "gi/IrradianceCache.h"
#include "pointcloud/PointSample.h"
#include "pointcloud/PointSampleFactory.h"

#include <cstdint>

namespace kx {

class ShaderContext;

// The frame of a query normal n: t1 = normalise(e x n) with e the first
// axis whose component of n lies strictly within (-0.6, 0.6), t2 = n x t1.
// Its matrix Q has the rows t1, t2, n.
struct RadianceQueryFrame {
    explicit RadianceQueryFrame(const Vec3<float>& normal);

    Vec3<float> t1;
    Vec3<float> t2;
    Vec3<float> n;
};

// The three coefficient sets of one record, or a weighted sum of them.
struct RadianceCoefficients {
    float r[9];
    float g[9];
    float b[9];
};

// The sample's three coefficient sets, and the reverse.
[[nodiscard]] RadianceCoefficients radianceCoefficientsOf(const RadianceSample& sample);
void storeRadianceCoefficients(const RadianceCoefficients& coefficients, RadianceSample& sample);

// The running weighted sum of an interpolation: 27 coefficients, the
// occlusion and the weight total, all starting at 0.
struct RadianceSum {
    void add(const RadianceCoefficients& c, float occlusion, float weight);
    // Divides by the weight total and writes a complete record in the query
    // frame into `out` (position = the hit, normal and facenormal = n, ugrad
    // = t1, vgrad = t2). False, with `out` untouched, unless the total is
    // above 0.001.
    [[nodiscard]] bool complete(const Vec3<float>& position, const RadianceQueryFrame& frame,
                                RadianceSample& out) const;

    RadianceCoefficients sum{};
    float occlusion = 0.0f;
    float total = 0.0f;
};

// `in` (coefficients in the frame u, v, `third` of `sample`) expressed in
// the query frame: rotated by R = Q S with S the columns u, v, third.
void rotateIntoQueryFrame(const RadianceSample& sample, const Vec3<float>& third, const RadianceQueryFrame& frame,
                          const RadianceCoefficients& in, RadianceCoefficients& out);

// The sample's coefficients moved to `point` along its luminance gradients
// (the move per coefficient scaled down so that the gradient's length over
// the band-0 luminance stays at most `gradientThreshold`; unscaled when
// that luminance is 1e-5 or less), then rotated into the query frame with
// `third` as the sample frame's normal.
void extrapolateIntoQueryFrame(const RadianceSample& sample, const Vec3<float>& point, const Vec3<float>& third,
                               float gradientThreshold, const RadianceQueryFrame& frame, RadianceCoefficients& out);

// The irradiance of one sample for the world-space unit normal `normal`,
// times 1 - `aoInfluence` x its occlusion.
[[nodiscard]] Vec3<float> sampleIrradiance(const RadianceSample& sample, const Vec3<float>& normal,
                                           float aoInfluence);

// The irradiance of a record's coefficients for the normal (0, 0, 1) of its
// own frame.
[[nodiscard]] Vec3<float> frameIrradiance(const RadianceSample& sample);

// A cloud of radiance samples (type "radiancePoint"). Made with bounds (the
// integrator's cache, with an octree over the box) or without (the
// temporary clouds of file reading and writing). Lookups run on all render
// threads at once; each holds the cloud's lock shared only while it
// collects candidates. Samples are never changed once inserted.
class RadianceCache final : public SampleCacheBase {
public:
    RadianceCache() = default;
    explicit RadianceCache(const BBox& box) : SampleCacheBase(box) {}
    ~RadianceCache() override = default;

    [[nodiscard]] const PointSampleFactory& getSampleFactory() const override { return factory; }
    [[nodiscard]] PointSampleFactory& getSampleFactory() override { return factory; }
    // A new sample of this cloud's factory, not yet inserted; null when the
    // factory can make none.
    [[nodiscard]] RadianceSample* newSample() { return static_cast<RadianceSample*>(factory.createSample()); }

    // Whether `capacity` samples of the hit instance within `radius`, each
    // within `normalLimit`, give irradiances whose weighted variance is at
    // most `contrast` squared. False as well when the candidates leave a
    // weight total of 0.001 or less (all at the farthest distance, or a
    // capacity of 1): their agreement cannot be measured then. With `out`,
    // their weighted coefficients in the query frame and their occlusion
    // are written there.
    [[nodiscard]] bool estimateLookup(ShaderContext& context, float radius, int32_t capacity, float normalLimit,
                                      float contrast, RadianceSample* out) const;
    // A complete record in the query frame interpolated from up to
    // `capacity` samples within `radius` (any instance), each extrapolated
    // along its gradients (`gradientThreshold`); with `fgCheckVisibility`
    // hidden samples are skipped. False with fewer than two candidates or a
    // weight total of 0.001 or less. The contrast is not used.
    [[nodiscard]] bool interpolateLookup(ShaderContext& context, float radius, int32_t capacity, float normalLimit,
                                         float contrast, float gradientThreshold, RadianceSample& out) const;

private:
    RadianceSampleFactory factory;
};

} // namespace kx
