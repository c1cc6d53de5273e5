#include "gi/RadianceCacheLiOld.h"

#include "gi/GlobalIlluminationHandler.h"
#include "gi/IrradianceCacheLi.h"
#include "gi/RadianceCacheOld.h"
#include "raytrace/base/RayCounter.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"

namespace kx {

RadianceCacheLiOld::RadianceCacheLiOld(GatherEventHandler* events, LightIntegrator* secondary)
    : RadianceCacheLiBase("RadianceCacheL", events, secondary) {}

RadianceCacheLiOld::~RadianceCacheLiOld() = default;

bool RadianceCacheLiOld::init(const Scene& scene, GlobalIlluminationHandler& giHandler) {
    const BBox bounds = cachegather::giBounds(scene);
    cache = std::make_unique<RadianceCacheOld>(bounds, giHandler.fgDisableMinRadius.get());
    initShared(scene, giHandler, bounds);
    return true;
}

PointCloud& RadianceCacheLiOld::store() const { return *cache; }

RadianceSample* RadianceCacheLiOld::newSample(ShaderContext& context, const SamplingOptions& options) {
    if (!context.intersection || !cache) return nullptr;
    RadianceSample* sample = cache->newSample();
    if (!sample) return nullptr;
    float nearest = 0.0f;
    float harmonicMean = 0.0f;
    const int32_t stored = gatherInto(context, options, *sample, nearest, harmonicMean);
    sample->radius = harmonicMean;
    cache->insert(sample);
    if (context.renderContext)
        context.renderContext->getRayCounter().addStat(RayCounter::StatRadiance, static_cast<float>(stored));
    return sample;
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
