/*
 * Runs the shared radiance-record integrator on a RadianceCacheOld: the base class does the
 * gather, fit and events, and these overrides supply the store, the radius rule and the lookups,
 * which take accuracy and smooth instead of point counts.
 */
#include "gi/RadianceCacheLiOld.h"

#include "gi/GlobalIlluminationHandler.h"
#include "gi/IrradianceCacheLi.h"
#include "gi/RadianceCacheOld.h"

namespace kx {

RadianceCacheLiOld::RadianceCacheLiOld(GatherEventHandler* events, LightIntegrator* secondary)
    : RadianceCacheLiBase("RadianceCacheL", events, secondary) {
    bakePrepasses = true;
}

RadianceCacheLiOld::~RadianceCacheLiOld() = default;

bool RadianceCacheLiOld::init(const Scene& scene, GlobalIlluminationHandler& giHandler) {
    const BBox bounds = cachegather::giBounds(scene);
    // Made before initShared, whose callbacks reach the cache through store().
    cache = std::make_unique<RadianceCacheOld>(bounds, giHandler.fgDisableMinRadius.get());
    initShared(scene, giHandler, bounds);
    return true;
}

PointCloud& RadianceCacheLiOld::store() const { return *cache; }


// The nearest distance is ignored. Hits at 1 and 3 have a harmonic mean of 1.5, where half the
// nearest would give 0.5.
void RadianceCacheLiOld::keep(RadianceSample& sample, float, float harmonicMean) {
    sample.radius = harmonicMean;
    place(sample);
}

const RadianceSample* RadianceCacheLiOld::answerAt(ShaderContext& context, const SamplingOptions& options,
                                                   RadianceSample& local) {
    if (cache->interpolate(context, options.accuracy, options.smooth, normalLimit, cachegather::footprintArea(context),
                           local))
        return &local;
    return newSample(context, options);
}

bool RadianceCacheLiOld::covers(ShaderContext& context, const SamplingOptions& options, RadianceSample* out) {
    return cache->findCovering(context, options.accuracy, options.smooth, normalLimit,
                               cachegather::footprintArea(context), out);
}

} // namespace kx
