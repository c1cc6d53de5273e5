// The shadowed light contribution the own materials' light loops share.
// Included by their sources only.
#pragma once

#include "convert/materials/MaterialShading.h"
#include "lights/LightSource.h"
#include "raytrace/ShaderContext.h"

namespace kx {

// Adds one light's diffuse part `d` to accD and its specular part `s` to
// accS. Parts that both stay at luminance 1e-4 or below are added without a
// shadow query; otherwise the light's transmission at P is asked at
// `importance`: at luminance 1 or more they are added as they are, else per
// channel the lit share plus the shadow colour's share of the rest, nothing
// where the light's colour `Lc` has no positive channel.
inline void addShadowedLight(const LightSource& light, ShaderContext& context, const Vec3<float>& P, const Color& Lc,
                             float importance, const Color& d, Color& accD, const Color& s, Color& accS) {
    using materialshading::shadowedChannel;
    if (d.luminance() > 1e-4f || s.luminance() > 1e-4f) {
        Color T;
        light.getShadow(T, P, context, importance);
        if (!(T.luminance() >= 1.0f)) {
            Color K;
            light.getShadowColor(K, context);
            accD.r += shadowedChannel(d.r, T.r, K.r, Lc.r);
            accD.g += shadowedChannel(d.g, T.g, K.g, Lc.g);
            accD.b += shadowedChannel(d.b, T.b, K.b, Lc.b);
            accS.r += shadowedChannel(s.r, T.r, K.r, Lc.r);
            accS.g += shadowedChannel(s.g, T.g, K.g, Lc.g);
            accS.b += shadowedChannel(s.b, T.b, K.b, Lc.b);
            return;
        }
    }
    colorAddInPlace(accD, d);
    colorAddInPlace(accS, s);
}

} // namespace kx
