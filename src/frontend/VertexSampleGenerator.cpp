/*
 * Turns a point on a triangle into the intersection and primary ray that shading expects, as if a
 * ray had struck the surface there. The base generator builds both directly from the barycentric
 * point and the bake settings. The transfer generator calls it first and then searches along that
 * ray for a matching point on the source instances, which replaces the hit. The original target
 * hit is kept in an extra-data slot for shading to read. An intersection left invalid means there
 * is no surface sample at the point.
 */
#include "frontend/VertexSampleGenerator.h"

#include "core/Geometry.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/IntersectionConverter.h"
#include "scene/Camera.h"
#include "scene/Instance.h"
#include "scene/TrianglePrimitive.h"
#include "shading/EnvironmentShaders.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kx {

namespace {

// A sample facing away from the camera by more than this is skipped when
// the bake is view dependent.
constexpr float kFacingLimit = -0.001f;

// Copies the raw bytes of the intersection, so the slot must be at least that large; the
// constructor defines it with exactly this size. A missing frame or a negative slot is skipped.
void storeTarget(ExtraDataFrame* data, int32_t slot, const Intersection& target) {
    if (!data || slot < 0) return;
    if (unsigned char* bytes = data->getSlot(slot)) std::memcpy(bytes, static_cast<const void*>(&target), sizeof(Intersection));
}

} // namespace

VertexBakeSampleGenerator::VertexBakeSampleGenerator(const VertexBakeSettingsBase& vertexSettings,
                                                     IntersectionExtraDataHandler* registry)
    : vertexSettings(vertexSettings) {
    if (registry)
        targetIntersectionSlot = registry->define("targetIntersection", static_cast<int32_t>(sizeof(Intersection)));
}

// Maps 0 to 1 onto the integers 0 to 1024. Subtracting 0.5 makes the rounding act like a floor,
// and the factor just under 1 keeps x = 1 at 1024. The tiny addend keeps x = 0 off exactly -0.5,
// which lround would round to -1.
int32_t VertexBakeSampleGenerator::sampleIndexOf(float x) {
    return static_cast<int32_t>(std::lround(x * 1025.0f * 0.9999994f - 0.5f + 3e-7f));
}

void VertexBakeSampleGenerator::generate(RenderContext& context, const Instance& instance, const Triangle& triangle,
                                         const Vec2<float>& uv, float footprint, Intersection& intersection,
                                         Ray& ray) const {
    // The target point, its normals as the mesh has them (not turned
    // towards any ray).
    Ray local;
    local.direction = Vec3<float>();
    Intersection L;
    IntersectionConverter::RawHit hit;
    hit.primitive = &triangle;
    hit.instance = &instance;
    hit.distance = 1.0f;
    hit.u = uv.x;
    hit.v = uv.y;
    // Returning here, or at the facing test below, leaves the caller's intersection and ray
    // untouched.
    if (!IntersectionConverter(hit, local, L, context.settings, context.objectDataCache).convert()) return;
    if (L.isFlipped()) {
        L.normal = -L.normal;
        L.geometricNormal = -L.geometricNormal;
        L.setFlag(Intersection::kFlagFlipped, false);
    }

    const Vec3<float> eye = context.camera ? context.camera->getEyePosition() : Vec3<float>();
    // The signed height of the eye above the surface's tangent plane, a length and not a cosine.
    // For a point at the origin with normal (0, 0, 1) and the eye at (0, 0, 5) it is 5; baking the
    // back gives s * t = -5, so a view dependent bake skips the point.
    const float t = -(L.position - eye).dot(L.normal);
    float s = 1.0f;
    const int direction = vertexSettings.normalDirection.get();
    if (direction == NormalDirectionBack) s = -1.0f;
    else if (direction == NormalDirectionCamera) s = t < 0.0f ? -1.0f : 1.0f;
    // With the camera direction s takes the sign of t, so s * t is not negative and this test
    // skips nothing.
    if (vertexSettings.viewDependent.get() && s * t < kFacingLimit) return;

    L.normal = L.normal * s;
    // Keeps the geometric normal on the same side as the shading normal after the turn.
    if (L.geometricNormal.dot(L.normal) < 0.0f) L.geometricNormal = -L.geometricNormal;

    const Vec3<float> centre = instance.transformPoint(triangle.interpolatePosition(Vec2<float>(1.0f / 3.0f, 1.0f / 3.0f)));
    // Pulls the point towards the triangle's centre, away from edges it shares with other
    // geometry: a bias of 0 leaves it in place, 1 puts it on the centre. The normal is still the
    // one of the original point.
    L.position = L.position + (centre - L.position) * vertexSettings.vertexBias.get();

    const float bias = context.settings ? context.settings->bias.get() : 0.0f;
    // Looks straight down the normal from just above the surface. This is also the way out when
    // there is no camera to look from.
    if (vertexSettings.orthoRefl.get() || !context.camera) {
        local.origin = L.position + L.normal * (2.0f * bias);
        local.direction = -L.normal;
    } else {
        local.origin = eye;
        local.direction = vec3Normalized(L.position - eye);
        L.distance = (L.position - eye).length();
    }
    Vec3<float> t1;
    Vec3<float> t2;
    vec3OrthonormalBasis(local.direction, t1, t2);
    // The footprint spans two axes perpendicular to the ray, and the zero direction differentials
    // keep it the same width along the ray.
    local.dOdx = t1 * footprint;
    local.dOdy = t2 * footprint;
    local.dDdx = Vec3<float>();
    local.dDdy = Vec3<float>();
    local.type = RayPrimary;

    // Stored only now that normal, position and distance are final, so the slot agrees with the
    // intersection returned below.
    storeTarget(L.objectData, targetIntersectionSlot, L);

    const bool defaultLight = context.settings && context.settings->defaultLight.get();
    // The default light case draws no number, so it also leaves the random sequence where it was.
    local.sampleIndex =
        defaultLight ? UINT32_MAX : static_cast<uint32_t>(sampleIndexOf(context.getRandom().nextFloatClamped()));

    intersection = L;
    // Copied field by field, so whatever else the caller's ray was constructed with, such as its
    // serial, stays.
    ray.origin = local.origin;
    ray.direction = local.direction;
    ray.dOdx = local.dOdx;
    ray.dOdy = local.dOdy;
    ray.dDdx = local.dDdx;
    ray.dDdy = local.dDdy;
    ray.type = local.type;
    ray.sampleIndex = local.sampleIndex;
}

VertexTransferSampleGenerator::VertexTransferSampleGenerator(const InstanceSets& sources, const InstanceSets& envelopes,
                                                             const RenderSettingsBase& renderSettings,
                                                             const VertexBakeSettingsBase& vertexSettings,
                                                             const SurfaceTransferSettingsBase& transferSettings,
                                                             IntersectionExtraDataHandler* registry)
    : VertexBakeSampleGenerator(vertexSettings, registry), sources(sources), envelopes(envelopes),
      search(transferSettings, renderSettings),
      bakeEnvironment(std::make_unique<ConstantEnvironmentShader>(vertexSettings.bgColor.get(), 1.0f, "bakeEnv")) {}

VertexTransferSampleGenerator::~VertexTransferSampleGenerator() = default;

void VertexTransferSampleGenerator::generate(RenderContext& context, const Instance& instance,
                                             const Triangle& triangle, const Vec2<float>& uv, float footprint,
                                             Intersection& intersection, Ray& ray) const {
    VertexBakeSampleGenerator::generate(context, instance, triangle, uv, footprint, intersection, ray);
    if (!intersection.isValid()) return;
    const auto found = sources.find(&instance);
    // A target without an entry in sources keeps the base generator's hit and is shaded as itself.
    if (found == sources.end()) return;
    const std::set<const Instance*>* bounds = nullptr;
    if (search.getTransferSettings().usingEnvelopes.get()) {
        const auto e = envelopes.find(&instance);
        if (e != envelopes.end()) bounds = &e->second;
    }
    // Taken before the search, which overwrites intersection with the hit on the source.
    const Intersection target = intersection;
    RayHit hit;
    // The base generator stored the target in its own hit's frame; after a transfer objectData can
    // be a different one, so the target is stored again.
    if (search.transfer(ray, intersection, hit, found->second, bounds, context, bakeEnvironment.get()))
        storeTarget(intersection.objectData, targetIntersectionSlot, target); // what shading of the source reads
    // The search may leave no valid hit. A valid one gets its normals turned towards the ray,
    // unlike the base generator's, whose side follows normalDirection.
    if (intersection.isValid()) intersection.faceForward(ray.direction);
}

} // namespace kx
