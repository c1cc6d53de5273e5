/*
 * Estimates indirect light by tracing a fresh hemisphere of gather rays at each shading point.
 * After init has copied the settings, evaluate turns the sampling record and ray depth into a ray
 * count, runs the gather through the shader context and scales its mean radiance to irradiance.
 * shadeDiffuse supplies the light leaving a hit. Both compare giRayDepth with maxDepth, so they
 * switch over at the same bounce.
 */
#include "gi/BruteForceLi.h"

#include "gi/Distributor.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/HemisphereGather.h"
#include "gi/HitShading.h"
#include "gi/IrradianceCacheLi.h"
#include "raytrace/base/Ray.h"
#include "raytrace/base/RayCounter.h"
#include "raytrace/GatherCellPool.h"
#include "raytrace/GatherParameters.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"

#include <algorithm>

namespace kx {

namespace {

constexpr float kPiF = 3.1415927f;

} // namespace

int32_t giRayDepth(const ShaderContext& context) { return context.ray ? context.ray->diffuseDepth : 0; }

// Shifting a 32-bit value by 32 or more is undefined, so large depths are answered with 0 before
// the shift. Each bounce halves the count: 1000 rays at depth 3 become 125.
int32_t raysAtDepth(int32_t rays, int32_t depth) { return depth >= 31 ? 0 : rays >> depth; }

BruteForceLi::BruteForceLi(LightIntegrator* secondary) : BruteForceLi("BruteForce", secondary) {}

BruteForceLi::BruteForceLi(const char* name, LightIntegrator* secondary)
    : LightIntegrator(name), secondary(secondary) {}

BruteForceLi::~BruteForceLi() = default;

bool BruteForceLi::init(const Scene& scene, GlobalIlluminationHandler& giHandler) {
    handler = &giHandler;
    clampRadiance = giHandler.fgClampRadiance.get();
    // Capping before the cast keeps a huge unsigned setting from turning negative, which would
    // make every depth count as used up.
    maxDepth = static_cast<int32_t>(std::min<unsigned>(giHandler.fgDepth.get(), INT32_MAX));
    maxRayLength = cachegather::maxRayLength(giHandler, cachegather::giBounds(scene));
    fallbackRays = static_cast<int32_t>(std::min<unsigned>(giHandler.fgRays.get(), INT32_MAX));
    return true;
}

int32_t BruteForceLi::requestedRays(const LightIntegrator::SamplingOptions* options) const {
    // A null record fails both casts and so ends at fallbackRays as well.
    if (const auto* own = dynamic_cast<const BruteForceSamplingOptions*>(options)) return own->rays;
    if (const auto* finalGather = dynamic_cast<const IrradianceCacheSamplingOptions*>(options))
        return finalGather->rays;
    return fallbackRays;
}

void BruteForceLi::evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                            Vec3<float>& out) {
    out = Vec3<float>(0.0f, 0.0f, 0.0f);
    const int32_t depth = giRayDepth(context);
    if (depth >= maxDepth || !context.intersection || !handler) return;
    const int32_t rays = raysAtDepth(requestedRays(options), depth);
    // Only 30% of the rays size the grid: 1000 rays at depth 1 leave 500, so 150 cells are asked
    // for and the distributor rounds that to 7 x 22 = 154.
    const auto firstCells = static_cast<int32_t>(static_cast<float>(rays) * 0.3f);

    const GatherParameters request =
        cachegather::finalGatherRequest(*handler, 3, rays, maxRayLength, clampRadiance);

    // A distributor needs at least one cell.
    const Distributor* distributor =
        getDistributor(0, 3.14159265358979f, static_cast<uint32_t>(std::max(firstCells, 1)));
    RenderContext* renderContext = context.renderContext;
    if (!distributor || !renderContext) return;
    // Declared before the gather so that it is destroyed after it.
    GatherCellPool ownPool;
    GatherCellPool& pool = renderContext->gatherScratch ? *renderContext->gatherScratch : ownPool;
    HemisphereGather gather(*distributor, renderContext->getRandom(), pool);
    context.gather(gather, request, nullptr);

    out = gather.averageRadiance(false) * kPiF;
    // An AO influence of 0.5 with an occlusion of 0.4 leaves 80% of the light; an influence of 0
    // leaves all of it.
    out *= 1.0f - handler->fgAOInfluence.get() *
                      gather.occlusion(handler->fgAOScale.get(), handler->fgAOContrast.get(), true);
    renderContext->getRayCounter().addStat(RayCounter::StatBruteForce, static_cast<float>(gather.getSamplesStored()));
}

void BruteForceLi::shadeDiffuse(ShaderContext& context, const LightIntegrator::SamplingOptions*,
                                Vec3<float>& radiance) {
    radiance = Vec3<float>(0.0f, 0.0f, 0.0f);
    if (!context.intersection) return;
    if (giRayDepth(context) >= maxDepth) {
        const LightIntegrator::SamplingOptions* own =
            handler ? handler->getSecondarySamplingOptions(hitShape(context)) : nullptr;
        if (secondary) secondary->shadeDiffuse(context, own, radiance);
        return;
    }
    radiance = cachegather::fullShading(context);
}

} // namespace kx
