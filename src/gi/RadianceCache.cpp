/*
 * Answers lookups in a cloud of spherical-harmonic radiance records. Both lookups collect nearby
 * candidates in a heap of limited capacity, weight each by its distance and normal deviation, turn
 * its coefficients into the query frame and add them to a running sum that is finally divided by
 * its weight total. The turning has to come before the adding, because each record's coefficients
 * refer to its own axes. The estimate first rejects candidates whose irradiances disagree, and it
 * uses the records as they stand; the interpolation has no such test but moves each record along
 * its gradients first.
 */
#include "gi/RadianceCache.h"

#include "core/Geometry.h"
#include "gi/CacheCandidates.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/HitShading.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"
#include "shading/SphericalHarmonics.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kx {

namespace {

using RadianceCandidate = CacheCandidate<RadianceSample>;

// Without a handler the influence is 0, which makes the occlusion factor in sampleIrradiance
// exactly 1.
float aoInfluence(const ShaderContext& context) {
    const GlobalIlluminationHandler* handler = contextGIHandler(context);
    return handler ? handler->fgAOInfluence.get() : 0.0f;
}

} // namespace

RadianceCoefficients radianceCoefficientsOf(const RadianceSample& s) {
    RadianceCoefficients c;
    std::copy(s.rvalues, s.rvalues + 9, c.r);
    std::copy(s.gvalues, s.gvalues + 9, c.g);
    std::copy(s.bvalues, s.bvalues + 9, c.b);
    return c;
}

void storeRadianceCoefficients(const RadianceCoefficients& c, RadianceSample& s) {
    std::copy(c.r, c.r + 9, s.rvalues);
    std::copy(c.g, c.g + 9, s.gvalues);
    std::copy(c.b, c.b + 9, s.bvalues);
}

// The normal is kept as given, so it must already have unit length for the three axes to form a
// rotation.
RadianceQueryFrame::RadianceQueryFrame(const Vec3<float>& normal) : n(normal) { vec3OrthonormalBasis(normal, t1, t2); }

void RadianceSum::add(const RadianceCoefficients& c, float sampleOcclusion, float weight) {
    for (int j = 0; j < 9; ++j) {
        sum.r[j] += weight * c.r[j];
        sum.g[j] += weight * c.g[j];
        sum.b[j] += weight * c.b[j];
    }
    // Occlusion and total take the same weights as the coefficients, which makes the later
    // division a true mean: values 2 and 4 with weights 0.5 and 0.25 sum to 2, and 2 / 0.75 is
    // about 2.67.
    occlusion += weight * sampleOcclusion;
    total += weight;
}

bool RadianceSum::complete(const Vec3<float>& position, const RadianceQueryFrame& frame, RadianceSample& out) const {
    // Written as a negated comparison so that a NaN total is refused too. It runs before the first
    // write to the output.
    if (!(total > 0.001f)) return false;
    RadianceCoefficients mean;
    for (int j = 0; j < 9; ++j) {
        mean.r[j] = sum.r[j] / total;
        mean.g[j] = sum.g[j] / total;
        mean.b[j] = sum.b[j] / total;
        // The mean carries no gradients of its own, so extrapolating the finished record would
        // leave its coefficients unmoved.
        out.ugradvalues[j] = 0.0f;
        out.vgradvalues[j] = 0.0f;
    }
    storeRadianceCoefficients(mean, out);
    out.occlusion = occlusion / total;
    out.position = position;
    out.normal = frame.n;
    out.facenormal = frame.n;
    out.ugrad = frame.t1;
    out.vgrad = frame.t2;
    return true;
}

void rotateIntoQueryFrame(const RadianceSample& sample, const Vec3<float>& third, const RadianceQueryFrame& frame,
                          const RadianceCoefficients& in, RadianceCoefficients& out) {
    // Row i of R = Q S is (q_i . u, q_i . v, q_i . third).
    const auto row = [&](const Vec3<float>& q) {
        // When the sample's axes coincide with the query frame, the rows become (1, 0, 0), (0, 1,
        // 0) and (0, 0, 1) and the rotation changes nothing.
        return Vec3<float>(q.dot(sample.ugrad), q.dot(sample.vgrad), q.dot(third));
    };
    shRotateRGB(out.r, out.g, out.b, in.r, in.g, in.b, row(frame.t1), row(frame.t2), row(frame.n));
}

void extrapolateIntoQueryFrame(const RadianceSample& sample, const Vec3<float>& point, const Vec3<float>& third,
                               float gradientThreshold, const RadianceQueryFrame& frame, RadianceCoefficients& out) {
    const Vec3<float> o = point - sample.position;
    // Only the offset within the sample's tangent plane counts; any height above or below that
    // plane is ignored.
    const float h = o.dot(sample.ugrad);
    const float a = o.dot(sample.vgrad);
    const float lum = 0.299f * sample.rvalues[0] + 0.587f * sample.gvalues[0] + 0.114f * sample.bvalues[0];
    float scale = 1.0f;
    // Guards the division below: a nearly black record has no usable luminance to measure the move
    // against.
    if (lum > 1e-5f) {
        float squares = 0.0f;
        for (int j = 0; j < 9; ++j) {
            const float du = sample.ugradvalues[j] * h;
            const float dv = sample.vgradvalues[j] * a;
            // The u and v parts are squared separately, so opposite moves cannot cancel and hide a
            // steep gradient from the limit.
            squares += du * du + dv * dv;
        }
        const float g = std::sqrt(squares) / lum;
        // For example, a move of length 0.2 over luminance 0.1 gives g = 2; with a threshold of
        // 0.5 the scale is 0.25, and the move shrinks to 0.05, half the luminance.
        if (g > gradientThreshold) scale = gradientThreshold / g;
    }
    RadianceCoefficients moved = radianceCoefficientsOf(sample);
    // The luminance gradient moves the three channels alike.
    for (int j = 0; j < 9; ++j) {
        const float delta = scale * (sample.ugradvalues[j] * h + sample.vgradvalues[j] * a);
        moved.r[j] += delta;
        moved.g[j] += delta;
        moved.b[j] += delta;
    }
    rotateIntoQueryFrame(sample, third, frame, moved, out);
}

Vec3<float> sampleIrradiance(const RadianceSample& sample, const Vec3<float>& normal, float influence) {
    // Expressing the normal in the sample's axes gives the irradiance without rotating all 27
    // coefficients.
    const Vec3<float> local(sample.ugrad.dot(normal), sample.vgrad.dot(normal), sample.facenormal.dot(normal));
    _RGB<float> e;
    shIrradianceRGB(e, local, sample.rvalues, sample.gvalues, sample.bvalues);
    // With influence 0.5 and occlusion 0.4 the irradiance is multiplied by 0.8.
    return Vec3<float>(e.r, e.g, e.b) * (1.0f - influence * sample.occlusion);
}

Vec3<float> frameIrradiance(const RadianceSample& sample) {
    _RGB<float> e;
    // Unlike sampleIrradiance, this applies no occlusion factor.
    shIrradianceRGB(e, Vec3<float>(0.0f, 0.0f, 1.0f), sample.rvalues, sample.gvalues, sample.bvalues);
    return Vec3<float>(e.r, e.g, e.b);
}

bool RadianceCache::estimateLookup(ShaderContext& context, float radius, int32_t capacity, float normalLimit,
                                   float contrast, RadianceSample* out) const {
    CacheCandidateHeap<RadianceSample> heap(capacity);
    collectCacheCandidates(heap, *this, context, radius, normalLimit, true);
    // A heap that is not full means too few samples nearby to judge. The separate empty test
    // covers a capacity of 0, where front() below would have no element to read.
    if (heap.empty() || heap.size() < static_cast<size_t>(capacity)) return false;

    const Vec3<float> nq = cacheQueryNormal(context);
    const float influence = aoInfluence(context);
    const float dmax = heap.front().distance;
    float varianceWeight = 0.0f;
    const Vec3<float> variance = weightedCandidateVariance(
        heap, [&](const RadianceCandidate& c) { return sampleIrradiance(*c.sample, nq, influence); }, varianceWeight);
    // Variance is a squared quantity, so the contrast is squared to match: 0.1 allows a variance
    // of 0.01. One channel above the limit is enough to reject.
    const float threshold = contrast * contrast;
    if (variance.x > threshold || variance.y > threshold || variance.z > threshold) return false;

    // The interpolation weights (never above the variance weights) decide
    // whether the candidates can answer at all; with or without `out` the
    // same, so a preview does not change which samples are made.
    float total = 0.0f;
    for (const RadianceCandidate& c : heap)
        total += 1.0f - std::max(cacheRatio(c.distance, dmax), cacheRatio(c.deviation, normalLimit));
    if (!(total > 0.001f)) return false;
    if (!out) return true;

    const RadianceQueryFrame frame(nq);
    RadianceSum sum;
    for (const RadianceCandidate& c : heap) {
        // This must stay the same formula as in the loop above, so that the sum reaches the total
        // already tested there.
        const float w = 1.0f - std::max(cacheRatio(c.distance, dmax), cacheRatio(c.deviation, normalLimit));
        RadianceCoefficients rotated;
        rotateIntoQueryFrame(*c.sample, c.sample->facenormal, frame, radianceCoefficientsOf(*c.sample), rotated);
        sum.add(rotated, c.sample->occlusion, w);
    }
    // Only the coefficients and the occlusion are the estimate's to write.
    RadianceSample mean;
    if (!sum.complete(context.intersection->position, frame, mean)) return false;
    storeRadianceCoefficients(radianceCoefficientsOf(mean), *out);
    out->occlusion = mean.occlusion;
    return true;
}

bool RadianceCache::interpolateLookup(ShaderContext& context, float radius, int32_t capacity, float normalLimit,
                                      float, float gradientThreshold, RadianceSample& out) const {
    CacheCandidateHeap<RadianceSample> heap(capacity);
    collectCacheCandidates(heap, *this, context, radius, normalLimit, false);
    // A lone candidate would be its own farthest one and get weight 0, so at least two are needed.
    if (heap.size() < 2) return false;

    const GlobalIlluminationHandler* handler = contextGIHandler(context);
    const bool checkVisibility = handler && handler->fgCheckVisibility.get();
    const Vec3<float> point = context.intersection->position;
    const RadianceQueryFrame frame(cacheQueryNormal(context));
    // Taken before the visibility test, so a hidden sample can still set the distance scale for
    // the others.
    const float dmax = heap.front().distance;
    RadianceSum sum;
    for (const RadianceCandidate& c : heap) {
        const RadianceSample& s = *c.sample;
        if (checkVisibility && !isSampleVisible(context, s)) continue;
        const float w = 1.0f - std::max(cacheRatio(c.distance, dmax), cacheRatio(c.deviation, normalLimit));
        RadianceCoefficients moved;
        extrapolateIntoQueryFrame(s, point, s.facenormal, gradientThreshold, frame, moved);
        sum.add(moved, s.occlusion, w);
    }
    // If hidden samples leave too little weight, this fails just as having too few candidates
    // does.
    return sum.complete(point, frame, out);
}

} // namespace kx
