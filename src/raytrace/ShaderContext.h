// The handle through which shading code sees one hit: the intersection
// record, the ray that made it, the thread's render context and the
// per-evaluation state that shading nodes read and set; and through which it
// traces further rays, loops over lights and gathers.
#pragma once

#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Vec.h"
#include "raytrace/RayHit.h"

#include <cstdint>
#include <memory>
#include <set>

class LightIterator;

namespace kx {

class CompleteGrid;
class EnvironmentShaderInterface;
class GatherSamplerInterface;
class Instance;
class LightSourceBase;
class RenderContext;
class RunServices;
class SurfaceShaderInterface;
struct GatherParameters;
struct Intersection;
struct Ray;

// One occlusion ray's answer (ShaderContext::traceGatherRay).
struct GatherRayResult {
    bool hit = false;      // a surface was met
    float visibility = 1;  // 1 unoccluded, 0 blocked, between through transparency
    float distance = 0;    // to the occluder along the ray, world units
};

// Lives on the stack of the code that shades one hit and belongs to that
// thread, as does everything it points to. A context never outlives its
// intersection record or its ray. Fields are public: shading samples, nodes
// and integrators read and set them directly.
class ShaderContext {
public:
    // An ordered set of environment shaders (not owned) added to every ray
    // that leaves the scene from a context.
    using EnvironmentSet = std::set<const EnvironmentShaderInterface*>;

    // Stores the three pointers (not owned, any may be null); every other
    // field takes its default below.
    ShaderContext(Intersection* intersection, Ray* ray, RenderContext* renderContext);
    // Takes every field from `other` but sets allowRefraction and
    // allowTransparency to 1 and makes its own copy of extraEnvironments.
    ShaderContext(const ShaderContext& other);
    ShaderContext& operator=(const ShaderContext&) = delete;
    ~ShaderContext();

    // The one process-wide context whose fields are all zero (no render
    // context, intersection or ray). Read-only: it is shared by every
    // thread, so nothing evaluates against it.
    [[nodiscard]] static const ShaderContext& zeroContext();
    // A context equal to zeroContext(), owned by the caller, against which
    // the constant readers of shader blocks and the shading sample's
    // refraction flag evaluate nodes: the nesting counter and flags those
    // evaluations push live in it.
    [[nodiscard]] static ShaderContext makeZeroContext() { return ShaderContext(ZeroTag{}); }

    // The services of the run this context shades for: its render context's,
    // or RunServices::none() without one.
    [[nodiscard]] const RunServices& getServices() const;
    // The shading normal of the context's hit ((0, 0, 0) without one): the
    // reader plain shading samples are built with.
    [[nodiscard]] static Vec3<float> readShadingNormal(const ShaderContext& context);

    void setUVSet(uint32_t set) { uvSet = set; }
    [[nodiscard]] uint32_t getUVSet() const { return uvSet; }

    // Pushes a set bit on evalNesting around a nested evaluation (the oldest
    // bit is lost beyond eight levels) and pops it afterwards.
    void pushEvalNesting() { evalNesting = static_cast<uint8_t>(evalNesting * 2 + 1); }
    void popEvalNesting() { evalNesting = static_cast<uint8_t>(evalNesting >> 1); }

    // The change of the texture coordinates of uvSet across one pixel in
    // image x (`dTdX`) and y (`dTdY`), each multiplied component-wise by
    // `scale`. Uses the override when hasDerivativeOverride is set, else asks
    // the hit primitive with the ray's origin derivatives. No intersection,
    // primitive, instance or ray, or a primitive that cannot answer: both
    // outputs (0, 0) and false.
    [[nodiscard]] bool getTextureDerivatives(Vec2<float>& dTdX, Vec2<float>& dTdY, const Vec2<float>& scale) const;

    // The render camera's world-to-camera matrix; the identity without a
    // render context or camera.
    [[nodiscard]] Mtx4<float> getCameraMatrix() const;
    // The render camera's camera-to-world matrix; the identity without one.
    [[nodiscard]] Mtx4<float> getCameraToWorldMatrix() const;
    // The frame settings' resolution (width, height) in pixels; (0, 0)
    // without a render context or frame settings.
    [[nodiscard]] Vec2<int> getResolution() const;

    // Casting. Every query goes through the render context's grid and is
    // counted in its ray counter; without a render context or grid nothing
    // is hit (hit.distance -1).
    //
    // The nearest hit up to `maxDistance` (no limit when not above 0).
    [[nodiscard]] bool intersect(Ray& ray, RayHit& hit, float maxDistance);
    // The nearest hit's distance, or 3.4028235e38 when nothing is hit.
    [[nodiscard]] float traceDistance(Ray& ray);
    // The nearest hit up to `maxDistance` on the undisplaced geometry, with
    // hits on the shaded instance skipped unless it self-occludes;
    // `startOffset` (world units) is how far behind its origin the ray may
    // meet the flat surface under a displaced one. `hit.distance` is counted
    // from `ray`'s origin (negative for a hit behind it); `ray` is left as
    // it was.
    [[nodiscard]] bool occlusionIntersect(Ray& ray, RayHit& hit, float maxDistance, float startOffset);
    // Whether occlusionIntersect finds a hit, without asking which where
    // the rules allow: on a surface that may occlude itself, the walk ends
    // at the first hit it meets.
    [[nodiscard]] bool occluded(Ray& ray, float maxDistance, float startOffset);
    // The grid whose occludedUndisplaced answers traceGatherRay without
    // distances for every ray of a gather with `parameters` and
    // `startOffset`, or null where the rules need more than one walk.
    [[nodiscard]] const CompleteGrid* plainOcclusionGrid(const GatherParameters& parameters, float startOffset) const;

    // Shading. Each shades a child ray with a child context; the colours are
    // RGBA and include the ray's weight as the materials apply it.
    //
    // Makes `ray` a child of this context's ray (parent and time) and shades
    // what it hits, or the environment for an Environment ray or a miss.
    [[nodiscard]] Color shadeRay(Ray& ray);
    // The colour of this context's ray leaving the scene: the extra
    // environments, then the ray's own environment or else the camera's for
    // the ray's type, times the camera's intensity.
    [[nodiscard]] Color getEnvironmentColor();
    // The indirect irradiance (RGB) arriving at the hit, caustics included,
    // from the run's indirect light (black without one, reported once per
    // run): what lights that stand for indirect light deliver.
    [[nodiscard]] Vec3<float> getIndirectIrradiance();
    // Like shadeRay, but the hit fades into the environment between the
    // distances `falloffStart` and `falloffEnd` (world units) and beyond;
    // `ray`'s parent and time stay as the caller set them.
    [[nodiscard]] Color traceWithFalloff(Ray& ray, float falloffStart, float falloffEnd);
    // This context's ray continued unchanged as an Image Plane ray: the
    // background behind the surface.
    [[nodiscard]] Color traceImagePlane();
    // The surface seen through this hit with the filter colour
    // `transparency`; black past the transparency depth or for filters and
    // paths too dark to matter.
    [[nodiscard]] Color traceTransparency(const Color& transparency);
    // The mirror reflection about `normal` (unit, world space) weighted by
    // `color`. Past `maxDepth` or the depth settings only the environment
    // is seen; Final Gather rays reflect nothing. `environment` (may be
    // null) is what the reflected ray sees when it leaves the scene. With
    // `falloff` it fades out as traceWithFalloff does.
    [[nodiscard]] Color traceReflection(const Vec3<float>& normal, const Color& color, int maxDepth,
                                        EnvironmentShaderInterface* environment, bool falloff, float falloffStart,
                                        float falloffEnd);
    // The same along the sampled glossy `direction` (unit, world space); a
    // direction below the geometric surface is bent above it and written
    // back. `normal` is not used.
    [[nodiscard]] Color traceGlossyReflection(const Vec3<float>& normal, const Color& color, Vec3<float>& direction,
                                              int maxDepth, EnvironmentShaderInterface* environment, bool falloff,
                                              float falloffStart, float falloffEnd);
    // The refraction along `direction` (unit, world space) into a medium of
    // index `ior` (`leaving`: out of the object), weighted by `color`.
    [[nodiscard]] Color traceRefraction(bool leaving, const Vec3<float>& direction, const Color& color, int maxDepth,
                                        float ior);
    // The transmission from `from` to `lightPoint` (world space) for
    // `light` (may be null): white when nothing counts in between, black
    // (alpha 0) behind an opaque surface, the product of the filters of the
    // transparent ones otherwise. Hits on `instance` (the shaded one) count
    // only when it self-occludes. Consults and fills the render context's
    // shadow cache.
    [[nodiscard]] Color traceShadow(const Vec3<float>& from, const Vec3<float>& lightPoint, const Instance* instance,
                                    const LightSourceBase* light);

    // Lights. The loop visits the render context's light manager and asks
    // the run's light loop (RunServices::lights) for each light's colour and
    // cosine; without a manager there are no lights, and without a light
    // loop neither (reported once per run). P is a world-space point, N a
    // unit normal.
    //
    // Starts `out` on the lights reaching the hit position (link and
    // influence tests at the hit instance). Leaves `out` as it is without an
    // intersection or light manager: pass a fresh iterator.
    void getLights(LightIterator& out) const;
    // The sum over those lights of colour times cosine at (P, N), for the
    // lights whose cosine is above 0, with shadows. The hit record's
    // position and normal are P and N for the duration of the call.
    [[nodiscard]] Color illuminateAt(const Vec3<float>& P, const Vec3<float>& N);
    // The same without the indirect lights (pass bit "indirectillum").
    [[nodiscard]] Color sumDirectLight(const Vec3<float>& P, const Vec3<float>& N);
    // The same over only the indirect lights.
    [[nodiscard]] Color sumPassLight(const Vec3<float>& P, const Vec3<float>& N);
    // Like sumDirectLight, but a light is taken when its cosine for the
    // facing normal Nf is 0 or more, and weighted by its cosine for N
    // whatever its sign.
    [[nodiscard]] Color sumDirectLightFacing(const Vec3<float>& P, const Vec3<float>& N, const Vec3<float>& Nf);
    // Whether lights should shadow this hit: the shadow pass bit is set, the
    // hit receives shadows and the ray is shallower than shadowDepth.
    [[nodiscard]] bool shadowsEnabled() const;

    // Gathering.
    //
    // Writes the frame of `parameters.space` into `sampler`. An unknown space
    // logs an ERROR, writes a zero frame and returns false; so does a space
    // that needs a hit (1 to 5) on a context without one, silently.
    bool computeGatherSpace(const GatherParameters& parameters, GatherSamplerInterface& sampler) const;
    // Samples the hemisphere above the hit into `sampler` as
    // `parameters.sampleType` asks: occlusion, final-gather radiance or the
    // spherical-harmonics gathers (any other type does nothing). `surface`
    // is the shaded hit's surface shader whose GI factors scale gathered
    // radiance; null takes the hit material's. Does nothing without an
    // intersection, ray or render context, or when the space is refused.
    void gather(GatherSamplerInterface& sampler, const GatherParameters& parameters,
                const SurfaceShaderInterface* surface = nullptr);
    // One occlusion ray `ray` (moved along as hits are skipped or passed)
    // with `parameters`' distance, transparency and self rules.
    // `startOffset` as for occlusionIntersect. Without `distances` the
    // answer's distance is not looked for where that saves work: a ray
    // blocked outright then reports parameters' maxDistance.
    [[nodiscard]] GatherRayResult traceGatherRay(Ray& ray, const GatherParameters& parameters, float startOffset,
                                                 bool distances = true);

    RenderContext* renderContext = nullptr; // per-thread state: grid, pass, lights, settings, camera, caches
    Intersection* intersection = nullptr;   // the hit being shaded
    Ray* ray = nullptr;                     // the ray that produced the hit
    // Shading samples and integrators push a 1 bit around a nested
    // evaluation and pop it afterwards.
    uint8_t evalNesting = 0;
    uint8_t allowRefraction = 1;       // materials may trace refraction rays
    uint8_t allowTransparency = 1;     // materials may continue rays through transparent surfaces
    uint8_t secondary = 0;             // nodes evaluate their secondary variants
    uint8_t hasDerivativeOverride = 0; // the two overrides replace the primitive's derivatives
    Vec2<float> dTdXOverride;          // texture-coordinate change across the pixel in image x
    Vec2<float> dTdYOverride;          // the same in image y
    uint32_t passMask = 0xFFFFFFFFu;   // pass bits shading computes; components with a clear bit are skipped
    uint32_t uvSet = 0;                // UV set of texture lookups
    Vec2<float> uvOffset;              // added to the hit's UV by the uvCoord value; set by placement nodes
    // When non-null, the normal that normal-dependent nodes and gathers use
    // instead of the hit's shading normal. Not owned.
    Vec3<float>* normalOverride = nullptr;
    // The RGBA pixel an output shader is processing, while it evaluates its
    // network for that pixel; null otherwise. Not owned.
    const Color* colorUnderEvaluation = nullptr;
    // Owned; null when no extra environment is set.
    std::unique_ptr<EnvironmentSet> extraEnvironments;

private:
    struct ZeroTag {};
    explicit ShaderContext(ZeroTag);
};

// Puts a context's normalOverride back to the value it had when the guard
// was made, at scope exit: nodes that set a bumped normal while they
// evaluate their inputs restore it this way.
class restoreNormalOverride {
public:
    explicit restoreNormalOverride(ShaderContext& context)
        : context(context), saved(context.normalOverride) {}
    ~restoreNormalOverride() { context.normalOverride = saved; }
    restoreNormalOverride(const restoreNormalOverride&) = delete;
    restoreNormalOverride& operator=(const restoreNormalOverride&) = delete;

private:
    ShaderContext& context;
    Vec3<float>* saved;
};

} // namespace kx
