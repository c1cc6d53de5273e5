/*
 * Turns a texel of the bake image into a surface point, as if a ray had hit it, without tracing
 * one. generate looks up the triangle under the texel in UV space, gets its barycentric weights
 * from computeTexelBarycentrics, and builds position, normals and tangents from them. It then
 * makes up a ray that ends at that point and fills the hit, the object data and the intersection
 * to match. Texels without a usable surface go through miss and see the bake environment. The
 * lookup, the environment and the slot numbers are set up in the constructor and only read
 * afterwards, while changing state stays in the caller's context.
 */
#include "frontend/TexBakeSampleGenerator.h"

#include "config/FrameSettings.h"
#include "core/Log.h"
#include "raytrace/DisplacedTriangle.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/UVTriangleWeights.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "sampling/ImageSample.h"
#include "scene/Camera.h"
#include "scene/Instance.h"
#include "scene/Meshificator.h"
#include "scene/PNTriangle.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/UVTransform.h"
#include "shading/EnvironmentShaders.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kx {

namespace {

constexpr int kChannel = 6;
// Render-flag bit asking for curved shadow offsets on every triangle of the
// instance, whatever its shape says.
constexpr uint32_t kCurvedShadowOffsets = 0x80000;
// Bits of the instance's flag word that a bake intersection does not carry.
constexpr uint32_t kClearedBakeFlags = 0x100 | 0x200;
// UV sets a hit carries: set 0 in the record, the next ones in its object data.
constexpr uint64_t kCarriedUVSets = 4;

// Normalised when it has length; a zero vector stays zero.
Vec3<float> normalisedOrZero(const Vec3<float>& v) {
    const float l2 = v.lengthSquared();
    if (!(l2 > 0.0f)) return v;
    return v * static_cast<float>(1.0 / std::sqrt(static_cast<double>(l2)));
}

} // namespace

TexBakeSampleGenerator::TexBakeSampleGenerator(const Camera& camera, const TextureBakeSettingsBase& bakeSettings,
                                               const RenderSettingsBase& renderSettings,
                                               const FrameSettingsBase& frameSettings, Vec2<int> resolution,
                                               const std::vector<UVLookupInstance>& bakeInstances, int windingOrder,
                                               const Vec4& uvRange, const Vec4& regionUVRange,
                                               IntersectionExtraDataHandler* registry)
    : camera(camera), bakeSettings(bakeSettings), renderSettings(renderSettings), resolution(resolution),
      uvRange(uvRange) {
    // Without a registry the slots stay at -1, which generate takes as "do not write". The sizes
    // must cover what it copies there: the second slot holds a pointer, the third a whole
    // Intersection.
    if (registry) {
        bakeUVSetSlot = registry->define("bakeUVSetIndex", 4);
        targetShapeSlot = registry->define("targetBakeShape", 8);
        targetIntersectionSlot = registry->define("targetIntersection", static_cast<int32_t>(sizeof(Intersection)));
    }
    uvLookup = std::make_unique<UVLookup>(bakeInstances, windingOrder, uvRange, regionUVRange,
                                          frameSettings.renderThreads.get());
    // `this->` selects the member held by value, not the parameter of the same name.
    bakeEnvironment = std::make_unique<ConstantEnvironmentShader>(this->bakeSettings.bgColor.get(),
                                                                  frameSettings.inputGamma.get(), "bakeEnv");
}

// Defined here because the header only forward-declares EnvironmentShaderInterface, and unique_ptr
// needs the complete type to delete it.
TexBakeSampleGenerator::~TexBakeSampleGenerator() = default;

void TexBakeSampleGenerator::miss(Ray& ray, RayHit& hit) const {
    // The ray borrows the environment, so the generator must outlive its shading.
    ray.environment = bakeEnvironment.get();
    hit.distance = -1.0f;
}

bool TexBakeSampleGenerator::computeTexelBarycentrics(const UVTriangleEntry& entry, const Vec2<float>& point,
                                                      float weights[3]) const {
    const float du = uvRange.e2 - uvRange.e0;
    const float dv = uvRange.e3 - uvRange.e1;
    // A range without width or height maps no texel onto any triangle.
    if (!(du != 0.0f) || !(dv != 0.0f)) return false;
    Vec2<float> t[3];
    for (unsigned c = 0; c < 3; ++c) {
        const Vec2<float> uv = entry.getUV(c);
        // The -0.5 puts texel centres on whole numbers, the convention of `point`. At 1024 texels
        // over a range of 0 to 1, u = 0.5 becomes 511.5.
        t[c] = Vec2<float>(static_cast<float>(resolution.x) * (uv.x - uvRange.e0) / du - 0.5f,
                           static_cast<float>(resolution.y) * (uv.y - uvRange.e1) / dv - 0.5f);
    }
    Vec2<float> q = point;
    const bool near = entry.nearMiss != 0;
    if (near) {
        Vec2<float> closest[3];
        float d[3];
        // For a point outside the triangle, finds the closest point on each edge, from corner k to
        // the next. Clamping s keeps it between the corners, and an edge without length uses its
        // first corner instead of dividing by zero.
        for (unsigned k = 0; k < 3; ++k) {
            const Vec2<float> a = t[k];
            const Vec2<float> e = t[(k + 1) % 3] - a;
            const float l2 = e.lengthSquared();
            const float s = l2 > 0.0f ? std::clamp((q - a).dot(e) / l2, 0.0f, 1.0f) : 0.0f;
            closest[k] = a + e * s;
            d[k] = (q - closest[k]).lengthSquared();
        }
        // On a tie the later edge is taken; where two edges tie at their shared corner, both
        // closest points are that corner.
        q = (d[0] < d[1] && d[0] < d[2]) ? closest[0] : (d[1] < d[2] ? closest[1] : closest[2]);
    }
    // A near miss keeps its point a little inside the triangle.
    if (!uvTriangleWeights(t, q, near ? 0.01f : 0.0f, near ? 0.99f : 1.0f, weights)) {
        printMessage(ERROR, kChannel, "TexBakeSampleGenerator: Non-invertible matrix!");
        return false;
    }
    return true;
}

void TexBakeSampleGenerator::applyEdgeBias(const UVTriangleEntry& entry, const Vec2<float>& bary,
                                           const Vec3<float>& dPdx, const Vec3<float>& dPdy,
                                           Vec3<float>& position) const {
    const Instance& instance = *entry.instance;
    const Triangle& tri = *entry.triangle;
    // a, b and c weigh corners 1, 2 and 0. The smallest weight names the corner whose opposite
    // edge is used: for bary (0.1, 0.3), c is 0.6, so a is smallest and the edge runs from corner
    // 0 to corner 2.
    const float a = bary.x;
    const float b = bary.y;
    const float c = 1.0f - a - b;
    unsigned first = 1;
    unsigned second = 2;
    if (a < b && a < c) {
        first = 0;
        second = 2;
    } else if (b < a && b < c) {
        first = 0;
        second = 1;
    }
    const Vec3<float> A = instance.transformPoint(tri.getPosition(first));
    const Vec3<float> E = instance.transformPoint(tri.getPosition(second)) - A;
    const float L = E.length();
    // A zero edge or a footprint without area gives no direction to move in.
    if (!(L > 0.0f)) return;
    const Vec3<float> Ehat = E * (1.0f / L);
    // The square root of the texel's world-space area acts as its side length. Perpendicular steps
    // of 0.02 give 0.02, and an edge bias of 0.5 makes the wanted offset 0.01.
    const float o = std::sqrt(vec3Cross(dPdx, dPdy).length()) * bakeSettings.edgeBias.get();
    const Vec3<float> C = instance.transformPoint(tri.interpolatePosition(Vec2<float>(1.0f / 3.0f, 1.0f / 3.0f)));
    // J and Lc are how far along the edge the point and the centroid lie; M and Nc are their
    // distances from it.
    const float J = Ehat.dot(position - A);
    const float Lc = Ehat.dot(C - A);
    const float M = ((position - A) - Ehat * J).length();
    const Vec3<float> Dc = (C - A) - Ehat * Lc;
    const float Nc = Dc.length();
    if (!(Nc > 0.0f)) return;
    // Fades the push out towards the centroid's height: 1 on the edge, 0 where M reaches Nc.
    const float frac = (Nc - M) / Nc;
    // H is the room left, perpendicular to the edge, below the line from the nearer edge end to
    // the centroid. With L = 1, Lc = 0.5, Nc = 0.3, J = 0.25 and M = 0.05 that line is 0.15 high,
    // which leaves 0.10. The tests against 0 avoid a division by zero when the centroid stands
    // level with an end.
    float H = Nc;
    if (J < Lc && Lc != 0.0f) H = Nc * J / Lc - M;
    else if (L - Lc != 0.0f) H = Nc * (L - J) / (L - Lc) - M;
    const float d = o < H ? o : H;
    position += normalisedOrZero(Dc) * (d * frac);
    // What did not fit goes straight towards the centroid, seen from the point already moved: with
    // o = 0.12 and H = 0.10 that is 0.02.
    if (o > H) position += normalisedOrZero(C - position) * (o - H);
}

bool TexBakeSampleGenerator::generate(const ImageSample& sample, Ray& ray, Intersection& intersection, RayHit& hit,
                                      RenderContext& context) {
    const float width = static_cast<float>(resolution.x);
    const float height = static_cast<float>(resolution.y);
    const float px = sample.x + 0.5f;
    const float py = sample.y + 0.5f;
    ray.sampleIndex = static_cast<uint32_t>(sample.sampleId);

    UVTriangleEntry entry;
    Vec2<float> footLo;
    Vec2<float> footHi;
    const bool footprint = bakeSettings.conservativeRasterization.get();
    if (footprint) {
        // The footprint is the whole texel that contains the sample: x = 10.2 at width 100 gives
        // px = 10.7 and u from 0.10 to 0.11.
        footLo = Vec2<float>(std::floor(px) / width, std::floor(py) / height);
        footHi = Vec2<float>((std::floor(px) + 1.0f) / width, (std::floor(py) + 1.0f) / height);
    }
    float w[3];
    // The order counts: the size test guards the divisions in the lookup, and the lookup fills
    // `entry` before the weights are computed from it.
    if (!(width > 0.0f) || !(height > 0.0f) ||
        !uvLookup->findTriangle(Vec2<float>(px / width, py / height), entry, context.uvLookupCache,
                                footprint ? &footLo : nullptr, footprint ? &footHi : nullptr) ||
        !computeTexelBarycentrics(entry, Vec2<float>(sample.x, sample.y), w)) {
        miss(ray, hit);
        return false;
    }
    // w[0] and w[1] belong to corners 1 and 2; corner 0 has the remainder.
    const Vec2<float> bary(w[0], w[1]);
    const Instance& instance = *entry.instance;
    const Triangle& tri = *entry.triangle;
    // A material on the instance overrides the triangle's own.
    const MaterialInterface* material = instance.material ? instance.material : tri.getMaterial();

    // One texel's step in each axis, placed back into the shape's own UVs.
    Vec2<float> du(1.0f / width, 0.0f);
    Vec2<float> dv(0.0f, 1.0f / height);
    if (entry.uvTransform) {
        du = entry.uvTransform->inverseTransformUVVector(du);
        dv = entry.uvTransform->inverseTransformUVVector(dv);
    }
    Vec3<float> dPdx;
    Vec3<float> dPdy;
    // Without derivatives the differentials become zero, and with them the offset length in
    // applyEdgeBias.
    if (!tri.getPositionDerivatives(dPdx, dPdy, du, dv, entry.bakeUVSet, instance.getObjectToWorld())) {
        dPdx = Vec3<float>();
        dPdy = Vec3<float>();
    }
    // Neighbouring rays differ in origin but not in direction, so the footprint stays one texel
    // wide at any ray length.
    ray.dOdx = dPdx;
    ray.dOdy = dPdy;
    ray.dDdx = Vec3<float>();
    ray.dDdy = Vec3<float>();

    Vec3<float> P = instance.transformPoint(tri.interpolatePosition(bary));
    // Only the position moves. `bary` stays as it was, so normal, UVs and colour are still those
    // of the original point.
    if (bakeSettings.edgeBias.get() > 0.0f) applyEdgeBias(entry, bary, dPdx, dPdy, P);

    Vec3<float> N = vec3Normalized(instance.transformNormal(tri.interpolateNormal(bary)));
    // A negative tangent set falls back to set 0.
    const auto tangentSet = static_cast<uint64_t>(std::max(entry.tangentUVSet, 0));
    Vec3<float> T = normalisedOrZero(instance.transformVector(tri.interpolateTangent(tangentSet, bary)));
    Vec3<float> B = normalisedOrZero(instance.transformVector(tri.interpolateBitangent(tangentSet, bary)));

    Vec3<float> Ng;
    float shadowBias = 0.0f;
    float curvedDistance = 0.0f;
    if (entry.displacement) {
        // The displacement query takes a ray through the undisplaced point, so it must be set
        // before the call; the final ray is set further down. On this path the shadow bias and
        // curved distance stay 0.
        ray.origin = P + N;
        ray.direction = -N;
        getMicroTrianglePointNormal(ray, entry.displacement, instance, tri, bary, P, N);
        Ng = N;
    } else {
        Ng = instance.transformNormal(tri.getFaceNormal());
        const PNTriangle pn(tri.getPosition(0), tri.getPosition(1), tri.getPosition(2), tri.getNormal(0),
                            tri.getNormal(1), tri.getNormal(2));
        const float h = pn.evaluate(bary);
        const Vec3<float> curved = instance.transformPoint(tri.interpolatePosition(bary) + N * h);
        // The distance to the curved patch is always handed on, but it becomes a shadow bias only
        // if the shape or the render flag asks for it.
        curvedDistance = (P - curved).length();
        if (tri.shape->shadowBias || (instance.renderFlags.flags & kCurvedShadowOffsets) != 0)
            shadowBias = curvedDistance;
    }

    Vec3<float> dPdu;
    Vec3<float> dPdv;
    tri.computeTangentFrame(dPdu, dPdv, tangentSet, renderSettings.tsOddUVFlipping.get());
    dPdu = normalisedOrZero(instance.transformVector(dPdu));
    dPdv = normalisedOrZero(instance.transformVector(dPdv));
    Ng = normalisedOrZero(Ng);
    // Done before the normal may be flipped below, so T and B do not depend on the facing.
    fixTangentFrame(N, T, B, renderSettings.tsIntersectionOrthogonalization.get(),
                    renderSettings.tsIntersectionNormalization.get());

    const Vec3<float> V = P - camera.getEyePosition();
    // Positive when the normal looks towards the eye: with the eye at (0, 0, 5), P at the origin
    // and N = (0, 0, 1) it is 5. V is not normalised, so the value grows with distance.
    float facing = -V.dot(N);
    const int direction = bakeSettings.normalDirection.get();
    if (direction == NormalDirectionBack || (direction == NormalDirectionCamera && facing < 0.0f)) {
        N = -N;
        Ng = -Ng;
        facing = -facing;
    }
    // Comes after the flip: in camera mode `facing` is no longer negative, so nothing is dropped
    // there. The small tolerance keeps surfaces seen edge-on.
    if (bakeSettings.viewDependent.get() && facing < -0.001f) {
        miss(ray, hit);
        return false;
    }

    // Both forms keep origin + direction * distance equal to P. The first looks straight down the
    // normal from P + N at distance 1, the second from the eye.
    float distance = 1.0f;
    ray.type = RayPrimary;
    if (bakeSettings.orthoRefl.get()) {
        ray.origin = P + N;
        ray.direction = -N;
    } else {
        distance = V.length();
        ray.origin = camera.getEyePosition();
        ray.direction = normalisedOrZero(V);
    }

    hit.primitive = &tri;
    hit.instance = &instance;
    hit.source = nullptr;
    hit.distance = distance;
    hit.u = bary.x;
    hit.v = bary.y;
    hit.hasNormal = 0;

    ExtraDataFrame* objectData = context.objectDataCache ? context.objectDataCache->pushObjectData(instance) : nullptr;
    if (objectData) {
        // Set 0 travels in the intersection itself, so copying starts at 1: a triangle with six
        // sets fills 1, 2 and 3, one with a single set fills none.
        const uint64_t sets = std::min<uint64_t>(kCarriedUVSets, tri.getUVSetCount());
        for (uint64_t k = 1; k < sets; ++k) {
            unsigned char* slot = objectData->getUVSet(static_cast<int32_t>(k));
            if (!slot) break;
            const Vec2<float> uv = tri.interpolateUV(k, bary);
            std::memcpy(slot, uv.data(), sizeof(float) * 2);
        }
        if (bakeUVSetSlot >= 0) {
            if (unsigned char* slot = objectData->getSlot(bakeUVSetSlot))
                std::memcpy(slot, &entry.bakeUVSet, sizeof(entry.bakeUVSet));
        }
        if (targetShapeSlot >= 0 && entry.uvTransform) {
            if (unsigned char* slot = objectData->getSlot(targetShapeSlot)) {
                // Stores the address of the name, not its characters, so the string must outlive
                // the readers of the slot. Without a UV transform the slot is not written.
                const std::string* name = &entry.uvTransform->name;
                std::memcpy(slot, &name, sizeof(name));
            }
        }
    }

    const uint32_t renderFlags = instance.renderFlags.flags & ~kClearedBakeFlags;
    const float b2[2] = {bary.x, bary.y};
    const uint8_t opaque = material && material->surface && material->surface->opaque ? 1 : 0;
    intersection = Intersection(1, distance, P, N, tri.interpolateUV(0, bary), Ng, material, &tri, nullptr, &instance,
                                b2, &renderFlags, T, B, dPdu, dPdv, objectData, shadowBias, curvedDistance, opaque);
    intersection.color = tri.interpolateColor(bary);
    intersection.rasterPosition = Vec2<float>(sample.x, sample.y);
    // Must stay last, so that the byte copy includes the colour and raster position set just
    // above.
    if (objectData && targetIntersectionSlot >= 0) {
        if (unsigned char* slot = objectData->getSlot(targetIntersectionSlot))
            std::memcpy(slot, static_cast<const void*>(&intersection), sizeof(Intersection));
    }
    return true;
}

} // namespace kx
