/*
 * Handles one photon hit in two steps: it stores a copy of the photon if the surface and the
 * photon's depth allow it, then uses a single random number to pick what happens to the photon
 * next. The averages of the GI-adjusted diffuse and specular colours and of the transparency serve
 * as the probabilities. The constructor works out once whether the surface can send photons on
 * specularly, so that answer costs nothing during tracing.
 */
#include "photon/DefaultPhotonShader.h"

#include "config/GISettings.h"
#include "core/Color.h"
#include "core/MersenneTwister.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/HitShading.h"
#include "photon/PhotonMap.h"
#include "photon/TracedPhoton.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <algorithm>

namespace kx {

namespace {

float mean(const Color& c) { return (c.r + c.g + c.b) * 0.33333334f; }

// Dividing by the probability of the chosen event keeps the expected power right: colour (0.6,
// 0.3, 0) has mean 0.3 and gives weights (2, 1, 0). Callers get here only after the random number
// fell in an interval of width m, so m is not zero.
Vec3<float> over(const Color& c, float m) { return Vec3<float>(c.r / m, c.g / m, c.b / m); }

// Whether a colour input can be anything but black.
bool canContribute(const ShadingSampleInterface& sample, bool constant, Color (ShadingSampleInterface::*read)(
                                                                            ShaderContext&) const) {
    // A varying input cannot be judged without a hit, so it counts as contributing; only constants
    // are read, in an empty context.
    if (!constant) return true;
    ShaderContext zero = ShaderContext::makeZeroContext();
    return (sample.*read)(zero).luminance() > 0.0f;
}

} // namespace

DefaultPhotonShader::DefaultPhotonShader(const SurfaceShaderInterface* surfaceShader, std::string name)
    : PhotonShaderInterface(std::move(name)), surfaceShader(surfaceShader) {
    const ShadingSampleInterface* sample = surfaceShader ? surfaceShader->sample.get() : nullptr;
    if (!sample) return;
    specularCapable =
        canContribute(*sample, sample->isSpecularReflectanceConstant(), &ShadingSampleInterface::specularReflectance) ||
        canContribute(*sample, sample->isTransparencyConstant(), &ShadingSampleInterface::transparency);
}

int DefaultPhotonShader::scatterPhoton(ShaderContext& context, TracedPhoton& photon) const {
    const ShadingSampleInterface* sample = surfaceShader ? surfaceShader->sample.get() : nullptr;
    if (!sample || !context.intersection) {
        photon.absorb();
        return 0;
    }
    GlobalIlluminationHandler* handler = contextGIHandler(context);
    const GISettingsBase* settings = handler ? handler : (photon.map ? photon.map->getSettings() : nullptr);
    const Vec3<float> position = context.intersection->position;
    const Vec3<float> n = sample->normal(context);

    // Photons with a smaller ray depth are not stored but still scatter. Caustic photons need at
    // least one bounce.
    int minDepth = 0;
    switch (photon.tag) {
    case PhotonCaustics: minDepth = 1; break;
    case PhotonGlobal: minDepth = settings ? settings->globalPhotonMapMinDepth.get() : 1; break;
    case PhotonDynamic: minDepth = settings ? settings->dynamicPhotonMapMinDepth.get() : 0; break;
    default: break;
    }

    const Color T = sample->transparency(context);
    Color S = sample->specularReflectance(context);
    Color D = sample->diffuseColor(context);
    if (handler) handler->adjustMaterialColors(*sample, D, S);
    const float s = mean(S);
    const float d = mean(D);
    const float t = mean(T);

    int stored = 0;
    if (static_cast<int>(photon.ray.depth) >= minDepth && d > 0.001f && context.evalNesting == 0 &&
        (context.intersection->renderFlags & RenderStats::kReceivesGI) != 0 && photon.map) {
        // Works on a copy, so saturation and intensity settings change the stored record and not
        // the power the photon carries on.
        Vec3<float> p = photon.power;
        if (photon.tag == PhotonCaustics) {
            rgbToHsv(p.x, p.y, p.z);
            p.y = std::min(p.y * (settings ? settings->causticsSaturation.get() : 1.0f), 1.0f);
            p.z *= settings ? settings->causticsIntensity.get() : 1.0f;
            hsvToRgb(p.x, p.y, p.z);
        } else if (handler) {
            handler->adjustIntensitySaturation(*sample, photon.ray.diffuseDepth, p);
        }
        photon.store(p, position, n, photon.ray.direction, photon.emissionDirection);
        stored = 1;
    }

    // The events lie end to end on the unit interval. With d = 0.5, s = 0.2 and t = 0.1, a draw of
    // 0.6 reflects specularly, 0.75 refracts and 0.9 absorbs. Caustic photons have no diffuse
    // interval, so that share is absorbed.
    const float u = photon.random->nextFloatClamped();
    if (photon.tag == PhotonCaustics) {
        if (u < s)
            photon.reflectSpecular(position, n, over(S, s));
        else if (u < s + t)
            photon.refract(position, n, over(T, t), sample->refractiveIndex(context));
        else
            photon.absorb();
    } else {
        if (u < d)
            photon.reflectDiffuse(position, n, over(D, d));
        else if (u < d + s)
            photon.reflectSpecular(position, n, over(S, s));
        else if (u < d + s + t)
            photon.refract(position, n, over(T, t), sample->refractiveIndex(context));
        else
            photon.absorb();
    }
    return stored;
}

} // namespace kx
