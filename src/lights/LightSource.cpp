/*
 * Answers light queries with neutral values: full transmission, an upward main direction and a
 * distance of -1. getColors evaluates the light once without shadows and multiplies that colour by
 * getShadow's transmission to get the shadowed one.
 */
#include "lights/LightSource.h"

#include "lights/PhotonEmitter.h"

#include <utility>

namespace kx {

LightSource::LightSource(std::string name, uint32_t id)
    : LightSourceBase(std::move(name), id), bounds(unboundedBox()) {
    passBits = kPassNone;
}

// The light owns its photon emitter, so nothing else may delete it; a null pointer is fine.
LightSource::~LightSource() { delete photonEmitter; }

Color& LightSource::getShadow(Color& out, const Vec3<float>&, ShaderContext&, float) const {
    return out = colorWhite;
}

Vec3<float>& LightSource::getMainDirection(Vec3<float>& out, const Vec3<float>&) const {
    return out = Vec3<float>(0, 1, 0);
}

float LightSource::getDistance(const Vec3<float>&) const { return -1.0f; }

void LightSource::getColors(const Vec3<float>& P, const Vec3<float>& N, ShaderContext& ctx, Color& shadowed,
                            Color& unshadowed) const {
    getColor(unshadowed, P, N, ctx, false);
    Color transmission;
    getShadow(transmission, P, ctx, 1.0f);
    shadowed = colorMul(unshadowed, transmission);
}

} // namespace kx
