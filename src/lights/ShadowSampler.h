// How much of one light reaches a shaded point: the shadow sampler a light
// delegates its getShadow to, and the sampler that never shadows.
#pragma once

#include "core/Color.h"

namespace kx {

class LightSource;
class ShaderContext;

// Made by the light's converter while the scene is translated and deleted by
// the light. getShadow is called by every render thread at once and changes
// nothing in the sampler; per-call state lives in `ctx`.
class ShadowSampler {
public:
    explicit ShadowSampler(LightSource* light) : light(light) {}
    virtual ~ShadowSampler() = default;
    ShadowSampler(const ShadowSampler&) = delete;
    ShadowSampler& operator=(const ShadowSampler&) = delete;

    // The transmission from the light to the position of ctx's hit, white =
    // fully lit. `importance` is the weight of the result: 1 from the
    // light's own intensity, else the luminance of the unshadowed
    // contribution. Written to `out` and returned; never fails.
    virtual Color& getShadow(Color& out, ShaderContext& ctx, float importance) const = 0;

    LightSource* light; // the owning light; keys its shadow queries. Not owned.
};

// For lights that cast no shadows: always white.
class NullShadowSampler : public ShadowSampler {
public:
    explicit NullShadowSampler(LightSource* light) : ShadowSampler(light) {}

    Color& getShadow(Color& out, ShaderContext&, float) const override { return out = colorWhite; }
};

} // namespace kx
