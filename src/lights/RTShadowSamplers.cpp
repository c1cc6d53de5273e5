#include "lights/RTShadowSamplers.h"

#include "config/RenderSettings.h"
#include "core/Geometry.h"
#include "core/Stratifier.h"
#include "lights/LightSource.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

// Directional shadow rays end this far from the shaded point: beyond any
// scene, short of float trouble.
constexpr float kDirectionalRayLength = 1e16f;

uint32_t capSamples(uint32_t requested) { return std::min(requested, kMaxShadowSamples); }

// The number of rays one query traces.
uint32_t shadowRayCount(const ShaderContext& ctx, float importance, uint32_t samples) {
    if (ctx.secondary) return 1;
    // A negative or NaN importance would give a NaN root and an undefined
    // conversion: it weighs nothing.
    const float weight = importance > 0.0f ? std::min(importance, 1.0f) : 0.0f;
    uint32_t count = static_cast<uint32_t>(std::sqrt(weight) * static_cast<float>(samples));
    if (const RenderSettingsBase* settings = ctx.renderContext->settings) {
        // The minimum first, so the maximum wins when they cross.
        count = std::max(count, settings->minShadowRays.get());
        count = std::min(count, settings->maxShadowRays.get());
    }
    // A minimum in the millions would trace that many rays per query.
    return std::clamp(count, 1u, kMaxShadowRaysPerQuery);
}

// The shared procedure: depth gate, ray count, one jittered ray per stratum
// towards target(u, v), the mean transmission. `target` maps a point of the
// unit square to the ray's end.
template <typename Target>
Color& traceStratified(Color& out, ShaderContext& ctx, float importance, uint32_t samples, uint32_t rayDepthLimit,
                       const LightSource* light, const Target& target) {
    const uint32_t depth = ctx.ray ? ctx.ray->depth : 0;
    if (depth >= rayDepthLimit || !ctx.intersection || !ctx.renderContext) return out = colorWhite;

    sampletools::StrataGrid grid;
    sampletools::getStrataGrid(shadowRayCount(ctx, importance, samples), grid);
    // The table's first number runs across, the second down.
    const uint32_t across = grid.rows;
    const uint32_t down = grid.columns;

    const Vec3<float>& from = ctx.intersection->position;
    const Instance* receiver = ctx.intersection->instance;
    MersenneTwister& random = ctx.renderContext->getRandom();
    Color sum = colorBlack;
    for (uint32_t i = 0; i < down; ++i) {
        for (uint32_t j = 0; j < across; ++j) {
            const float xi1 = random.nextFloatClamped();
            const float xi2 = random.nextFloatClamped();
            const float u = (static_cast<float>(j) + xi1) / static_cast<float>(across);
            const float v = (static_cast<float>(i) + xi2) / static_cast<float>(down);
            colorAddInPlace(sum, ctx.traceShadow(from, target(u, v), receiver, light));
        }
    }
    return out = colorScale(sum, 1.0f / static_cast<float>(down * across));
}

} // namespace

RTPointShadowSampler::RTPointShadowSampler(LightSource* light, const Vec3<float>& position, float radius,
                                           uint32_t samples, uint32_t minShadowRays, uint32_t rayDepthLimit)
    : ShadowSampler(light), position(position), radius(radius), samples(capSamples(samples)),
      minShadowRays(minShadowRays), rayDepthLimit(rayDepthLimit) {}

Color& RTPointShadowSampler::getShadow(Color& out, ShaderContext& ctx, float importance) const {
    // The disc faces the shaded point, centred on the light.
    Vec3<float> b1;
    Vec3<float> b2;
    if (ctx.intersection) vec3OrthonormalBasis(vec3Normalized(position - ctx.intersection->position), b1, b2);
    return traceStratified(out, ctx, importance, samples, rayDepthLimit, light, [&](float u, float v) {
        const Vec2<float> disc = concentricSampleDisk(Vec2<float>(u, v));
        return position + b1 * (disc.x * radius) + b2 * (disc.y * radius);
    });
}

RTDirectionalShadowSampler::RTDirectionalShadowSampler(LightSource* light, const Vec3<float>& direction,
                                                       float shadowAngle, uint32_t samples, uint32_t minShadowRays,
                                                       uint32_t rayDepthLimit, float planeOffset)
    : ShadowSampler(light), direction(direction),
      spread(static_cast<float>(std::fabs(std::sin(static_cast<double>(shadowAngle) * M_PI / 180.0)))),
      samples(capSamples(samples)), minShadowRays(minShadowRays), rayDepthLimit(rayDepthLimit),
      planeOffset(planeOffset) {}

Color& RTDirectionalShadowSampler::getShadow(Color& out, ShaderContext& ctx, float importance) const {
    Vec3<float> b1;
    Vec3<float> b2;
    vec3OrthonormalBasis(direction, b1, b2);
    return traceStratified(out, ctx, importance, samples, rayDepthLimit, light, [&](float u, float v) {
        const Vec2<float> disc = concentricSampleDisk(Vec2<float>(u, v));
        Vec3<float> w = direction + (b1 * disc.x + b2 * disc.y) * spread;
        vec3Normalize(w);
        return ctx.intersection->position - w * kDirectionalRayLength;
    });
}

RTAreaShadowSampler::RTAreaShadowSampler(LightSource* light, const Mtx4<float>& lightMatrix, uint32_t samples,
                                         uint32_t minShadowRays, uint32_t rayDepthLimit)
    : ShadowSampler(light), lightMatrix(lightMatrix), samples(capSamples(samples)), minShadowRays(minShadowRays),
      rayDepthLimit(rayDepthLimit) {}

Color& RTAreaShadowSampler::getShadow(Color& out, ShaderContext& ctx, float importance) const {
    return traceStratified(out, ctx, importance, samples, rayDepthLimit, light, [&](float u, float v) {
        return mtx4TransformPoint(lightMatrix, Vec3<float>(2.0f * u - 1.0f, 2.0f * v - 1.0f, 0.0f));
    });
}

} // namespace kx
