#include "raytrace/hit/IntersectionConverter.h"

#include "config/RenderSettings.h"
#include "core/Geometry.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/MotionTriangle.h"
#include "scene/CylinderPrimitive.h"
#include "scene/Instance.h"
#include "scene/PointPrimitive.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kx {

namespace {

// Render-flag bit asking for curved shadow offsets on every triangle of the
// instance, whatever its shape says. It has no RenderStats name of its own.
constexpr uint32_t kCurvedShadowOffsets = 0x80000;

// UV sets a hit carries: set 0 in the record, the next ones in its object data.
constexpr uint64_t kCarriedUVSets = 4;

// How far the curved point-normal patch through the corners lies from the
// flat triangle at barycentric b (distance, not signed). Corners and unit
// normals in world space, so the answer is in world units.
// The patch is the cubic Bezier triangle of the curved PN construction.
float curvedPatchDistance(const Vec3<float> p[3], const Vec3<float> n[3], const Vec2<float>& b) {
    const auto edgePoint = [&](int i, int j) {
        return (p[i] * 2.0f + p[j] - n[i] * (p[j] - p[i]).dot(n[i])) * (1.0f / 3.0f);
    };
    const Vec3<float> b210 = edgePoint(0, 1);
    const Vec3<float> b120 = edgePoint(1, 0);
    const Vec3<float> b021 = edgePoint(1, 2);
    const Vec3<float> b012 = edgePoint(2, 1);
    const Vec3<float> b102 = edgePoint(2, 0);
    const Vec3<float> b201 = edgePoint(0, 2);
    const Vec3<float> e = (b210 + b120 + b021 + b012 + b102 + b201) * (1.0f / 6.0f);
    const Vec3<float> centre = (p[0] + p[1] + p[2]) * (1.0f / 3.0f);
    const Vec3<float> b111 = e + (e - centre) * 0.5f;

    const float u = b.x;
    const float v = b.y;
    const float w = 1.0f - u - v;
    const Vec3<float> surface = p[0] * (w * w * w) + p[1] * (u * u * u) + p[2] * (v * v * v) +
                                (b210 * (w * w * u) + b120 * (w * u * u) + b201 * (w * w * v) +
                                 b021 * (u * u * v) + b102 * (w * v * v) + b012 * (u * v * v)) *
                                    3.0f +
                                b111 * (6.0f * w * u * v);
    const Vec3<float> flat = p[0] * w + p[1] * u + p[2] * v;
    return (surface - flat).length();
}

// Removes the part of `v` along the unit `n` when asked, then normalises
// when asked.
Vec3<float> adjustTangent(Vec3<float> v, const Vec3<float>& n, bool orthogonalise, bool normalise) {
    if (orthogonalise) v -= n * n.dot(v);
    if (normalise) vec3Normalize(v);
    return v;
}

} // namespace

bool IntersectionConverter::convert() {
    if (!hit.primitive || !hit.instance || hit.distance < 0.0f) return false;
    return hit.primitive->accept(*this);
}

void IntersectionConverter::fillCommon() {
    const MaterialInterface* material = hit.instance->material ? hit.instance->material : hit.primitive->getMaterial();
    const float barycentric[2] = {hit.u, hit.v};
    const uint32_t renderFlags = hit.instance->renderFlags.flags;
    const uint8_t opaque = material && material->surface && material->surface->opaque ? 1 : 0;
    const Vec3<float> zero;
    out = Intersection(1, hit.distance, zero, zero, Vec2<float>(), zero, material, hit.primitive, hit.source,
                       hit.instance, barycentric, &renderFlags, zero, zero, zero, zero, nullptr, 0.0f, 0.0f,
                       opaque);
}

bool IntersectionConverter::visitTriangle(const Triangle& triangle) { return fillTriangle(triangle, false); }

bool IntersectionConverter::visitMotionTriangle(const MotionTriangle& triangle) {
    return fillTriangle(*triangle.triangle, true);
}

bool IntersectionConverter::fillTriangle(const Triangle& triangle, bool moving) {
    const Instance& instance = *hit.instance;
    fillCommon();
    const Vec2<float> b(hit.u, hit.v);
    const bool oddUVFlipping = !settings || settings->tsOddUVFlipping.get();
    const bool orthogonalise = !settings || settings->tsIntersectionOrthogonalization.get();
    const bool normalise = !settings || settings->tsIntersectionNormalization.get();

    const Vec3<float> flatPoint = instance.transformPoint(triangle.interpolatePosition(b));
    const Vec3<float> rayPoint = ray.origin + ray.direction * hit.distance;
    if (hit.hasNormal) {
        // A displaced micro-triangle: the flat triangle is not the surface.
        out.position = rayPoint;
        out.normal = hit.normal;
        out.geometricNormal = hit.normal;
    } else {
        out.position = moving ? rayPoint : flatPoint;
        out.normal = vec3Normalized(instance.transformNormal(triangle.interpolateNormal(b)));
        out.geometricNormal = vec3Normalized(instance.transformNormal(triangle.getFaceNormal()));
    }

    const uint32_t frameSet = triangle.shape->vertexList->getDefaultUVSet();
    out.tangent = adjustTangent(instance.transformVector(triangle.interpolateTangent(frameSet, b)), out.normal,
                                orthogonalise, normalise);
    out.bitangent = adjustTangent(instance.transformVector(triangle.interpolateBitangent(frameSet, b)), out.normal,
                                  orthogonalise, normalise);
    Vec3<float> dPdu;
    Vec3<float> dPdv;
    triangle.computeTangentFrame(dPdu, dPdv, frameSet, oddUVFlipping);
    out.dPdu = vec3Normalized(instance.transformVector(dPdu));
    out.dPdv = vec3Normalized(instance.transformVector(dPdv));
    out.uv = triangle.interpolateUV(0, b);
    out.color = triangle.interpolateColor(b);

    if (!hit.hasNormal && !moving) {
        Vec3<float> corners[3];
        Vec3<float> normals[3];
        for (unsigned c = 0; c < 3; ++c) {
            corners[c] = instance.transformPoint(triangle.getPosition(c));
            normals[c] = vec3Normalized(instance.transformNormal(triangle.getNormal(c)));
        }
        out.giBias = curvedPatchDistance(corners, normals, b);
        const bool curvedShadows = triangle.shape->shadowBias || (out.renderFlags & kCurvedShadowOffsets) != 0;
        out.shadowBias = curvedShadows ? out.giBias : 0.0f;
    }

    if (objectData) out.objectData = objectData->pushObjectData(instance);
    writeExtraUVSets(triangle);
    out.faceForward(ray.direction);
    transferDifferentials();
    return true;
}

void IntersectionConverter::writeExtraUVSets(const Triangle& triangle) const {
    if (!out.objectData) return;
    const Vec2<float> b(hit.u, hit.v);
    // Shading reaches UV sets 1 to 3 through the object data; further sets
    // are not carried.
    const uint64_t sets = std::min<uint64_t>(kCarriedUVSets, triangle.getUVSetCount());
    for (uint64_t k = 1; k < sets; ++k) {
        unsigned char* slot = out.objectData->getUVSet(static_cast<int32_t>(k));
        if (!slot) break; // the layout stores fewer sets than the shape has
        const Vec2<float> uv = triangle.interpolateUV(k, b);
        std::memcpy(slot, uv.data(), sizeof(float) * 2);
    }
}

bool IntersectionConverter::visitCylinder(const Cylinder& cylinder) {
    const Instance& instance = *hit.instance;
    fillCommon();
    const float t = hit.u;
    out.position = instance.transformPoint(cylinder.interpolatePosition(t));
    out.normal = vec3Normalized(instance.transformNormal(cylinder.interpolateNormal(t)));
    out.geometricNormal = out.normal;
    out.tangent = out.normal;
    out.uv = Vec2<float>(cylinder.interpolateParameter(t), 1.0f);
    out.color = cylinder.interpolateColor(t);
    out.faceForward(ray.direction);
    transferDifferentials();
    return true;
}

bool IntersectionConverter::visitPoint(const Point& point) {
    const Instance& instance = *hit.instance;
    fillCommon();
    out.position = instance.transformPoint(point.getPosition());
    out.normal = vec3Normalized(instance.transformNormal(point.getNormal()));
    out.geometricNormal = out.normal;
    vec3OrthonormalBasis(out.normal, out.tangent, out.bitangent);
    if (objectData) out.objectData = objectData->pushObjectData(instance);
    transferDifferentials();
    return true;
}

void IntersectionConverter::transferDifferentials() {
    ray.setDifferential(ray.getDifferential().projectToPlane(out.normal, ray.direction, out.distance));
}

} // namespace kx
