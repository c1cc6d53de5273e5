/*
 * Answers radiance queries from the stored samples in two ways that share one walk over the cloud.
 * One query stops at the first accepted sample and can hand back its coefficients turned into the
 * query frame; the other adds up the accepted samples by weight and lets the sum decide whether
 * they make an answer. Both return false without a hit in the context, and both build their reach
 * from the same limits, differing in its first flag.
 */
#include "gi/RadianceCacheOld.h"

#include "gi/GlobalIlluminationHandler.h"
#include "gi/HitShading.h"
#include "gi/LegacyCacheReach.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"

#include <algorithm>

namespace kx {

namespace {

bool checksVisibility(const ShaderContext& context) {
    // A context without a handler asks for no visibility test.
    const GlobalIlluminationHandler* handler = contextGIHandler(context);
    return handler && handler->fgCheckVisibility.get();
}

} // namespace

bool RadianceCacheOld::findCovering(ShaderContext& context, float accuracy, float smooth, float normalLimit,
                                    float area, RadianceSample* out) const {
    if (!context.intersection) return false;
    const LegacyCacheReach reach(true, accuracy, smooth, normalLimit, area, disableMinRadius);
    const RadianceSample* covering = nullptr;
    walkLegacyCache<RadianceSample>(*this, context, reach, true, checksVisibility(context),
                                    [&](const RadianceSample& sample, float, float, float& radius) {
                                        covering = &sample;
                                        radius = 0.0f; // the first accepted sample answers
                                    });
    if (!covering) return false;
    if (out) {
        // The record is turned about its facenormal here, whereas interpolate turns about the
        // sample's shading normal.
        const RadianceQueryFrame frame(cacheQueryNormal(context));
        RadianceCoefficients rotated;
        rotateIntoQueryFrame(*covering, covering->facenormal, frame, radianceCoefficientsOf(*covering), rotated);
        storeRadianceCoefficients(rotated, *out);
        out->occlusion = covering->occlusion;
    }
    return true;
}

bool RadianceCacheOld::interpolate(ShaderContext& context, float accuracy, float smooth, float normalLimit,
                                   float area, RadianceSample& out) const {
    if (!context.intersection) return false;
    const LegacyCacheReach reach(false, accuracy, smooth, normalLimit, area, disableMinRadius);
    // Each sample is extrapolated to this point before it is summed, with weight 1 - term: a term
    // of 0 counts fully and a term of 0.25 counts 0.75.
    const Vec3<float> point = context.intersection->position;
    const RadianceQueryFrame frame(cacheQueryNormal(context));
    RadianceSum sum;
    walkLegacyCache<RadianceSample>(*this, context, reach, false, checksVisibility(context),
                                    [&](const RadianceSample& sample, float, float term, float&) {
                                        // This store's records turn about their shading normal.
                                        RadianceCoefficients moved;
                                        extrapolateIntoQueryFrame(sample, point, sample.normal, 0.5f, frame, moved);
                                        sum.add(moved, sample.occlusion, 1.0f - term);
                                    });
    return sum.complete(point, frame, out);
}

} // namespace kx
