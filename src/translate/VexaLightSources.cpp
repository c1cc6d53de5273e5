/*
 * Turns host light nodes into the renderer's light sources and answers shading queries about their
 * colour, shadow, direction and distance. Each concrete constructor works out its world-space
 * placement, reads the pass flags, chooses a shadow sampler and then binds matrices, sampler and
 * flags to the converted shader block. That order matters because the block receives plain
 * pointers to what the light owns. A photon emitter comes last, and only for lights other than the
 * ambient one whose block could be set up. At render time the colour comes from the block's nodes,
 * while shadow transmission comes from the sampler.
 */
#include "translate/VexaLightSources.h"

#include "convert/VexaMaterialConverter.h"
#include "core/FileSystemUtilities.h"
#include "core/Log.h"
#include "lights/DMShadowSamplers.h"
#include "lights/LightProfile.h"
#include "lights/RTShadowSamplers.h"
#include "photon/LightPhotonEmitters.h"
#include "raytrace/ShaderContext.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderNode.h"
#include "translate/VexaLightShaders.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VLights.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace kx {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr float kHalfPi = 1.5707964f;
constexpr const char* kSetupFailure = "Failed to initialize light source";

// Negative host values become 0 before the cast, because -1 converted straight to unsigned would
// ask for 4294967295 samples or rays.
uint32_t nonNegative(int value) { return static_cast<uint32_t>(std::max(value, 0)); }

// "kxrRadiusOfInfluence" squared, or FLT_MAX without a positive radius.
float radiusSquaredOf(const VFnLight& light, float& radius) {
    // The squared form lets range tests skip the square root: a radius of 5 gives 25, to be
    // compared with a squared distance. A radius of 0 or less means no limit, and FLT_MAX then
    // lets every finite squared distance pass the same comparison without a special case.
    radius = getFloatPlugValue(light, "kxrRadiusOfInfluence", 0.0f);
    return radius > 0.0f ? radius * radius : FLT_MAX;
}

// A scene's depth-map name inside the project's depth-map folder; a name
// that would leave the folder is refused (reported) and writes no file.
std::string depthMapFile(const std::string& projectDir, const std::string& name) {
    // An empty name means that no file is wanted, so it passes through without being resolved or
    // reported.
    if (name.empty()) return name;
    std::string path;
    // The folder is appended to projectDir as plain text, so projectDir has to end with a
    // separator.
    if (!TiledDepthMap::depthMapFilePath(projectDir + "nimbal/depthMaps/", name, path)) return std::string();
    return path;
}

// Fills the depth-map parameters from one of two attribute sets: the renderer's own "kxrDmap..."
// attributes when rendererSet is true, otherwise the host's standard ones. Both branches leave a
// raw bias and a file name, which the common tail scales and resolves.
void readDepthMap(const VFnLight& light, const std::string& projectDir, bool rendererSet,
                  TiledDepthMap::Parameters& p) {
    std::string name;
    float bias = 0.001f;
    if (rendererSet) {
        p.resolution = getIntPlugValue(light, "kxrDmapResolution", 512);
        p.samples = getIntPlugValue(light, "kxrDmapSamples", 1);
        p.filterSize = getFloatPlugValue(light, "kxrDmapFilterSize", 0.0f);
        bias = getFloatPlugValue(light, "kxrDmapBias", 0.001f);
        p.useMidDistance = getBoolPlugValue(light, "kxrDmapUseMidDist", true);
        p.fileMode = getIntPlugValue(light, "kxrDmapUseFile", 0);
        name = getStringPlugValue(light, "kxrDmapFile", "").str();
    } else {
        p.resolution = getIntPlugValue(light, "dmapResolution", 512);
        p.filterSize = getFloatPlugValue(light, "dmapFilterSize", 1.0f);
        // The host set has no sample count, so one is derived from the filter area: a filter size
        // of 2.5 gives 6.25, truncated to 6 samples. A size of 0.5 gives 0.25, truncated to 0 and
        // raised to 1, so at least one sample is taken.
        p.samples = std::max(1, static_cast<int>(std::trunc(p.filterSize * p.filterSize)));
        bias = getFloatPlugValue(light, "dmapBias", 0.001f);
        p.useMidDistance = getBoolPlugValue(light, "useMidDistDmap", true);
        const bool write = getBoolPlugValue(light, "writeDmap", false);
        const bool reuse = getBoolPlugValue(light, "reuseDmap", false);
        // Writing wins when both flags are set. With neither, the mode is 0 and the name stays
        // empty, so no path is resolved below.
        p.fileMode = write ? 1 : (reuse ? 2 : 0);
        if (write || reuse) {
            name = getStringPlugValue(light, "dmapName", "depthmap").str();
            if (getBoolPlugValue(light, "dmapLightName", true)) {
                // The light's path is appended so that lights sharing the same "dmapName" do not
                // end up on one file.
                name += "_" + light.dagPath().partialPathName().str();
            }
        }
    }
    // Both attribute sets go through the same factor, so the default bias of 0.001 reaches the
    // sampler's parameters as 0.01.
    p.bias = bias * 10.0f;
    p.fileName = depthMapFile(projectDir, name);
    // A depth map to be written goes into the project's folder for it, as
    // the GI caches do.
    if (!p.fileName.empty() && (p.fileMode == 1 || p.fileMode == 3)) (void)makeProjectFolder(projectDir, "nimbal/depthMaps/");
}

// The sampler `choice` asks for: `rayTraced()` or `depthMap()` makes it, a
// light without shadows gets the null sampler.
template <typename RayTraced, typename DepthMap>
std::unique_ptr<ShadowSampler> makeSampler(LightSource* light, const LightShadowChoice& choice, RayTraced rayTraced,
                                           DepthMap depthMap) {
    // The makers are passed as callables so that only the chosen one runs; a light with ray-traced
    // shadows never constructs a depth map. They run before this function returns, which is why
    // the constructors can let their lambdas capture locals by reference.
    switch (choice.kind) {
    case LightShadowChoice::kRayTraced:
        return rayTraced();
    case LightShadowChoice::kDepthMap:
        return depthMap();
    default:
        return std::make_unique<NullShadowSampler>(light);
    }
}

std::unique_ptr<ShadowSampler> rayTracedPoint(LightSource* light, const Vec3<float>& position, float radius,
                                              const LightShadowChoice& c) {
    return std::make_unique<RTPointShadowSampler>(light, position, radius, c.samples, c.minRays, c.depthLimit);
}
// An angle of 0.1 radians, for example, reaches the sampler as about 5.73 degrees.
std::unique_ptr<ShadowSampler> rayTracedDirectional(LightSource* light, const Vec3<float>& direction,
                                                    float angleRadians, const LightShadowChoice& c) {
    // The host hands the angle in radians; the sampler takes degrees.
    const auto degrees = static_cast<float>(angleRadians * kDegreesPerRadian);
    return std::make_unique<RTDirectionalShadowSampler>(light, direction, degrees, c.samples, c.minRays, c.depthLimit,
                                                        FLT_MAX);
}
// The sampler takes ownership of the shadow map object built here, so releasing the light's
// sampler is enough to release both. The spot and directional variants below nest their objects
// the same way.
std::unique_ptr<ShadowSampler> depthMapPoint(LightSource* light, const Vec3<float>& position,
                                             const LightShadowChoice& c) {
    return std::make_unique<DMPointShadowSampler>(light,
                                                  std::make_unique<OmnidirectionalDMShadows>(light, position, c.depthMap));
}
std::unique_ptr<ShadowSampler> depthMapSpot(LightSource* light, const Vec3<float>& position, const Vec3<float>& axis,
                                            float halfAngle, const LightShadowChoice& c) {
    return std::make_unique<DMSpotShadowSampler>(
        light, std::make_unique<HemisphericalDMShadows>(light, position, axis, halfAngle, c.depthMap));
}
// A directional light has no position to build its map from, so the scene bounds are passed along
// with the direction. This is why the directional and volume constructors take them as an extra
// argument.
std::unique_ptr<ShadowSampler> depthMapDirectional(LightSource* light, const Vec3<float>& direction,
                                                   const BBox& sceneBounds, const LightShadowChoice& c) {
    return std::make_unique<DMDirectionalShadowSampler>(
        light, std::make_unique<DirectionalDMShadows>(light, direction, c.depthMap, sceneBounds));
}

Vec3<float> towards(const Vec3<float>& from, const Vec3<float>& to) { return vec3Normalized(to - from); }

} // namespace

// Decides the shadow technique by priority: ray tracing first, then the renderer's own depth-map
// switch, then the host's. A light with both ray tracing and depth maps enabled is therefore ray
// traced, and its depth-map attributes are not read. With depthMapAllowed false the result is
// either ray traced or the default choice.
LightShadowChoice readShadowChoice(const VFnLight& light, const std::string& projectDir, bool depthMapAllowed) {
    LightShadowChoice choice;
    if (light.useRayTraceShadows()) {
        choice.kind = LightShadowChoice::kRayTraced;
        choice.samples = nonNegative(light.numShadowSamples());
        choice.depthLimit = nonNegative(getIntPlugValue(light, "rayDepthLimit", 1));
        choice.minRays = nonNegative(getIntPlugValue(light, "kxrRtraceMinShadowRays", 0));
        return choice;
    }
    if (!depthMapAllowed) return choice;
    if (getBoolPlugValue(light, "kxrDepthMapShadows", false)) {
        readDepthMap(light, projectDir, true, choice.depthMap);
    } else if (getBoolPlugValue(light, "useDepthMapShadows", false)) {
        readDepthMap(light, projectDir, false, choice.depthMap);
    } else {
        return choice;
    }
    // The kind is set only after one of the two switches was found on, so the early returns above
    // hand back the choice with its default kind.
    choice.kind = LightShadowChoice::kDepthMap;
    return choice;
}

// ---------------------------------------------------------------- shared base

VexaLightSource::VexaLightSource(uint32_t id, const VFnLight& light, const Mtx4<float>& toWorld,
                                 const Mtx4<float>& toLight, VexaMaterialConverter& converter)
    : LightSource(light.fullPathName().str(), id), lightToWorld(toWorld), worldToLight(toLight) {
    // The block is looked up by the light's full path name. When conversion fails the constructor
    // still completes; the later cast in setupBlock then yields null, and the derived constructor
    // stops before making a photon emitter.
    block = converter.getLinkedBlock(name, true);
    if (!block) {
        printMessage(ERROR, kChannelShading, "Error converting vexa shader: %s", name.c_str());
        return;
    }
    intensityNode = block->getOutputNode("lightIntensity");
    // Stays null when the output is absent or of another class; getShadowColor then uses the
    // shadow colour unscaled.
    intensityLight = dynamic_cast<const LightIntensityNode*>(intensityNode);
    shadowColorNode = block->getOutputNode("shadowColor");
}

// The light owns its photon emitter through a raw pointer, so it is deleted by hand, before the
// sampler goes. A derived class that deletes it earlier must also null the pointer, or it would be
// deleted twice.
VexaLightSource::~VexaLightSource() {
    delete photonEmitter;
    photonEmitter = nullptr;
    sampler.reset();
}

// An ambient light contributes only through the ambient pass, whatever its "emitDiffuse" and
// "emitSpecular" attributes say, so they are not read for it. The indirect flag is read for both
// cases.
void VexaLightSource::readPassBits(const VFnLight& light, bool ambient) {
    if (ambient) {
        setEmitDiffuse(false);
        setEmitSpecular(false);
        setEmitAmbient(true);
    } else {
        setEmitDiffuse(getBoolPlugValue(light, "emitDiffuse", true));
        setEmitSpecular(getBoolPlugValue(light, "emitSpecular", true));
    }
    setEmitIndirect(getBoolPlugValue(light, "kxrIndirectLight", false));
}

// Has to run before setupBlock, which passes the raw sampler pointer to the block's nodes;
// replacing the sampler afterwards would leave them pointing at a destroyed object. A light
// without shadows still stores the sampler it is given but is not marked as casting.
void VexaLightSource::setSampler(const LightShadowChoice& choice, std::unique_ptr<ShadowSampler> made) {
    if (choice.kind != LightShadowChoice::kNone) setCastShadows(true);
    sampler = std::move(made);
}

// Binds the converted block to this light. The cast checks that the block found by name really is
// the class for this kind of light; a missing block fails it as well. The matrices and pass bits
// go in by address, so the light must stay at a fixed location while the nodes use them.
template <typename Block>
bool VexaLightSource::setupBlock(const char* failure) {
    auto* lightBlock = dynamic_cast<Block*>(block);
    if (!lightBlock || !lightBlock->setupLight(&lightToWorld, &worldToLight, sampler.get(), &passBits)) {
        printMessage(ERROR, kChannelShading, "%s", failure);
        block = nullptr;
        return false;
    }
    return true;
}

// Creates an emitter only when "kxrEmit" is on, which it is not by default. The power is the host
// colour times the photon energy, per channel: colour (1, 0.5, 0) at the default 8000 gives (8000,
// 4000, 0). The light takes ownership of the pointer that make returns.
template <typename Make>
void VexaLightSource::readPhotonEmitter(const VFnLight& light, Make make) {
    if (!getBoolPlugValue(light, "kxrEmit", false)) return;
    const float energy = getFloatPlugValue(light, "kxrPhotonEnergy", 8000.0f);
    const int32_t global = getIntPlugValue(light, "kxrGlobalPhotons", 10000);
    const int32_t caustics = getIntPlugValue(light, "kxrCausticsPhotons", 10000);
    const VColor c = light.color();
    photonEmitter = make(global, caustics, Vec3<float>(c.r * energy, c.g * energy, c.b * energy));
}

Color& VexaLightSource::getColor(Color& out, const Vec3<float>&, const Vec3<float>&, ShaderContext& ctx,
                                 bool withShadows) const {
    if (!intensityNode) return out = colorBlack;
    const uint32_t mask = ctx.passMask;
    // The shadow bit in the context tells the intensity node whether to apply shadows. The
    // caller's mask is saved and put back after the evaluation, so that the choice made for this
    // one query does not leak into later shading with the same context.
    ctx.passMask = withShadows ? (mask | kPassShadow) : (mask & ~kPassShadow);
    out = intensityNode->calcColor(ctx);
    ctx.passMask = mask;
    return out;
}

Color& VexaLightSource::getShadow(Color& out, const Vec3<float>&, ShaderContext& ctx, float importance) const {
    // The sampler is asked only if the light casts shadows and the context has them enabled. In
    // all other cases the answer is white, which means full transmission.
    if (sampler && (passBits & kPassShadow) && ctx.shadowsEnabled()) return sampler->getShadow(out, ctx, importance);
    return out = colorWhite;
}

Color& VexaLightSource::getShadowColor(Color& out, ShaderContext& ctx) const {
    if (!shadowColorNode) return out = colorBlack;
    out = shadowColorNode->calcColor(ctx);
    // A light whose shadow colour fades with its light (the spot) scales it
    // here, where the fully shadowed points receive it.
    if (intensityLight) {
        // The scale is 1 for lights that do not override it, so their shadow colour passes through
        // unchanged. Alpha is scaled together with the colour channels.
        const float m = intensityLight->shadowColorScale(ctx);
        out = Color(out.r * m, out.g * m, out.b * m, out.a * m);
    }
    return out;
}

// ---------------------------------------------------------------- point, spot, ambient

VexaPositionedLight::VexaPositionedLight(uint32_t id, const VFnLight& light, const Mtx4<float>& toWorld,
                                         const Mtx4<float>& toLight, VexaMaterialConverter& converter)
    : VexaLightSource(id, light, toWorld, toLight, converter),
      position(mtx4TransformPoint(toWorld, Vec3<float>(0, 0, 0))) {
    float radius = 0.0f;
    // Only the squared radius is kept; the plain one is a by-product of the helper and is dropped
    // here.
    radiusSquared = radiusSquaredOf(light, radius);
}

// Beyond the radius of influence nothing is transmitted, and the sampler is not consulted. With a
// radius of 5, a point 6 units away gives 36 > 25 and comes back black at once.
Color& VexaPositionedLight::getShadow(Color& out, const Vec3<float>& P, ShaderContext& ctx, float importance) const {
    if ((P - position).lengthSquared() > radiusSquared) return out = colorBlack;
    return VexaLightSource::getShadow(out, P, ctx, importance);
}

bool VexaPositionedLight::affects(const Vec3<float>& P) const { return (P - position).lengthSquared() < radiusSquared; }

Vec3<float>& VexaPositionedLight::getDirection(Vec3<float>& out, const Vec3<float>& P, const Vec3<float>&) const {
    return out = towards(P, position);
}

VexaPointLight::VexaPointLight(uint32_t id, const VFnPointLight& light, const Mtx4<float>& toWorld,
                               const Mtx4<float>& toLight, VexaMaterialConverter& converter)
    : VexaPositionedLight(id, light, toWorld, toLight, converter) {
    // Bounds are set only for a limited light, as a cube around the position: radius 5 at (1, 0,
    // 0) spans (-4, -5, -5) to (6, 5, 5). An unlimited light keeps its default bounds, since the
    // root of FLT_MAX would make a meaningless box.
    if (radiusSquared < FLT_MAX) {
        const float r = std::sqrt(radiusSquared);
        bounds = BBox(position - Vec3<float>(r, r, r), position + Vec3<float>(r, r, r));
    }
    readPassBits(light, false);
    const LightShadowChoice choice = readShadowChoice(light, converter.getProjectDir(), true);
    setSampler(choice, makeSampler(
                           this, choice, [&] { return rayTracedPoint(this, position, light.shadowRadius(), choice); },
                           [&] { return depthMapPoint(this, position, choice); }));
    if (!setupBlock<VexaPointLightShader>(kSetupFailure)) return;

    const std::string file = getStringPlugValue(light, "kxrLightProfileFileName", "").str();
    if (!file.empty()) {
        profile = std::make_unique<LightProfile>(file.c_str(), getBoolPlugValue(light, "kxrIESCounterClockwise", false));
        // A profile that cannot be parsed is dropped, and the light goes on as a plain point
        // light. This has to be settled before the photon emitter is made, because the choice of
        // emitter below depends on it.
        if (!profile->parse()) profile.reset();
    }
    readPhotonEmitter(light, [&](int32_t global, int32_t caustics, const Vec3<float>& power) -> PhotonEmitter* {
        if (profile) return new LightProfilePhotonEmitter(position, lightToWorld, profile.get(), global, caustics, power);
        return new OmniPhotonEmitter(position, global, caustics, power);
    });
}

VexaPointLight::~VexaPointLight() {
    // The profile emitter borrows the profile: both go before the sampler,
    // the profile first.
    profile.reset();
    delete photonEmitter;
    // Cleared because the base destructor runs next and deletes the same member; deleting null
    // does nothing.
    photonEmitter = nullptr;
}

Color& VexaPointLight::getColor(Color& out, const Vec3<float>& P, const Vec3<float>& N, ShaderContext& ctx,
                                bool withShadows) const {
    VexaLightSource::getColor(out, P, N, ctx, withShadows);
    if (profile) {
        // The profile is defined around the light, so the direction from the light to the point is
        // rotated into light space first. The vector is passed on at its full length, not
        // normalized. The candela value multiplies the colour after the block's node was
        // evaluated, so networks that read that node do not see this factor.
        const float candela = profile->getCandelaForDirection(mtx4TransformVector(worldToLight, P - position));
        out = Color(out.r * candela, out.g * candela, out.b * candela, out.a * candela);
    }
    return out;
}

float VexaPointLight::getCosine(const Vec3<float>& P, const Vec3<float>& N) const {
    // Not clamped: the value is negative where the surface faces away from the light.
    return towards(P, position).dot(N);
}
Vec3<float>& VexaPointLight::getMainDirection(Vec3<float>& out, const Vec3<float>& P) const {
    return out = towards(P, position);
}
float VexaPointLight::getDistance(const Vec3<float>& P) const { return (position - P).length(); }

VexaSpotLight::VexaSpotLight(uint32_t id, const VFnSpotLight& light, const Mtx4<float>& toWorld,
                             const Mtx4<float>& toLight, VexaMaterialConverter& converter)
    : VexaPositionedLight(id, light, toWorld, toLight, converter),
      direction(vec3Normalized(mtx4TransformVector(toWorld, Vec3<float>(0, 0, -1)))),
      halfConeAngle(static_cast<float>(light.coneAngle() * 0.5)),
      penumbraAngle(static_cast<float>(light.penumbraAngle())) {
    readPassBits(light, false);
    const LightShadowChoice choice = readShadowChoice(light, converter.getProjectDir(), true);
    setSampler(choice, makeSampler(
                           this, choice, [&] { return rayTracedPoint(this, position, light.shadowRadius(), choice); },
                           [&] {
                               // The host's cone angle covers the full opening and is halved,
                               // while the penumbra is added whole and only when it widens the
                               // cone. A cone of 0.8 radians with a penumbra of 0.1 gives a map
                               // half angle of 0.5; with a penumbra of -0.1 it stays at 0.4.
                               return depthMapSpot(this, position, direction,
                                                   halfConeAngle + std::max(penumbraAngle, 0.0f), choice);
                           }));
    if (!setupBlock<VexaSpotLightShader>(kSetupFailure)) return;
    readPhotonEmitter(light, [&](int32_t global, int32_t caustics, const Vec3<float>& power) -> PhotonEmitter* {
        // Photons use the half cone angle alone, without the penumbra that the depth map adds.
        return new ConePhotonEmitter(position, direction, halfConeAngle, global, caustics, power);
    });
}

float VexaSpotLight::getCosine(const Vec3<float>& P, const Vec3<float>& N) const { return towards(P, position).dot(N); }
Vec3<float>& VexaSpotLight::getMainDirection(Vec3<float>& out, const Vec3<float>& P) const {
    return out = towards(P, position);
}
float VexaSpotLight::getDistance(const Vec3<float>& P) const { return (position - P).length(); }

VexaAmbientLight::VexaAmbientLight(uint32_t id, const VFnAmbientLight& light, const Mtx4<float>& toWorld,
                                   const Mtx4<float>& toLight, VexaMaterialConverter& converter)
    : VexaPositionedLight(id, light, toWorld, toLight, converter) {
    readPassBits(light, true);
    // Depth maps are disallowed here, so the choice can never ask for one. The second maker below
    // exists only because makeSampler needs both, and its null result is not reached.
    const LightShadowChoice choice = readShadowChoice(light, converter.getProjectDir(), false);
    setSampler(choice, makeSampler(
                           this, choice, [&] { return rayTracedPoint(this, position, light.shadowRadius(), choice); },
                           [&] { return std::unique_ptr<ShadowSampler>(); }));
    (void)setupBlock<VexaAmbientLightShader>(kSetupFailure);
}

// ---------------------------------------------------------------- directional

VexaDirectionalLight::VexaDirectionalLight(uint32_t id, const VFnDirectionalLight& light, const Mtx4<float>& toWorld,
                                           const Mtx4<float>& toLight, VexaMaterialConverter& converter,
                                           const BBox& sceneBounds)
    : VexaLightSource(id, light, toWorld, toLight, converter),
      direction(vec3Normalized(mtx4TransformVector(toWorld, Vec3<float>(0, 0, -1)))) {
    readPassBits(light, false);
    const LightShadowChoice choice = readShadowChoice(light, converter.getProjectDir(), true);
    setSampler(choice, makeSampler(
                           this, choice,
                           [&] { return rayTracedDirectional(this, direction, light.shadowAngle(), choice); },
                           [&] { return depthMapDirectional(this, direction, sceneBounds, choice); }));
    if (!setupBlock<VexaDirectionalLightShader>(kSetupFailure)) return;
    readPhotonEmitter(light, [&](int32_t global, int32_t caustics, const Vec3<float>& power) -> PhotonEmitter* {
        return new DirectionalPhotonEmitter(direction, global, caustics, power);
    });
}

// The stored direction is the way the light travels, so it is negated to point back at the light.
// Light falling along (0, -1, 0) on a surface with normal (0, 1, 0) gives 1.
float VexaDirectionalLight::getCosine(const Vec3<float>&, const Vec3<float>& N) const { return -direction.dot(N); }
Vec3<float>& VexaDirectionalLight::getDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&) const {
    return out = -direction;
}
Vec3<float>& VexaDirectionalLight::getMainDirection(Vec3<float>& out, const Vec3<float>&) const {
    return out = -direction;
}

// ---------------------------------------------------------------- area

VexaAreaLight::VexaAreaLight(uint32_t id, const VFnAreaLight& light, const Mtx4<float>& toWorld,
                             const Mtx4<float>& toLight, VexaMaterialConverter& converter)
    : VexaLightSource(id, light, toWorld, toLight, converter),
      centre(mtx4TransformPoint(toWorld, Vec3<float>(0, 0, 0))),
      corners{mtx4TransformPoint(toWorld, Vec3<float>(-1, -1, 0)), mtx4TransformPoint(toWorld, Vec3<float>(1, -1, 0)),
              mtx4TransformPoint(toWorld, Vec3<float>(1, 1, 0)), mtx4TransformPoint(toWorld, Vec3<float>(-1, 1, 0))},
      normal(vec3Normalized(mtx4TransformVector(toWorld, Vec3<float>(0, 0, -1)))) {
    readPassBits(light, false);
    isAreaLight = true;
    const LightShadowChoice choice = readShadowChoice(light, converter.getProjectDir(), true);
    setSampler(choice,
               makeSampler(
                   this, choice,
                   [&] {
                       return std::make_unique<RTAreaShadowSampler>(this, lightToWorld, choice.samples, choice.minRays,
                                                                    choice.depthLimit);
                   },
                   [&] { return depthMapSpot(this, centre, normal, kHalfPi, choice); }));
    if (!setupBlock<VexaAreaLightShader>(kSetupFailure)) return;
    readPhotonEmitter(light, [&](int32_t global, int32_t caustics, const Vec3<float>& power) -> PhotonEmitter* {
        return new AreaPhotonEmitter(lightToWorld, global, caustics, power);
    });
}

// Sums over the four edges the angle each edge subtends at the point, times the cosine between N
// and the normal of the plane through the point and that edge, as in Lambert's polygon formula.
// With an identity matrix, P (0, 0, -1) and N (0, 0, 1), each edge gives 1.231 * 0.707 = 0.870, so
// the sum is 3.48 and the result about 17.4. The result is thus not limited to 1.
float VexaAreaLight::getCosine(const Vec3<float>& P, const Vec3<float>& N) const {
    // Points behind the light get nothing. Without this test the edge sum would still produce a
    // value there, since it does not know which side is lit.
    if ((P - centre).dot(normal) < 0.0f) return 0.0f;
    Vec3<float> v[4];
    for (int i = 0; i < 4; ++i) v[i] = vec3Normalized(corners[i] - P);
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i) {
        const Vec3<float>& a = v[i];
        const Vec3<float>& b = v[(i + 1) & 3];
        const Vec3<float> g = vec3Normalized(vec3Cross(a, b));
        // Rounding can push the dot product of two unit vectors slightly past 1, for which acos
        // would return NaN; the clamp prevents that.
        sum += std::acos(std::clamp(a.dot(b), -1.0f, 1.0f)) * N.dot(g);
    }
    return std::max(5.0f * sum, -0.99999f);
}

// Finds the point of the rectangle that best matches the hinted direction, such as a reflection:
// the hint is intersected with the light's plane, the hit is clamped to the edges, and the
// direction to the clamped point is returned.
Vec3<float>& VexaAreaLight::getDirection(Vec3<float>& out, const Vec3<float>& P, const Vec3<float>& hint) const {
    Vec3<float> D = hint;
    // A hint nearly parallel to the plane is tilted slightly, so that the division below does not
    // run into a zero denominator.
    if (std::fabs(normal.dot(D)) < 1e-4f) D = vec3Normalized(D - normal * 0.001f);
    const float plane = normal.dot(centre) - normal.dot(P);
    float t = plane / normal.dot(D);
    if (!(t >= 0.0f)) {
        // The hint points away from the plane, so its component along the normal is replaced by a
        // tiny one of opposite sign. With normal (0, 0, -1), centre at the origin and P (0, 0,
        // -2), the hint (0.6, 0, -0.8) gives t = -2.5; it becomes (0.6, 0, 0.0008) before
        // normalizing and hits the plane near x = 900. Clamping then picks the edge of the light
        // on that side.
        D = vec3Normalized(D - normal * (1.001f * normal.dot(D)));
        t = plane / normal.dot(D);
    }
    // A light without a plane (a degenerate matrix) has no nearest point.
    if (!std::isfinite(t)) return out = towards(P, centre);
    const Vec3<float> H = P + D * t;
    const Vec3<float> e1 = corners[1] - corners[0];
    const Vec3<float> e3 = corners[3] - corners[0];
    // An edge without length has no extent to clamp along.
    const float l1 = e1.dot(e1);
    const float l3 = e3.dot(e3);
    // The hit is expressed as a fraction along each edge from corner 0, and limiting it to 0..1
    // keeps the target on the light. For a unit-matrix light, a hit at x = 900 gives 1802 / 4 =
    // 450.5, clamped to 1.
    const float a = l1 > 0.0f ? std::clamp((H - corners[0]).dot(e1) / l1, 0.0f, 1.0f) : 0.0f;
    const float b = l3 > 0.0f ? std::clamp((H - corners[0]).dot(e3) / l3, 0.0f, 1.0f) : 0.0f;
    return out = vec3Normalized(corners[0] + e1 * a + e3 * b - P);
}

Vec3<float>& VexaAreaLight::getMainDirection(Vec3<float>& out, const Vec3<float>& P) const {
    return out = towards(P, centre);
}
float VexaAreaLight::getDistance(const Vec3<float>& P) const { return (centre - P).length(); }
// The test is strict, so a point lying exactly in the light's plane is not affected.
bool VexaAreaLight::affects(const Vec3<float>& P) const { return (P - centre).dot(normal) > 0.0f; }

// ---------------------------------------------------------------- volume

namespace {

// The host's outward (0), inward (1) and down-axis (2) as modes 1, 0 and 2.
int volumeMode(const VFnVolumeLight& light) {
    // The resulting mode selects the sampler type in the constructor and the sign in getCosine, so
    // the three places have to agree on the numbering.
    switch (light.volumeLightDirection()) {
    case VFnVolumeLight::kOutward:
        return 1;
    case VFnVolumeLight::kInward:
        return 0;
    default:
        return 2;
    }
}

} // namespace

VexaVolumeLight::VexaVolumeLight(uint32_t id, const VFnVolumeLight& light, const Mtx4<float>& toWorld,
                                 const Mtx4<float>& toLight, VexaMaterialConverter& converter, const BBox& sceneBounds)
    : VexaLightSource(id, light, toWorld, toLight, converter),
      centre(mtx4TransformPoint(toWorld, Vec3<float>(0, 0, 0))),
      axis(vec3Normalized(mtx4TransformVector(toWorld, Vec3<float>(0, -1, 0)))), directionMode(volumeMode(light)) {
    readPassBits(light, false);
    const LightShadowChoice choice = readShadowChoice(light, converter.getProjectDir(), true);
    // Down-axis light travels in parallel along the axis and so uses the directional samplers with
    // the shadow angle. The inward and outward modes are centred on a position and use the point
    // samplers with the shadow radius.
    const bool downAxis = directionMode == 2;
    setSampler(choice, makeSampler(
                           this, choice,
                           [&] {
                               return downAxis ? rayTracedDirectional(this, axis, light.shadowAngle(), choice)
                                               : rayTracedPoint(this, centre, light.shadowRadius(), choice);
                           },
                           [&] {
                               return downAxis ? depthMapDirectional(this, axis, sceneBounds, choice)
                                               : depthMapPoint(this, centre, choice);
                           }));
    if (!setupBlock<VexaVolumeLightShader>("Failed to initialize volume light source")) return;
    readPhotonEmitter(light, [&](int32_t global, int32_t caustics, const Vec3<float>& power) -> PhotonEmitter* {
        return new OmniPhotonEmitter(centre, global, caustics, power);
    });
}

// In down-axis mode the position does not matter. Otherwise the sign follows the way the light
// travels: with the centre at the origin, P (2, 0, 0) and N (1, 0, 0), outward light gives -1
// because the surface faces away from the centre, while inward light arrives from outside and
// gives 1.
float VexaVolumeLight::getCosine(const Vec3<float>& P, const Vec3<float>& N) const {
    if (directionMode == 2) return -axis.dot(N);
    const Vec3<float> d = towards(P, centre);
    return directionMode == 1 ? d.dot(N) : -d.dot(N);
}
Vec3<float>& VexaVolumeLight::getDirection(Vec3<float>& out, const Vec3<float>& P, const Vec3<float>&) const {
    return out = towards(P, centre);
}
Vec3<float>& VexaVolumeLight::getMainDirection(Vec3<float>& out, const Vec3<float>& P) const {
    return out = towards(P, centre);
}
float VexaVolumeLight::getDistance(const Vec3<float>& P) const { return (centre - P).length(); }

} // namespace kx
