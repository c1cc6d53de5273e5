// Ray-traced shadow samplers: stratified shadow rays from the shaded point
// towards a disc around a point light, a cone of directions, or a
// rectangular light, averaged.
#pragma once

#include "core/Matrix.h"
#include "core/Vec.h"
#include "lights/ShadowSampler.h"

#include <cstdint>

namespace kx {

// Shared by the three kinds. Rays are traced only for rays of total depth
// below `rayDepthLimit`; others get white. The ray count is 1 in secondary
// evaluations, else trunc(sqrt(min(importance, 1)) * samples) (importance
// below 0 or NaN counts as 0) raised to the render settings' minShadowRays,
// lowered to their maxShadowRays, and at least 1 and at most 8192. The rays
// fill a grid of floor(sqrt(n)) strata across and floor(n / across) down,
// jittered from ctx's generator, and the result is the mean of their
// transmissions, all four channels.
inline constexpr uint32_t kMaxShadowSamples = 256;
inline constexpr uint32_t kMaxShadowRaysPerQuery = 8192;

// A sphere-like light seen from the shaded point as a disc facing it.
class RTPointShadowSampler : public ShadowSampler {
public:
    // `radius` 0 gives hard shadows; `samples` is capped at 256.
    // `minShadowRays` is kept for the light's owner; the ray count does not
    // read it.
    RTPointShadowSampler(LightSource* light, const Vec3<float>& position, float radius, uint32_t samples,
                         uint32_t minShadowRays, uint32_t rayDepthLimit);

    Color& getShadow(Color& out, ShaderContext& ctx, float importance) const override;

    Vec3<float> position; // world space
    float radius;
    uint32_t samples;
    uint32_t minShadowRays;
    uint32_t rayDepthLimit;
};

// Light from a cone of directions around `direction`.
class RTDirectionalShadowSampler : public ShadowSampler {
public:
    // `direction`: unit, the way the light travels. `shadowAngle` in degrees
    // sets the cone's spread |sin(angle)|. Rays end 1e16 units from the
    // shaded point; `planeOffset` is kept as given.
    RTDirectionalShadowSampler(LightSource* light, const Vec3<float>& direction, float shadowAngle, uint32_t samples,
                               uint32_t minShadowRays, uint32_t rayDepthLimit, float planeOffset);

    Color& getShadow(Color& out, ShaderContext& ctx, float importance) const override;

    Vec3<float> direction;
    float spread;
    uint32_t samples;
    uint32_t minShadowRays;
    uint32_t rayDepthLimit;
    float planeOffset;
};

// A rectangular light: the square (-1, -1, 0) to (1, 1, 0) under
// `lightMatrix` (local to world).
class RTAreaShadowSampler : public ShadowSampler {
public:
    RTAreaShadowSampler(LightSource* light, const Mtx4<float>& lightMatrix, uint32_t samples, uint32_t minShadowRays,
                        uint32_t rayDepthLimit);

    Color& getShadow(Color& out, ShaderContext& ctx, float importance) const override;

    Mtx4<float> lightMatrix;
    uint32_t samples;
    uint32_t minShadowRays;
    uint32_t rayDepthLimit;
};

} // namespace kx
