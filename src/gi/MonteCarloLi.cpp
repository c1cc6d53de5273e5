/*
 * Estimates the indirect light at a shading point by following random light paths through the
 * scene. `evaluate` sends one gather ray per hemisphere cell and passes each surface it reaches to
 * `shadeVertex`, which sums emission and direct light and picks at most one way to go on.
 * `tracePathRay` follows that choice and calls `shadeVertex` again, so the two recurse until the
 * roulette, the path limit, a miss or a surface that casts no GI ends the path. Ray counts travel
 * along by reference and join the shared totals at the end of an evaluation. `init` has to run
 * first, as it sets the limits and probabilities the walk reads.
 */
#include "gi/MonteCarloLi.h"

#include "config/RenderSettings.h"
#include "core/Geometry.h"
#include "core/MersenneTwister.h"
#include "gi/Distributor.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/HemisphereGather.h"
#include "gi/HitShading.h"
#include "gi/IrradianceCacheLi.h"
#include "raytrace/base/Ray.h"
#include "raytrace/GatherCellPool.h"
#include "raytrace/GatherParameters.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/TracedHit.h"
#include "scene/motion/MotionHitInterpolator.h"
#include "shading/interfaces/ShadingSampleInterface.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace kx {

namespace {

constexpr float kPiF = 3.1415927f;
// Paths are never longer than this many rays.
constexpr int32_t kPathLimit = 40;

Vec3<float> rgb(const Color& c) { return Vec3<float>(c.r, c.g, c.b); }

void clampUnit(Color& c) {
    c.r = std::clamp(c.r, 0.0f, 1.0f);
    c.g = std::clamp(c.g, 0.0f, 1.0f);
    c.b = std::clamp(c.b, 0.0f, 1.0f);
    c.a = std::clamp(c.a, 0.0f, 1.0f);
}

// The mean of the three colour channels, in [0, 1].
float channelMean(const Color& c) { return std::clamp((c.r + c.g + c.b) * 0.33333334f, 0.0f, 1.0f); }

} // namespace

MonteCarloLi::MonteCarloLi(LightIntegrator* inner)
    : BruteForceLi("MonteCarlo", inner), statsLock(KXMutex::create(true, true)) {}

MonteCarloLi::~MonteCarloLi() = default;

bool MonteCarloLi::init(const Scene& scene, GlobalIlluminationHandler& giHandler) {
    (void)BruteForceLi::init(scene, giHandler);
    // Zero or a negative length means that none was set. The limit holds for the gather rays of
    // `evaluate` only; the later bounces in `tracePathRay` pass 0 to the intersection call
    // instead.
    const float length = giHandler.mcMaxRayLength.get();
    maxRayLength = length > 0.0f ? length : cachegather::giBounds(scene).getExtent().length();
    maxDepth = kPathLimit;
    diffuseBounces = specularBounces = transmissiveBounces = true;
    // An `mcDepth` of 3 gives 1 / 4, so the roulette goes on three times out of four, which
    // averages three bounces after the gather ray. An `mcDepth` of 0 gives 1, and each path stops
    // at its first vertex. The added 1 also keeps the divisor from being zero.
    const int depth = std::max(giHandler.mcDepth.get(), 0);
    terminationProbability = 1.0f / (static_cast<float>(depth) + 1.0f);
    energyLimit = 0.95f;
    fallbackRays = std::max(giHandler.mcRays.get(), 0);
    KXMutexLock lock(statsLock.get());
    totalRays = totalPaths = maxPathLength = 0;
    return true;
}

uint32_t MonteCarloLi::getTotalPaths() const {
    KXMutexLock lock(statsLock.get());
    return totalPaths;
}

void MonteCarloLi::evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                            Vec3<float>& out) {
    // Set before the checks below, so that an early return leaves black and not the caller's old
    // value.
    out = Vec3<float>(0.0f, 0.0f, 0.0f);
    const int32_t depth = giRayDepth(context);
    if (depth >= maxDepth || !context.intersection || !context.ray || !context.renderContext || !handler) return;
    const Intersection& hit = *context.intersection;
    const Ray& incoming = *context.ray;
    RenderContext& renderContext = *context.renderContext;
    const RenderSettingsBase& settings = contextSettings(context);

    // The cross product of the two origin differentials is the area the ray covers, and its square
    // root a side length. Differentials at right angles and 0.2 long give an area of 0.04, a side
    // of 0.2 and an offset of 0.05. The cap of half the hit distance keeps the shifted origin
    // between the surface and the start of the incoming ray.
    const float footprint = vec3Cross(incoming.dOdx, incoming.dOdy).length();
    const float offset = std::min(0.5f * hit.distance, 0.25f * std::sqrt(footprint));

    // The template every gather ray starts from.
    Ray pathTemplate(incoming);
    pathTemplate.parent = context.ray;
    pathTemplate.type = RayFinalGather;
    pathTemplate.diffuseDepth = nextDepth(incoming.diffuseDepth);
    pathTemplate.transparencyDepth = 0;
    pathTemplate.reflectionDepth = static_cast<uint8_t>(depthLimit(settings.reflectionDepth.get()));
    pathTemplate.refractionDepth = static_cast<uint8_t>(depthLimit(settings.refractionDepth.get()));
    const unsigned transparencyLimit =
        std::min(depthLimit(settings.maxRayDepth.get()), depthLimit(settings.giTransparencyDepth.get()));

    // Every ray gets a cell of its own and no cell is split: a split follows
    // the colours already gathered, and a path's colour is mostly the
    // roulette's noise, so splits would chase the rare long paths and give
    // them a quarter of their share each time (the image darkened with the
    // path depth). One sample per cell keeps each path's share of the mean.
    const int32_t rays = raysAtDepth(requestedRays(options), depth);
    GatherParameters request;
    request.sampleType = GatherParameters::kIndirectIllumination;
    request.space = 3;
    request.sampleCount = rays;
    // The distributor is asked for at least one sample even when the depth leaves no rays; the
    // request itself keeps the real count.
    const Distributor* distributor = getDistributor(0, 3.14159265358979f, static_cast<uint32_t>(std::max(rays, 1)));
    if (!distributor) return;
    // Used only when the render context has no scratch pool to lend. It has to outlive `gather`,
    // which works in the chosen pool.
    GatherCellPool ownPool;
    GatherCellPool& pool = renderContext.gatherScratch ? *renderContext.gatherScratch : ownPool;
    MersenneTwister& random = renderContext.getRandom();
    HemisphereGather gather(*distributor, random, pool);
    if (!context.computeGatherSpace(request, gather)) return;
    const int32_t cellRays = gather.getCellCount();

    const ShadingSampleInterface* material = hitShadingSample(context);
    const float bias = settings.bias.get();
    PathCounts counts;
    uint32_t paths = 0;
    for (int32_t i = 0; i < cellRays && !gather.isFinished(); ++i) {
        Ray ray(pathTemplate);
        ray.direction = gather.sampleCellDirection(true);
        // One random time serves both the ray and its origin, so a moving surface sends the ray
        // from where it is at that moment. The offset then pulls the origin back against the
        // incoming direction, off the surface.
        ray.time = random.nextFloatClamped();
        ray.origin = positionAtTime(hit, ray.time) - incoming.direction * offset;
        ++paths;
        ++counts.rays;
        counts.longest = std::max<uint32_t>(counts.longest, static_cast<uint32_t>(depth + 1));

        // What the gather ray reaches through transparent surfaces counts
        // with the product of their transparency colours.
        Vec3<float> c(0.0f, 0.0f, 0.0f);
        Color a = colorWhite;
        float remaining = maxRayLength;
        unsigned steps = 0;
        for (;;) {
            RayHit raw;
            if (!context.intersect(ray, raw, remaining)) {
                c += vec3Mul(rgb(a), environmentOf(context, ray));
                break;
            }
            TracedHit traced(context, ray, raw);
            // A surface that casts no GI adds nothing here, but the ray may still pass through it
            // below if it is transparent.
            if (traced.valid && (traced.record.renderFlags & RenderStats::kCastsGI))
                c += vec3Mul(rgb(a), shadeVertex(traced.context, depth + 1, counts));
            Color transparency;
            if (steps >= transparencyLimit || !traced.transparency(transparency)) break;
            // Two panes that each let half the light through leave a weight of 0.25 for what lies
            // behind them. Once the weight falls under 0.01, as after two panes of 0.05 each
            // (0.0025), the rest of the ray could hardly be seen and is dropped.
            a = colorMul(transparency, a);
            if (a.luminance() < 0.01f) break;
            ++steps;
            ray.transparencyDepth = nextDepth(ray.transparencyDepth);
            // The extra step past the hit keeps the next intersection from finding the same
            // surface again.
            ray.origin += ray.direction * (raw.distance + bias + 0.0001f);
            // All segments of one gather ray share a single length budget: with a limit of 10 and
            // a first hit at 4, the next segment may reach 6.
            remaining -= raw.distance;
        }
        // The adjustment uses the material of the point being shaded, not of the surfaces the ray
        // met, and comes before the sample is stored so that the mean is taken over adjusted
        // colours.
        if (material) handler->adjustIntensitySaturation(*material, depth == 0 ? 0 : 1, c);
        gather.storeSample(c, 0.0f, 0.0f, 0);
    }
    // Turns mean radiance into irradiance: an even radiance of 0.5 from all directions gives about
    // 1.57.
    out = gather.averageRadiance(false) * kPiF;

    KXMutexLock lock(statsLock.get());
    totalRays += counts.rays;
    totalPaths += paths;
    maxPathLength = std::max(maxPathLength, counts.longest);
}

// Works on a copy of the context that points at the escaping ray, so the caller's context keeps
// its own ray for the shading that follows.
Vec3<float> MonteCarloLi::environmentOf(ShaderContext& context, Ray& ray) const {
    ShaderContext leaving(context);
    leaving.ray = &ray;
    return rgb(leaving.getEnvironmentColor());
}

// The counts gathered here are dropped, so paths started through this entry do not show in the
// statistics.
Vec3<float> MonteCarloLi::shadePathVertex(ShaderContext& context, int32_t pathLength) {
    PathCounts counts;
    return shadeVertex(context, pathLength, counts);
}

Vec3<float> MonteCarloLi::shadeVertex(ShaderContext& context, int32_t pathLength, PathCounts& counts) {
    const ShadingSampleInterface* sample = hitShadingSample(context);
    if (!sample || !handler || !context.intersection) return Vec3<float>(0.0f, 0.0f, 0.0f);
    const Intersection& hit = *context.intersection;

    // Step 1-3: the material's parts, adjusted and clamped.
    Color T = sample->transparency(context);
    Color Kd = colorScale(sample->diffuseColor(context), sample->diffuse(context));
    Color Ks = sample->specularReflectance(context);
    Color E = sample->incandescence(context);
    handler->adjustMaterialColors(*sample, Kd, Ks);
    E = colorScale(E, sample->giEmissiveScale() * handler->emissiveScale.get());
    // Light that passes through cannot also be scattered: a diffuse colour of 0.5 with a
    // transparency of 0.8 keeps 0.1. A transparency above 1 would turn the product negative, which
    // the clamp that follows sets to 0.
    Kd = colorMul(Kd, colorSub(colorWhite, T));
    clampUnit(Kd);
    clampUnit(Ks);
    clampUnit(T);
    // Emission is bounded from below only, since a light source may well be brighter than 1.
    E.r = std::max(E.r, 0.0f);
    E.g = std::max(E.g, 0.0f);
    E.b = std::max(E.b, 0.0f);

    // Step 4: no channel may reflect more than the energy limit.
    const float m = std::max({energyLimit, Kd.r + Ks.r + T.r, Kd.g + Ks.g + T.g, Kd.b + Ks.b + T.b});
    // A channel with diffuse 0.6, specular 0.5 and transparency 0.2 sums to 1.3, so everything is
    // divided by about 1.37 and the sum falls to 0.95. One divisor for all channels and parts
    // keeps their proportions, and with them the hue.
    if (m > energyLimit) {
        const float scale = m / energyLimit;
        Kd = colorDivide(Kd, scale);
        Ks = colorDivide(Ks, scale);
        T = colorDivide(T, scale);
    }

    const Vec3<float> L = rgb(context.sumDirectLight(hit.position, hit.normal));
    Vec3<float> Id(0.0f, 0.0f, 0.0f);
    Vec3<float> Is(0.0f, 0.0f, 0.0f);
    Vec3<float> It(0.0f, 0.0f, 0.0f);

    bool endPath = pathLength >= maxDepth;
    if (!endPath) {
        float pd = diffuseBounces ? channelMean(Kd) : 0.0f;
        float ps = specularBounces ? channelMean(Ks) : 0.0f;
        float pt = transmissiveBounces ? channelMean(T) : 0.0f;
        const float total = pd + ps + pt;
        // A surface this dark sends on next to nothing, so its emission alone is the answer. The
        // return also keeps a zero total out of the division below.
        if (total < 0.001f) return rgb(E);
        // Shares the chance of going on among the parts by their mean colour. Means of 0.4
        // diffuse, 0.2 specular and 0.2 transmissive with a termination probability of 0.25 give
        // 0.375, 0.1875 and 0.1875, which add up to 0.75.
        const float k = (1.0f - terminationProbability) / total;
        pd *= k;
        ps *= k;
        pt *= k;
        MersenneTwister& random = context.renderContext->getRandom();
        const float u = random.nextFloatClamped();
        const RenderSettingsBase& settings = contextSettings(context);
        const float bias = settings.bias.get();
        const Ray& incoming = *context.ray;
        // The stop is tested first for a reason: at a termination probability of 1 all three
        // shares are 0, and this branch keeps the walk away from the divisions by them.
        if (u >= 1.0f - terminationProbability) {
            endPath = true;
        } else if (u < ps) {
            Ray bounce(incoming);
            bounce.type = RayReflection;
            // Turned against the incoming ray, so that a surface hit from behind reflects on the
            // side the ray came from.
            const Vec3<float> n = incoming.direction.dot(hit.normal) > 0.0f ? hit.normal * -1.0f : hit.normal;
            bounce.direction = vec3Reflect(incoming.direction, n);
            bounce.origin = hit.position + hit.geometricNormal * bias;
            // Dividing by the chance of the choice keeps the average right: a bounce picked with
            // probability 0.1875 counts 5.33 times, making up for the times it was not picked.
            Is = tracePathRay(context, bounce, pathLength, counts) * (1.0f / ps);
            handler->adjustIntensitySaturation(*sample, 1, Is);
        } else if (u < ps + pd) {
            Ray bounce(incoming);
            bounce.type = RayFinalGather;
            // Cosine-weighted directions already carry the cosine of the incoming angle in their
            // density, so no cosine factor is applied to the result.
            bounce.direction = sampleCosineHemisphere(random, hit.normal);
            bounce.origin = hit.position + hit.normal * bias;
            Id = tracePathRay(context, bounce, pathLength, counts) * (1.0f / pd);
            handler->adjustIntensitySaturation(*sample, 1, Id);
        } else {
            const float eta = sample->refractions() ? sample->refractiveIndex(context) : 1.0f;
            Ray bounce(incoming);
            bounce.type = RayRefraction;
            bool totalReflection = false;
            // The exact comparison works because a ray entering a medium stores this very index.
            // With glass of 1.5, a ray in air (1.0) takes the other branch and leaves with 1.5,
            // and the next glass surface then matches and sends it back to 1.0.
            if (incoming.ior == eta) {
                // Inside the medium: back out into air.
                bounce.direction = vec3Refract(incoming.direction, hit.normal, incoming.ior, 1.0f, &totalReflection);
                // Under total reflection the ray stays in the medium and so keeps its index.
                if (!totalReflection) bounce.ior = 1.0f;
            } else {
                bounce.direction = vec3Refract(incoming.direction, hit.normal, incoming.ior, eta, &totalReflection);
                bounce.ior = eta;
            }
            bounce.origin = hit.position - hit.normal * bias;
            It = tracePathRay(context, bounce, pathLength, counts) * (1.0f / pt);
            handler->adjustIntensitySaturation(*sample, 1, It);
        }
    }
    if (endPath && secondary)
        secondary->shadeDiffuse(context, handler->getSecondarySamplingOptions(hitShape(context)), Id);

    // Direct light counts through the diffuse colour only. At most one of the three bounce terms
    // was traced, and the others are still zero.
    return rgb(E) + vec3Mul(Id + L, rgb(Kd)) + vec3Mul(Is, rgb(Ks)) + vec3Mul(It, rgb(T));
}

// `pathLength` is a copy, so counting up here leaves the caller's value alone. The ray is counted
// before it is traced, which means a ray that leaves the scene adds to the path length too.
Vec3<float> MonteCarloLi::tracePathRay(ShaderContext& context, Ray& ray, int32_t pathLength, PathCounts& counts) {
    ++pathLength;
    ++counts.rays;
    counts.longest = std::max<uint32_t>(counts.longest, static_cast<uint32_t>(pathLength));
    ray.parent = context.ray;
    RayHit raw;
    if (!context.intersect(ray, raw, 0.0f)) return environmentOf(context, ray);
    TracedHit traced(context, ray, raw);
    if (!traced.valid || !(traced.record.renderFlags & RenderStats::kCastsGI)) return Vec3<float>(0.0f, 0.0f, 0.0f);
    return shadeVertex(traced.context, pathLength, counts);
}

void MonteCarloLi::shadeDiffuse(ShaderContext& context, const LightIntegrator::SamplingOptions*,
                                Vec3<float>& radiance) {
    radiance = context.intersection ? cachegather::fullShading(context) : Vec3<float>(0.0f, 0.0f, 0.0f);
}

// The lock is held over all lines, so the figures belong together even while other threads still
// evaluate.
void MonteCarloLi::printStatistics(std::ostream& out) const {
    KXMutexLock lock(statsLock.get());
    if (totalPaths == 0) return;
    out << getName() << " Total Rays          : " << totalRays << '\n' << std::flush;
    out << getName() << " Total Paths         : " << totalPaths << '\n' << std::flush;
    out << getName() << " Max Path Length     : " << maxPathLength << '\n' << std::flush;
    // A whole-number division: 7 rays over 2 paths print as 3. The early return above keeps the
    // divisor from being zero.
    out << getName() << " Average Path Length : " << totalRays / totalPaths << '\n' << std::flush;
}

} // namespace kx
