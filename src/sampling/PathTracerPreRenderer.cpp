/*
 * Traces random light paths from the camera through each tile and feeds the light found at diffuse
 * bounces to the path-tracer cache; the picture itself is only assembled in preview mode. `render`
 * sets up a run with its own context and prints the totals, while `renderTile` starts one path per
 * stratum of a tile. From there `shadePath` picks at most one continuation per hit, and the trace
 * functions lead through `traceChild` and `tracePath` back into `shadePath`, so a path is a
 * recursion on the stack. One `pathLength` counter is passed by reference down the whole chain.
 * Tiles share the run's statistics, which are updated under `statsMutex`.
 */
#include "sampling/PathTracerPreRenderer.h"

#include "config/RenderSettings.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "frame/Frame.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/base/Ray.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/IntersectionConverter.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RayHit.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "sampling/HilbertCurve.h"
#include "sampling/ImageSample.h"
#include "sampling/PathTracerCacheInterface.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/OutputMapper.h"
#include "shading/interfaces/RenderPass.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kx {

namespace {

float clamp01(float v) { return v >= 0.0f ? std::min(v, 1.0f) : 0.0f; } // NaN gives 0
Color clampColor(const Color& c) { return Color(clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a)); }
// Mean of the three colour channels, used as a selection weight; alpha plays no part.
float weightOf(const Color& c) { return std::clamp((c.r + c.g + c.b) * 0.33333334f, 0.0f, 1.0f); }
Color scaled(const Color& c, float s) { return Color(c.r * s, c.g * s, c.b * s, c.a * s); }
Color times(const Color& a, const Color& b) { return Color(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a); }
Color plus(const Color& a, const Color& b) { return Color(a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a); }

// Null when any link from the hit to its shading sample is absent; `shadePath` then ends the path
// with black.
const ShadingSampleInterface* sampleOf(const ShaderContext& context) {
    const Intersection* hit = context.intersection;
    const SurfaceShaderInterface* surface = hit && hit->material ? hit->material->surface : nullptr;
    return surface ? surface->sample.get() : nullptr;
}

} // namespace

// Roulette starts at the first bounce when the path tracer is the primary integrator, otherwise
// only beyond `fgDepth` bounces. The termination probability is 1 / (ptDepth + 1): a depth of 4
// gives 0.2 per hit, and a depth of 0 gives 1, so the path ends as soon as roulette applies.
// Direct light goes into the cache only when the path tracer is the secondary integrator and not
// also the primary one.
PathTracerPreRenderer::PathTracerPreRenderer(const AASettingsBase& aaSettings,
                                             IntersectionExtraDataHandler* extraDataRegistry,
                                             RenderExtraData* extraData, const GISettingsBase& settings,
                                             PathTracerCacheInterface& cache, bool enabled, bool pointCloudMode)
    : TileRenderer(aaSettings, extraDataRegistry, extraData), giSettings(settings), cache(cache),
      rouletteStart(settings.primaryIntegrator.get() == LightIntegratorPathTracer
                        ? 0
                        : static_cast<int32_t>(std::min<unsigned>(settings.fgDepth.get(), INT32_MAX))),
      accuracy(settings.ptAccuracy.get()),
      terminationProbability(1.0f / static_cast<float>(std::max(settings.ptDepth.get(), 0) + 1)),
      energyLimit(std::clamp(settings.ptConservativeEnergyLimit.get(), 0.001f, 1.0f)),
      diffuseBounces(settings.ptDiffuseIllum.get()), specularBounces(settings.ptSpecularIllum.get()),
      transmissiveBounces(settings.ptTransmissiveIllum.get()),
      cacheDirectLight(settings.ptCacheDirectLight.get() &&
                       settings.secondaryIntegrator.get() == LightIntegratorPathTracer &&
                       settings.primaryIntegrator.get() != LightIntegratorPathTracer),
      preview(settings.ptPreview.get()), enabled(enabled), pointCloudMode(pointCloudMode),
      statsMutex(KXMutex::create(true, true)) {}

PathTracerPreRenderer::~PathTracerPreRenderer() = default;

void PathTracerPreRenderer::strata(int32_t w, int32_t h, float pathsPerPixel, int32_t& cols, int32_t& rows) {
    const int32_t n = static_cast<int32_t>(static_cast<float>(w * h) * pathsPerPixel + 1.0f);
    cols = std::max(1, static_cast<int32_t>(std::sqrt(static_cast<float>(n) * static_cast<float>(w) /
                                                      static_cast<float>(std::max(h, 1)))));
    rows = std::max(1, n / cols);
}

void PathTracerPreRenderer::render(Frame& frame, RenderContext& context, SampleGenerator* generator,
                                   RenderIOInterface* runIO) {
    // Reset before the `enabled` test, so a disabled run reports zeros and not the totals of the
    // previous one.
    tracedRays = tracedPaths = maxPathLengthSeen = 0;
    if (!enabled) return;
    printMessage(PROGRESS, kChannelGI, "Path Tracer Rendering...");
    // The tiles run in a second context of the same run, because the GI handler may supply a
    // different light manager; a null one keeps the run's own.
    RenderContext::Options options = context.sameRun(context.objectDataCache);
    if (LightManager* lights = cache.giLightManager()) options.lightManager = lights;
    RenderContext giContext(options);
    TileRenderer::render(frame, giContext, generator, runIO);
    printMessage(INFO, kChannelGI, "Total traced paths  : %d", static_cast<int>(tracedPaths));
    printMessage(INFO, kChannelGI, "Total traced rays   : %d", static_cast<int>(tracedRays));
    // Lengths count the rays after the camera ray. Three paths of length 2, 0 and 4 give an
    // average of 2.0 and a maximum of 4.
    printMessage(INFO, kChannelGI, "Average path length : %f",
                 static_cast<double>(tracedPaths ? static_cast<float>(tracedRays) / static_cast<float>(tracedPaths)
                                                 : 0.0f));
    printMessage(INFO, kChannelGI, "Maximum path length : %d", static_cast<int>(maxPathLengthSeen));
    // `giContext` ends with this function, so its ray counts have to be merged with the caller's
    // here.
    RayCounter::merge(context.getRayCounter(), giContext.getRayCounter());
}

bool PathTracerPreRenderer::renderTile(Frame& frame, const std::string& layerName, const Region& tile,
                                       const Region& region, RenderContext& context, SampleGenerator* generator,
                                       AntialiasInterface&, TileBuffers&) {
    // Tile bounds are inclusive: x0 = 0 and x1 = 31 make 32 columns.
    const int32_t w = tile.x1 - tile.x0 + 1;
    const int32_t h = tile.y1 - tile.y0 + 1;
    if (w < 1 || h < 1) return false;
    MersenneTwister& random = context.getRandom();
    // The seed depends only on the tile's position and the region's extent, so a tile starts from
    // the same random sequence whichever thread takes it and in whatever order.
    random.seed(static_cast<uint32_t>(static_cast<int64_t>(region.x1 - region.x0) * tile.y0 + tile.x0));

    // Colours stored per pixel, four channels to each. Only the first receives path light; the
    // others stay 0.
    const int32_t k = wideOutput ? std::max(1, channels / 4) : 1;
    std::vector<Color> colours;
    std::vector<uint32_t> counts;
    if (preview) {
        colours.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(k), Color(0, 0, 0, 0));
        counts.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0u);
    }
    int32_t cols = 1;
    int32_t rows = 1;
    strata(w, h, accuracy, cols, rows);
    const float sw = static_cast<float>(w) / static_cast<float>(cols);
    const float sh = static_cast<float>(h) / static_cast<float>(rows);

    uint32_t tileRays = 0;
    uint32_t tilePaths = 0;
    uint32_t tileMax = 0;
    ObjectDataCache* objectData = context.objectDataCache;
    for (int32_t r = 0; r < rows; ++r) {
        // An aborted tile leaves before the paste and the statistics, but samples that its paths
        // have already added to the cache remain there.
        if (io && io->isAborted()) return false;
        const float y = static_cast<float>(r) * sh;
        for (int32_t c = 0; c < cols; ++c) {
            const float x = static_cast<float>(c) * sw;
            // Marks nest with the recursion: each hit in `tracePath` sets another, so every push
            // needs its pop before the next path starts.
            if (objectData) objectData->pushExtraDataMark();
            float a[5];
            for (float& value : a) value = random.nextFloatClamped();
            // The jitter stays within the path's own stratum, which spreads the paths over the
            // tile more evenly than free random positions would.
            const float lx = x + a[0] * sw;
            const float ly = y + a[1] * sh;
            ImageSample sample;
            sample.x = static_cast<float>(tile.x0) + lx;
            sample.y = static_cast<float>(tile.y0) + ly;
            sample.time = a[2];
            sample.lensV = a[3];
            sample.lensU = a[4];
            sample.sampleId = -1;
            Ray ray;
            Intersection intersection;
            RayHit hit;
            Color colour(0, 0, 0, 0);
            if (generator) generator->generate(sample, ray, intersection, hit, context);
            ShaderContext shading(&intersection, &ray, &context);
            // Hits are shaded as secondary ones; `shadePath` lifts this only while it reads the
            // material's colours.
            shading.secondary = 1;
            if (generator && hit.distance >= 0.0f && intersection.isValid()) {
                uint32_t pathLength = 0;
                // Without preview the returned colour is dropped, and the path matters only for
                // what it adds to the cache on the way.
                colour = shadePath(shading, pathLength);
                tileRays += pathLength;
                tileMax = std::max(tileMax, pathLength);
            } else if (preview) {
                colour = shading.getEnvironmentColor();
            }
            if (preview) {
                // Jitter or rounding can put `lx` exactly on the tile's far edge, for instance
                // 32.0 in a tile 32 wide; the limit keeps the index at 31.
                const int32_t px = std::min(w - 1, static_cast<int32_t>(lx));
                const int32_t py = std::min(h - 1, static_cast<int32_t>(ly));
                const size_t pixel = static_cast<size_t>(py) * static_cast<size_t>(w) + static_cast<size_t>(px);
                colours[pixel * static_cast<size_t>(k)] = plus(colours[pixel * static_cast<size_t>(k)], colour);
                ++counts[pixel];
            }
            ++tilePaths;
            if (objectData) objectData->popExtraDataMark();
        }
    }

    if (preview) {
        // Holes take the last sampled pixel along the tile's Hilbert order.
        std::vector<Vec2<float>> order;
        HilbertCurve().generate(w, h, order);
        // Starts as transparent black, which is what holes ahead of the first sampled pixel
        // receive.
        std::vector<Color> last(static_cast<size_t>(k), Color(0, 0, 0, 0));
        for (const Vec2<float>& cell : order) {
            const size_t pixel = static_cast<size_t>(cell.y) * static_cast<size_t>(w) + static_cast<size_t>(cell.x);
            Color* p = &colours[pixel * static_cast<size_t>(k)];
            if (counts[pixel] > 0) {
                const float inverse = 1.0f / static_cast<float>(counts[pixel]);
                for (int32_t i = 0; i < k; ++i) {
                    p[i] = scaled(p[i], inverse);
                    last[static_cast<size_t>(i)] = p[i];
                }
            } else {
                for (int32_t i = 0; i < k; ++i) p[i] = last[static_cast<size_t>(i)];
            }
        }
        // The paste region is relative to the render region and its end is exclusive, hence the +
        // 1 on the inclusive tile bounds.
        Region paste{tile.x0 - region.x0, tile.y0 - region.y0, tile.x1 + 1 - region.x0, tile.y1 + 1 - region.y0, true};
        if (!wideOutput)
            frame.pasteColorRegion(layerName, paste, colours.data(), -1);
        else if (channels == 4 * k)
            frame.pasteCustomFloatRegion(layerName, paste, reinterpret_cast<const float*>(colours.data()), -1);
    }

    // Tallies are kept in locals during the tile, so the lock is taken once per tile and not once
    // per path.
    KXMutexLock guard(statsMutex.get());
    tracedRays += tileRays;
    tracedPaths += tilePaths;
    maxPathLengthSeen = std::max(maxPathLengthSeen, tileMax);
    return true;
}

// Returns the light leaving the hit along the incoming ray: emission, plus direct and indirect
// light weighted by the material's colours. `pathLength` is 0 at the camera hit and comes back as
// the number of rays traced beyond it. A surface that does not cast GI returns black and ends the
// path.
Color PathTracerPreRenderer::shadePath(ShaderContext& context, uint32_t& pathLength) {
    const Intersection* hit = context.intersection;
    if (!hit || !(hit->renderFlags & RenderStats::kCastsGI)) return Color(0, 0, 0, 0);
    const ShadingSampleInterface* material = sampleOf(context);
    if (!material) return Color(0, 0, 0, 0);

    // The material's colours in its normal (not secondary) evaluation.
    const uint8_t secondary = context.secondary;
    context.secondary = 0;
    Color T = material->transparency(context);
    Color D = scaled(material->diffuseColor(context), material->diffuse(context));
    Color P = material->specularReflectance(context);
    Color E = material->incandescence(context);
    const float ior = material->refractiveIndex(context);
    context.secondary = secondary;

    cache.adjustMaterialColors(*material, D, P);
    E = scaled(E, material->giEmissiveScale() * giSettings.emissiveScale.get());
    // Light that passes through is not available for diffuse reflection. A transparency above 1
    // makes the factor negative, which the clamp below turns into 0.
    D = times(D, Color(1.0f - T.r, 1.0f - T.g, 1.0f - T.b, 1.0f - T.a));
    D = clampColor(D);
    P = clampColor(P);
    T = clampColor(T);
    // Emission is only bounded below, since light sources may be brighter than 1; the comparison
    // also turns NaN into 0.
    E.r = E.r > 0.0f ? E.r : 0.0f;
    E.g = E.g > 0.0f ? E.g : 0.0f;
    E.b = E.b > 0.0f ? E.b : 0.0f;

    // Energy limit over the three reflection kinds together.
    const float m = std::max({energyLimit, D.r + P.r + T.r, D.g + P.g + T.g, D.b + P.b + T.b});
    if (m > energyLimit) {
        // One factor for all channels and kinds keeps hue and proportions. Red parts of 0.6, 0.3
        // and 0.3 sum to 1.2; with a limit of 0.9 the factor is 0.75, giving 0.45, 0.225 and
        // 0.225. Emission is left out of the limit.
        const float s = energyLimit / m;
        D = scaled(D, s);
        P = scaled(P, s);
        T = scaled(T, s);
    }

    // Gathered before the random choice, so direct light counts in full even when the path ends
    // here.
    const Color direct = context.sumDirectLight(hit->position, hit->normal);
    // A switched-off bounce kind gets weight 0, which takes its share of the choice away but
    // leaves its colour unchanged.
    const float wD = diffuseBounces ? weightOf(D) : 0.0f;
    const float wS = specularBounces ? weightOf(P) : 0.0f;
    const float wT = transmissiveBounces ? weightOf(T) : 0.0f;
    const float q = static_cast<int64_t>(pathLength) > rouletteStart ? terminationProbability : 0.0f;
    const float total = wD + wS + wT;
    // Default for a nearly black surface, or one with its bounce kinds switched off: dividing by
    // `total` would be meaningless, so whatever survives roulette continues as a diffuse bounce.
    float pD = 1.0f - q;
    float pS = 0.0f;
    float pT = 0.0f;
    if (total >= 0.001f) {
        pD = wD * (1.0f - q) / total;
        pS = wS * (1.0f - q) / total;
        pT = wT * (1.0f - q) / total;
    }
    // With weights 0.4, 0.2 and 0.2 for D, P and T and q = 0.2, the probabilities are 0.4, 0.2 and
    // 0.2 and `proceed` is 0.8. Then u = 0.15 reflects, 0.3 goes diffuse, 0.7 refracts and 0.85
    // ends the path.
    const float proceed = pS + pD + pT;

    const float u = context.renderContext ? context.renderContext->getRandom().nextFloatClamped() : 1.0f;
    Color indirectD(0, 0, 0, 0);
    Color indirectS(0, 0, 0, 0);
    Color indirectT(0, 0, 0, 0);
    // `maxPathLength` bounds the recursion even where roulette never ends the path. Each branch
    // divides by its own probability, so that the average over many paths matches following all
    // three kinds.
    if (static_cast<int64_t>(pathLength) < maxPathLength && u < proceed) {
        if (u <= pS) {
            indirectS = scaled(traceSpecular(context, pathLength), 1.0f / pS);
        } else if (u > pS + pD) {
            indirectT = scaled(traceRefraction(context, ior > 0.0f ? ior : 1.0f, pathLength), 1.0f / pT);
        } else {
            const bool uniform = pathLength == 0 && pointCloudMode;
            indirectD = uniform ? traceUniform(context, pathLength) : traceDiffuse(context, pathLength);
            if (hit->renderFlags & RenderStats::kReceivesGI) {
                // The cache receives incoming light without the surface colour, and before the
                // division by pD: it averages over diffuse bounces only, so the chance of choosing
                // one must not enter. The intensity adjustment acts on this copy, not on the light
                // the path returns.
                const Color stored = cacheDirectLight ? plus(direct, indirectD) : indirectD;
                Vec3<float> v(stored.r, stored.g, stored.b);
                cache.adjustIntensitySaturation(*material, static_cast<int>(pathLength), v);
                cache.addSample(context, v);
            }
            indirectD = scaled(indirectD, 1.0f / pD);
        }
    }
    return plus(plus(E, times(plus(direct, indirectD), D)), plus(times(indirectS, P), times(indirectT, T)));
}

Color PathTracerPreRenderer::tracePath(Ray& ray, ShaderContext& parent, uint32_t& pathLength) {
    // Counted before the intersection test, so rays that escape to the environment add to the
    // length too.
    ++pathLength;
    RenderContext* rc = parent.renderContext;
    RayHit hit;
    if (rc && rc->grid && rc->grid->intersect(ray, hit, rc->getRayCounter()) && hit.distance >= 0.0f) {
        ObjectDataCache* objectData = rc->objectDataCache;
        if (objectData) objectData->pushExtraDataMark();
        Intersection intersection;
        IntersectionConverter(hit, ray, intersection, rc->settings, objectData).convert();
        ShaderContext child(&intersection, &ray, rc);
        child.secondary = parent.secondary;
        const Color result = intersection.isValid() ? shadePath(child, pathLength) : Color(0, 0, 0, 0);
        if (objectData) objectData->popExtraDataMark();
        return result;
    }
    // There is no new hit, so the parent's intersection stands in; the environment is looked up
    // with the ray that missed.
    ShaderContext missed(parent.intersection, &ray, rc);
    missed.secondary = parent.secondary;
    return missed.getEnvironmentColor();
}

Color PathTracerPreRenderer::traceChild(ShaderContext& parent, uint8_t kind, const Vec3<float>& direction,
                                        const Vec3<float>& origin, float ior, uint32_t& pathLength) {
    // Copying the parent ray carries over whatever is not set below. The child points back to the
    // parent's ray, which stays alive because the parent's call is still on the stack.
    Ray child = parent.ray ? Ray(*parent.ray) : Ray();
    child.type = kind;
    child.direction = direction;
    child.origin = origin;
    child.ior = ior;
    child.parent = parent.ray;
    return tracePath(child, parent, pathLength);
}

namespace {
// Distance by which new origins are moved off the surface, so that a ray does not hit the surface
// it leaves.
float biasOf(const ShaderContext& context) {
    const RenderContext* rc = context.renderContext;
    return rc && rc->settings ? rc->settings->bias.get() : 0.005f;
}
} // namespace

Color PathTracerPreRenderer::traceSpecular(ShaderContext& parent, uint32_t& pathLength) {
    const Intersection& hit = *parent.intersection;
    const Vec3<float> d = parent.ray ? parent.ray->direction : Vec3<float>(0, 0, -1);
    // The shading normal is turned against the ray, so a surface reached from behind reflects as
    // well.
    const Vec3<float> n = d.dot(hit.normal) > 0.0f ? hit.normal * -1.0f : hit.normal;
    return traceChild(parent, RayReflection, vec3Reflect(d, n), hit.position + hit.geometricNormal * biasOf(parent),
                      parent.ray ? parent.ray->ior : 1.0f, pathLength);
}

Color PathTracerPreRenderer::traceRefraction(ShaderContext& parent, float ior, uint32_t& pathLength) {
    const Intersection& hit = *parent.intersection;
    const Vec3<float> d = parent.ray ? parent.ray->direction : Vec3<float>(0, 0, -1);
    const float rayIor = parent.ray ? parent.ray->ior : 1.0f;
    bool totalInternal = false;
    Vec3<float> direction;
    float childIor = ior;
    // A ray whose index equals the material's is taken to be inside it and leaves into index 1.
    // With glass of 1.5, a ray of index 1 enters and carries 1.5; at the next glass hit the
    // indices match and it goes on with 1, or keeps 1.5 on total internal reflection. The exact
    // comparison works because the child's index is a plain copy of `ior`.
    if (ior != rayIor) {
        direction = vec3Refract(d, hit.normal, rayIor, ior, &totalInternal);
    } else {
        direction = vec3Refract(d, hit.normal, rayIor, 1.0f, &totalInternal);
        childIor = totalInternal ? rayIor : 1.0f;
    }
    return traceChild(parent, RayRefraction, direction, hit.position - hit.normal * biasOf(parent), childIor,
                      pathLength);
}

// Cosine-distributed directions already contain the cosine term of diffuse reflection, so the
// caller multiplies the result by the diffuse colour alone. A render context is required here and
// in `traceUniform`.
Color PathTracerPreRenderer::traceDiffuse(ShaderContext& parent, uint32_t& pathLength) {
    const Intersection& hit = *parent.intersection;
    MersenneTwister& random = parent.renderContext->getRandom();
    return traceChild(parent, RayFinalGather, sampleCosineHemisphere(random, hit.normal),
                      hit.position + hit.normal * biasOf(parent), parent.ray ? parent.ray->ior : 1.0f, pathLength);
}

Color PathTracerPreRenderer::traceUniform(ShaderContext& parent, uint32_t& pathLength) {
    const Intersection& hit = *parent.intersection;
    MersenneTwister& random = parent.renderContext->getRandom();
    Vec3<float> v;
    // Draws points in the cube until one falls inside the unit sphere, which makes the direction
    // uniform over the whole sphere, below the surface included. About 52 % of the draws are
    // accepted. The zero vector is rejected because it has no direction to normalise.
    do {
        v = Vec3<float>(random.nextFloatClamped() * 2.0f - 1.0f, random.nextFloatClamped() * 2.0f - 1.0f,
                        random.nextFloatClamped() * 2.0f - 1.0f);
    } while (v.lengthSquared() > 1.0f || v.lengthSquared() == 0.0f);
    return traceChild(parent, RayFinalGather, vec3Normalized(v), hit.position + hit.normal * biasOf(parent),
                      parent.ray ? parent.ray->ior : 1.0f, pathLength);
}

} // namespace kx
