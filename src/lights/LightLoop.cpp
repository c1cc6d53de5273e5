/*
 * Turns the base reference of a light into a LightSource through asLightSource, passes the colour
 * or cosine query on, and returns the answer by value.
 */
#include "lights/LightLoop.h"

#include "lights/LightSource.h"

namespace kx {

Color LightLoop::getColor(const LightSourceBase& light, const Vec3<float>& P, const Vec3<float>& N,
                          ShaderContext& ctx, bool withShadows) const {
    Color out;
    return asLightSource(light).getColor(out, P, N, ctx, withShadows);
}

float LightLoop::getCosine(const LightSourceBase& light, const Vec3<float>& P, const Vec3<float>& N) const {
    return asLightSource(light).getCosine(P, N);
}

} // namespace kx
