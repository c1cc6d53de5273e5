/*
 * Creates the built-in passes on first request, keeps them by name and evaluates them at a hit.
 * Several passes only choose a pass mask, write it into the context and shade the surface; without
 * a surface they give black. The albedo pass also swaps the render context's lights for its own
 * while it shades, through a scope object that restores the lights, shadow cache and ray counter
 * when it ends. Evaluation changes the context in place, so two threads must not evaluate with the
 * same one.
 */
#include "shading/RenderPassTable.h"

#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/base/RayCounter.h"
#include "raytrace/hit/Intersection.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <utility>

namespace kx {

namespace {

// Builds the pass of a known output name; null for any other.
std::unique_ptr<RenderPass> makePass(const std::string& name) {
    struct MaskEntry {
        const char* name;
        uint32_t mask;
    };
    static constexpr MaskEntry kMaskPasses[] = {
        {"color", kMaskColor},         {"specular", kMaskSpecular},
        {"diffuse", kMaskDiffuse},     {"tpDiffuse", kMaskTpDiffuse},
        {"tpSpecular", kMaskTpSpecular}, {"tpAmbient", kMaskTpAmbient},
        {"tpIncandescence", kMaskTpIncandescence}, {"tpSss", kMaskTpSss},
    };
    if (name == "beauty") return std::make_unique<NullRenderPass>();
    if (name == "shadow") return std::make_unique<ShadowPassOverride>();
    for (const MaskEntry& entry : kMaskPasses)
        if (name == entry.name) return std::make_unique<MaskPass>(name, entry.mask, true);
    // With a depth limit of 0 no reflected ray passes the depth test in maskFor, so only primary
    // rays are narrowed to the reflection bit and other rays shade in full. The refraction pass
    // below works alike.
    if (name == "tpReflections")
        return std::make_unique<SecondaryPassOverride>(name, SecondaryPassOverride::kModeReflections, 0);
    if (name == "tpRefractions")
        return std::make_unique<SecondaryPassOverride>(name, SecondaryPassOverride::kModeRefractions, 0);
    if (name == "tpIllumination") return std::make_unique<IlluminationPass>(name, false);
    if (name == "tpIndirectIllumination") return std::make_unique<IlluminationPass>(name, true);
    if (name == "tpAlbedo") return std::make_unique<AlbedoPass>();
    return nullptr;
}

// Shades the surface under `mask`, which the caller's context keeps.
void shadeMasked(ShaderContext& context, const SurfaceShaderInterface* surface, uint32_t mask, Color& out) {
    // An empty mask is answered without running the shader, and the context's mask is then left as
    // it was.
    if (mask == kPassNone || !surface) {
        out = colorBlack;
        return;
    }
    context.passMask = mask;
    surface->shade(context, out);
}

} // namespace

RenderPassTable::RenderPassTable() = default;

RenderPassTable::~RenderPassTable() = default;

RenderPass* RenderPassTable::getPass(const std::string& name) {
    const auto found = passes.find(name);
    if (found != passes.end()) return found->second.get();
    std::unique_ptr<RenderPass> pass = makePass(name);
    // Unknown names are not entered in the map, so addPass can still claim them later.
    if (!pass) return nullptr;
    return passes.emplace(name, std::move(pass)).first->second.get();
}

RenderPass* RenderPassTable::addPass(const std::string& name, std::unique_ptr<RenderPass> pass) {
    // try_emplace leaves an existing entry alone: the caller gets the pass already stored, and the
    // one handed in is deleted with the parameter.
    return passes.try_emplace(name, std::move(pass)).first->second.get();
}

RenderPass* RenderPassTable::replacePass(const std::string& name, std::unique_ptr<RenderPass> pass) {
    std::unique_ptr<RenderPass>& slot = passes[name];
    // Deletes the pass stored before under this name, so pointers to it from getPass or addPass
    // must no longer be used.
    slot = std::move(pass);
    return slot.get();
}

NullRenderPass::NullRenderPass() : RenderPass("beauty") {}

// Leaves the colour untouched, so whatever the caller put there remains the result.
void NullRenderPass::evaluate(ShaderContext&, const SurfaceShaderInterface*, Color&) const {}

ShadowPassOverride::ShadowPassOverride() : RenderPass("shadow") { overridesShading = true; }

void ShadowPassOverride::evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const {
    if (surface)
        surface->shadowPass(context, out);
    else
        out = colorBlack;
}

MaskPass::MaskPass(std::string name, uint32_t mask, bool fullShadingForGather)
    : RenderPass(std::move(name)), fullShadingForGather(fullShadingForGather), mask(mask) {
    overridesShading = true;
}

void MaskPass::evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const {
    // Final-gather rays collect light for other surfaces. With fullShadingForGather they see the
    // surface under every pass, so a masked output still receives complete indirect light.
    const bool gather = context.ray && context.ray->type == RayFinalGather;
    shadeMasked(context, surface, fullShadingForGather && gather ? kPassAll : mask, out);
}

SecondaryPassOverride::SecondaryPassOverride(std::string name, int32_t mode, int32_t depthLimit)
    : RenderPass(std::move(name)), depthLimit(depthLimit), mode(mode) {
    overridesShading = true;
}

// Decides which contributions a ray should carry: the wanted one alone while the ray is still
// within the depth limit, everything once it is past it. The narrow mask on the first surfaces
// keeps other shading out of the output, and the full mask at the end gives the reflection or
// refraction something to show. In kModeBoth the two halves are computed separately and joined by
// OR.
uint32_t SecondaryPassOverride::maskFor(const ShaderContext& context) const {
    if (!context.ray) return kPassAll;
    const Ray& ray = *context.ray;
    const unsigned type = ray.type;
    uint32_t mask = kPassNone;
    if (mode == kModeReflections || mode == kModeBoth) {
        const bool reflected = type == RayReflection || type == RayGlossyReflection || type == RayEnvironment;
        // With depthLimit 2, a reflection ray at depth 1 still gets the reflection bit alone and
        // one at depth 2 gets the full mask. Primary rays skip the depth test.
        if (type == RayPrimary || (reflected && static_cast<int32_t>(ray.reflectionDepth) < depthLimit))
            mask |= kPassReflection;
        else
            mask |= kPassAll;
    }
    if (mode == kModeRefractions || mode == kModeBoth) {
        const bool throughSurface = type == RayPrimary || type == RayEnvironment || type == RayRefraction;
        const int32_t passed = static_cast<int32_t>(ray.transparencyDepth) + static_cast<int32_t>(ray.refractionDepth);
        // Transparent and refracted steps count together: one of each makes 2, which passes a
        // limit of 3 but not of 2. A primary ray that has crossed no transparent surface qualifies
        // under any limit; after a crossing it must pass the depth test like the others.
        if ((type == RayPrimary && ray.transparencyDepth == 0) || (throughSurface && passed < depthLimit))
            mask |= kPassRefraction;
        else
            mask |= kPassAll;
    }
    return mask;
}

void SecondaryPassOverride::evaluate(ShaderContext& context, const SurfaceShaderInterface* surface,
                                     Color& out) const {
    shadeMasked(context, surface, maskFor(context), out);
}

IlluminationPass::IlluminationPass(std::string name, bool indirectOnly)
    : RenderPass(std::move(name)), indirectOnly(indirectOnly) {
    overridesShading = true;
}

void IlluminationPass::evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const {
    // Gather rays need the light leaving the surface, not the light arriving at it, so they get
    // ordinary shading under the mask already in the context. This branch comes before the hit
    // test because it leaves the hit to the shader.
    if (context.ray && context.ray->type == RayFinalGather) {
        if (surface)
            surface->shade(context, out);
        else
            out = colorBlack;
        return;
    }
    if (!context.intersection) {
        out = colorBlack;
        return;
    }
    const Vec3<float> P = context.intersection->position;
    // Uses the sample's normal where the surface has one, so the illumination follows the normal
    // that the material shades with.
    const Vec3<float> N = materialNormal(context, surface);
    out = indirectOnly ? context.sumPassLight(P, N) : context.illuminateAt(P, N);
    out.a = 1.0f;
}

// A light whose colour and cosine are the same everywhere, so that shading under it shows the
// surface's own colour without falloff, angle or shadow.
AlbedoLight::AlbedoLight() : LightSource("AlbedoLight", 0) {
    // Every bit as a light starts with, but diffuse and specular: the light
    // lights only the "ambient" contribution.
    passBits = passMaskRemove(kPassAll, kPassDiffuse | kPassSpecular) | kPassAmbient;
}

Color& AlbedoLight::getColor(Color& out, const Vec3<float>&, const Vec3<float>&, ShaderContext&, bool) const {
    return out = colorWhite;
}

// A constant 1 removes the dependence on the surface's orientation; the fixed directions below
// merely satisfy the interface.
float AlbedoLight::getCosine(const Vec3<float>&, const Vec3<float>&) const { return 1.0f; }

Vec3<float>& AlbedoLight::getDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&) const {
    return out = Vec3<float>(0, 0, 1);
}

Vec3<float>& AlbedoLight::getMainDirection(Vec3<float>& out, const Vec3<float>&) const {
    return out = Vec3<float>(0, 0, 1);
}

Color& AlbedoLight::getShadowColor(Color& out, ShaderContext&) const { return out = colorBlack; }

void AlbedoLight::getColors(const Vec3<float>&, const Vec3<float>&, ShaderContext&, Color& shadowed,
                            Color& unshadowed) const {
    // Both results are equal, so asking for shadows makes no difference to this light.
    shadowed = colorWhite;
    unshadowed = colorWhite;
}

AlbedoPass::AlbedoPass()
    : RenderPass("tpAlbedo"), lights(std::make_unique<LightManager>(true, LightManager::kLinkIncluding)) {
    overridesShading = true;
    lights->addLight(new AlbedoLight());
}

void AlbedoPass::evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const {
    // Secondary rays return black, so only directly seen surfaces contribute. The render context
    // is required because the scope below dereferences it without a test.
    if (!context.ray || context.ray->type != RayPrimary || !context.renderContext || !surface) {
        out = colorBlack;
        return;
    }
    // Must stay alive until shading has finished: its destructor brings the scene's lights back.
    LightSubsetScope scope(context, lights.get());
    shadeMasked(context, surface, kPassAmbient, out);
}

ReplaceShaderPass::ReplaceShaderPass(std::string name, const SurfaceShaderInterface* shader)
    : RenderPass(std::move(name)), shader(shader) {
    overridesShading = true;
}

// The surface that was hit is ignored; the replacement shades at the same hit, under the mask the
// context already holds.
void ReplaceShaderPass::evaluate(ShaderContext& context, const SurfaceShaderInterface*, Color& out) const {
    if (shader)
        shader->shade(context, out);
    else
        out = colorBlack;
}

// The scope works on the context in place: a copy of the whole render
// context per sample zero-filled a shadow cache and copied the generator
// for every albedo and light-pass sample. The results are those of a copy
// with an empty shadow cache that draws from the thread's generator.
LightSubsetScope::LightSubsetScope(ShaderContext& context, LightManager* lights)
    : renderContext(*context.renderContext), previousLights(renderContext.lightManager),
      previousShadowCache(std::move(renderContext.shadowCache)), previousOnDemand(renderContext.shadowCacheOnDemand),
      previousCounter(std::exchange(renderContext.rayCounter, std::make_unique<RayCounter>())) {
    renderContext.lightManager = lights;
    // The old cache has been moved out, so the context holds none at this point. On-demand
    // creation is switched on if there was a cache or it was already allowed; a context that had
    // neither goes on without one.
    renderContext.shadowCacheOnDemand = previousShadowCache != nullptr || previousOnDemand;
}

LightSubsetScope::~LightSubsetScope() {
    // Must precede the next line, which destroys the scope's own counter and would lose the rays
    // counted in it. The render context must have had a counter when the scope began.
    RayCounter::merge(*previousCounter, *renderContext.rayCounter);
    renderContext.rayCounter = std::move(previousCounter);
    // Drops what was cached under the temporary lights, so those shadows cannot be applied to the
    // restored ones.
    renderContext.shadowCache = std::move(previousShadowCache);
    renderContext.shadowCacheOnDemand = previousOnDemand;
    renderContext.lightManager = previousLights;
}

Vec3<float> materialNormal(ShaderContext& context, const SurfaceShaderInterface* surface) {
    // The sample is asked first and without a test for a hit, so callers that may lack an
    // intersection check for it beforehand.
    if (surface && surface->sample) return surface->sample->normal(context);
    return context.intersection ? context.intersection->normal : Vec3<float>();
}

} // namespace kx
