/*
 * Decides what happens to a photon at a surface: whether its power goes into the photon map, and
 * whether it is reflected, refracted or absorbed. Each block publishes one outPhoton node, whose
 * init links the inputs and whose shadePhoton then acts on a single hit. The node stays unchanged
 * while shading; the outcome is written to the photon passed in, and the return value is 1 if it
 * was stored, else 0.
 */
#include "convert/ownnodes/PhotonShaders.h"

#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "convert/ownnodes/Dielectric.h"
#include "core/Color.h"
#include "core/MersenneTwister.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/HitShading.h"
#include "photon/PhotonMap.h"
#include "photon/TracedPhoton.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "shading/ShaderBlock.h"
#include "shading/StructuralNodes.h"

#include <algorithm>
#include <cmath>

namespace kx {

using V3 = Vec3<float>;

namespace {

float average(const Color& c) { return (c.r + c.g + c.b) * 0.33333334f; }

V3 asPower(const Color& c) { return V3(c.r, c.g, c.b); }

// The GI settings of the run: the handler's, else those the map was
// initialised with; null when neither is there (no limits: nothing bounces).
const GISettingsBase* photonSettings(const ShaderContext& context, const TracedPhoton& photon) {
    if (const GlobalIlluminationHandler* handler = contextGIHandler(context)) return handler;
    return photon.map ? photon.map->getSettings() : nullptr;
}

// Callers stop at a depth equal to the limit, so a limit of 2 lets photons of depth 0 and 1
// bounce. A result of 0 ends the path at the first surface.
int maxDepthOf(const GISettingsBase* settings, int32_t kind) {
    if (!settings) return 0;
    switch (kind) {
    case PhotonCaustics: return settings->causticsPhotonMapMaxDepth.get();
    case PhotonGlobal: return settings->globalPhotonMapMaxDepth.get();
    case PhotonDynamic: return settings->dynamicPhotonMapMaxDepth.get();
    default: return 0;
    }
}

bool castsPhotons(const Intersection& hit) { return (hit.renderFlags & RenderStats::kCastsGI) != 0; }
bool receivesPhotons(const Intersection& hit) { return (hit.renderFlags & RenderStats::kReceivesGI) != 0; }

// The hit point lifted off the surface along the geometric normal.
V3 liftedOrigin(const V3& point, const ShaderContext& context) {
    // Callers must have checked context.intersection, which is read below without a test. The lift
    // keeps the next ray from meeting the same surface again through rounding; without settings
    // the point is returned unmoved.
    const RenderSettingsBase* settings = context.renderContext ? context.renderContext->settings : nullptr;
    const float bias = settings ? settings->bias.get() : 0.0f;
    return point + context.intersection->geometricNormal * bias;
}

} // namespace

class DielectricPhotonShader::OutPhotonNode : public PhotonShaderNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        // The roulette shaders set this bit only when their specular or transparency input may be
        // non-black; here it needs no test. The links below stop at the first failure.
        flags = 1;
        return (point = linkVec3Input("pointWorld", block)) && (normal = linkVec3Input("normalWorld", block)) &&
               (interiorAttenuation = linkColorInput("interiorAttenuationConstant", block)) &&
               (interiorIndex = linkFloatInput("interiorRefractiveIndex", block)) &&
               (exteriorAttenuation = linkColorInput("exteriorAttenuationConstant", block)) &&
               (exteriorIndex = linkFloatInput("exteriorRefractiveIndex", block)) &&
               (ignoreNormals = linkFloatInput("ignoreNormals", block));
    }

    [[nodiscard]] int shadePhoton(ShaderContext& context, TracedPhoton& photon) const override {
        const Intersection* hit = context.intersection;
        if (!hit) return 0;
        // At the depth limit the photon is left as it came, and the tracer
        // stops it there.
        if (static_cast<int>(photon.ray.depth) >= maxDepthOf(photonSettings(context, photon), photon.tag) ||
            !castsPhotons(*hit))
            return 0;
        const V3 O = liftedOrigin(point->evalVec3(context), context);
        const V3 N = normal->evalVec3(context);
        const float ne = exteriorIndex->calcFloat(context);
        const float ni = interiorIndex->calcFloat(context);
        const V3& d = photon.ray.direction;
        // A flipped hit has its normal turned towards the ray, so N is negated to get the
        // surface's own outside. For d = (0, 0, -1) and outward = (0, 0, 1) the dot product is -1:
        // the photon enters, and eta1 is the exterior index.
        const V3 outward = hit->isFlipped() ? -N : N;
        // With ignoreNormals set, the photon's own inside state decides, whichever way the surface
        // is oriented.
        const bool leaving = ignoreNormals->calcFloat(context) != 0.0f ? photon.isInside() : outward.dot(d) > 0.0f;
        const float eta1 = leaving ? ni : ne;
        const float eta2 = leaving ? ne : ni;
        const float F = dielectricReflectance(d, N, eta1, eta2);
        // A channel of 0 absorbs everything, also over no distance (where
        // 0^0 would otherwise be NaN).
        const Color A = leaving ? interiorAttenuation->evalColor(context) : exteriorAttenuation->evalColor(context);
        // The attenuation is that of the segment ending at this hit, so it uses the medium just
        // crossed, not the one about to be entered.
        const V3 a = asPower(beerTransmission(A, hit->distance));

        // One draw picks the branch. With F = 0.04, r = 0.02 reflects with the factor a * 0.04 and
        // r = 0.5 refracts with a * 0.96.
        const float r = photon.random->nextFloatClamped();
        if (r < F)
            photon.reflectSpecular(O, N, a * F);
        else if (r >= (1.0f - F) + F)
            photon.absorb();
        else
            photon.refract(O, N, a * (1.0f - F), eta2);
        return 0;
    }

private:
    ShaderNode* point = nullptr;
    ShaderNode* normal = nullptr;
    ShaderNode* interiorAttenuation = nullptr;
    ShaderNode* interiorIndex = nullptr;
    ShaderNode* exteriorAttenuation = nullptr;
    ShaderNode* exteriorIndex = nullptr;
    ShaderNode* ignoreNormals = nullptr;
};

namespace {

// Whether a colour input can be anything but black: a connection may, a
// constant only above a luminance of 0.001.
bool mayTransport(const ShaderNode& input) {
    if (!input.isConstant()) return true;
    // There is no hit at init time; a zeroed context will do because the input is known to be
    // constant here.
    ShaderContext zero = ShaderContext::makeZeroContext();
    return input.evalColor(zero).luminance() > 0.001f;
}

// The storage and roulette both diffuse photon shaders share; Physic keeps
// the power on average (factor colour / average), Basic scales it by the
// colour itself.
template <bool KeepPower>
class RoulettePhotonNode : public PhotonShaderNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        if (!((point = linkVec3Input("pointWorld", block)) && (normal = linkVec3Input("normalWorld", block)) &&
              (diffuse = linkColorInput("diffuse", block)) && (specular = linkColorInput("specular", block)) &&
              (transparency = linkColorInput("transparency", block)) && (ior = linkFloatInput("ior", block))))
            return false;
        flags = (mayTransport(*specular) || mayTransport(*transparency)) ? 1 : 0;
        return true;
    }

    [[nodiscard]] int shadePhoton(ShaderContext& context, TracedPhoton& photon) const override {
        const Intersection* hit = context.intersection;
        if (!hit) return 0;
        const GISettingsBase* settings = photonSettings(context, photon);
        const V3 O = liftedOrigin(point->evalVec3(context), context);
        const V3 N = normal->evalVec3(context);
        const Color Kd = diffuse->evalColor(context);
        const float d = average(Kd);
        const int32_t kind = photon.tag;

        int stored = 0;
        // What is stored is a copy of the power, so the adjustments below reach the map but not
        // the photon that travels on.
        if (photon.map && d > 0.001f && context.evalNesting == 0 && receivesPhotons(*hit)) {
            V3 p = photon.power;
            bool store = false;
            if (kind == PhotonCaustics) {
                // Caustics need a specular bounce before they count.
                store = photon.ray.depth >= 1;
                if (store) {
                    // Saturation is capped at 1, the top of its HSV range, while brightness may
                    // grow freely: a saturation of 0.6 with a setting of 2 gives 1.2 and is stored
                    // as 1.
                    rgbToHsv(p.x, p.y, p.z);
                    p.y = std::min(p.y * (settings ? settings->causticsSaturation.get() : 1.0f), 1.0f);
                    p.z *= settings ? settings->causticsIntensity.get() : 1.0f;
                    hsvToRgb(p.x, p.y, p.z);
                }
            } else if (kind == PhotonGlobal || kind == PhotonDynamic) {
                const int minDepth = !settings ? 0
                                     : kind == PhotonGlobal ? settings->globalPhotonMapMinDepth.get()
                                                            : settings->dynamicPhotonMapMinDepth.get();
                // A minimum of 1 keeps photons without a diffuse bounce out of the map, though
                // they can still bounce below and be stored at a later hit.
                store = static_cast<int>(photon.ray.diffuseDepth) >= minDepth;
                const GlobalIlluminationHandler* handler = contextGIHandler(context);
                const ShadingSampleInterface* sample = hitShadingSample(context);
                if (store && handler && sample) handler->adjustIntensitySaturation(*sample, photon.ray.diffuseDepth, p);
            }
            if (store) {
                photon.store(p, O, N, photon.ray.direction, photon.emissionDirection);
                stored = 1;
            }
        }

        // A refused bounce does not undo the storage above. Without settings the limit is 0, so
        // the photon may be stored but goes no further.
        if (static_cast<int>(photon.ray.depth) >= maxDepthOf(settings, kind) || !castsPhotons(*hit)) return stored;
        if (kind != PhotonCaustics && kind != PhotonGlobal && kind != PhotonDynamic) return stored;
        const Color Ks = specular->evalColor(context);
        const Color T = transparency->evalColor(context);
        // Caustic photons never bounce diffusely.
        const float kd = kind == PhotonCaustics ? 0.0f : d;
        const float ks = average(Ks);
        const float kt = average(T);
        // Each branch is taken only when its average is above the draw, so
        // no factor divides by 0.
        const float r = photon.random->nextFloatClamped();
        // The averages lie end to end. With kd = 0.5, ks = 0.2 and kt = 0.1, a draw below 0.5
        // bounces diffusely, below 0.7 reflects, below 0.8 refracts, and from there on is
        // absorbed. If the sum exceeds 1, the earlier branches keep their share at the cost of the
        // later ones.
        if (r < kd)
            photon.reflectDiffuse(O, N, factor(Kd, kd));
        else if (r < kd + ks)
            photon.reflectSpecular(O, N, factor(Ks, ks));
        else if (r >= kd + ks + kt)
            photon.absorb();
        else
            photon.refract(O, N, factor(T, kt), ior->calcFloat(context));
        return stored;
    }

private:
    // For the colour (0.8, 0.4, 0) with mean 0.4, the power-keeping form gives (2, 1, 0), whose
    // average is 1; the other form returns the colour unchanged.
    static V3 factor(const Color& c, float mean) { return KeepPower ? asPower(c) * (1.0f / mean) : asPower(c); }

    ShaderNode* point = nullptr;
    ShaderNode* normal = nullptr;
    ShaderNode* diffuse = nullptr;
    ShaderNode* specular = nullptr;
    ShaderNode* transparency = nullptr;
    ShaderNode* ior = nullptr;
};

} // namespace

class PhysicPhotonShader::OutPhotonNode : public RoulettePhotonNode<true> {};
class BasicPhotonShader::OutPhotonNode : public RoulettePhotonNode<false> {};

// init fills the node's input pointers from one block, so each block that publishes such a node
// needs its own.
std::unique_ptr<PhotonShaderNode> DielectricPhotonShader::makeOutPhotonNode() {
    return std::make_unique<OutPhotonNode>();
}

DielectricPhotonShader::DielectricPhotonShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outPhoton", makeOutPhotonNode());
}

PhysicPhotonShader::PhysicPhotonShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outPhoton", std::make_unique<OutPhotonNode>());
}

BasicPhotonShader::BasicPhotonShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outPhoton", std::make_unique<OutPhotonNode>());
}

} // namespace kx
