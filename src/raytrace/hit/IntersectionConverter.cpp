/*
 * Turns one raw hit into a shading record by double dispatch: convert() hands the converter to the
 * hit primitive, whose accept() calls back the visit method for its kind. Whichever visit runs,
 * fillCommon() first rebuilds the record, the geometry is then written in world space, and
 * transferDifferentials() comes last because it reads the finished normal and changes the ray.
 * Plain and moving triangles share fillTriangle(), where the order matters: the normal before the
 * tangents adjusted against it, and the object data before the extra UV sets stored in it.
 */
#include "raytrace/hit/IntersectionConverter.h"

#include "config/RenderSettings.h"
#include "core/Geometry.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/MotionTriangle.h"
#include "scene/CylinderPrimitive.h"
#include "scene/Instance.h"
#include "scene/PNTriangle.h"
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

// Removes the part of `v` along the unit `n` when asked, then normalises
// when asked.
Vec3<float> adjustTangent(Vec3<float> v, const Vec3<float>& n, bool orthogonalise, bool normalise) {
    // Projection comes before normalising because it shortens the vector: v = (3, 0, 4) with n =
    // (0, 0, 1) becomes (3, 0, 0) and then (1, 0, 0).
    if (orthogonalise) v -= n * n.dot(v);
    if (normalise) vec3Normalize(v);
    return v;
}

} // namespace

bool IntersectionConverter::convert() {
    // A distance of exactly 0 is still a hit; only negative distances count as a miss.
    if (!hit.primitive || !hit.instance || hit.distance < 0.0f) return false;
    return hit.primitive->accept(*this);
}

void IntersectionConverter::fillCommon() {
    // A material set on the instance overrides the primitive's own, so instances of one shape can
    // be shaded differently.
    const MaterialInterface* material = hit.instance->material ? hit.instance->material : hit.primitive->getMaterial();
    const float barycentric[2] = {hit.u, hit.v};
    const uint32_t renderFlags = hit.instance->renderFlags.flags;
    // Without a material or a surface shader the hit counts as not opaque.
    const uint8_t opaque = material && material->surface && material->surface->opaque ? 1 : 0;
    const Vec3<float> zero;
    // This replaces the whole record, so it has to run before a visit method writes its own
    // fields. Fields that the visit leaves alone keep the values given here, for example a null
    // object data pointer and zero biases.
    out = Intersection(1, hit.distance, zero, zero, Vec2<float>(), zero, material, hit.primitive, hit.source,
                       hit.instance, barycentric, &renderFlags, zero, zero, zero, zero, nullptr, 0.0f, 0.0f,
                       opaque);
}

bool IntersectionConverter::visitTriangle(const Triangle& triangle) { return fillTriangle(triangle, false); }

// Geometry is read from the inner triangle, while the record keeps pointing at the motion
// triangle, since fillCommon() stores the hit's own primitive.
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

    // The point rebuilt from the corners stays on the triangle, whereas the error of the ray point
    // grows with the distance. The ray point is needed where the stored corners do not describe
    // the surface that was hit.
    const Vec3<float> flatPoint = instance.transformPoint(triangle.interpolatePosition(b));
    const Vec3<float> rayPoint = ray.origin + ray.direction * hit.distance;
    if (hit.hasNormal) {
        // A displaced micro-triangle: the flat triangle is not the surface.
        out.position = rayPoint;
        out.normal = hit.normal;
        out.geometricNormal = hit.normal;
    } else {
        // The shape's corners do not include the motion, so a moving triangle takes its position
        // from the ray.
        out.position = moving ? rayPoint : flatPoint;
        out.normal = vec3Normalized(instance.transformNormal(triangle.interpolateNormal(b)));
        out.geometricNormal = vec3Normalized(instance.transformNormal(triangle.getFaceNormal()));
    }

    // The tangent frame follows the vertex list's default UV set, while the record's `uv` is read
    // from set 0; the two need not be the same set.
    const uint32_t frameSet = triangle.shape->vertexList->getDefaultUVSet();
    out.tangent = adjustTangent(instance.transformVector(triangle.interpolateTangent(frameSet, b)), out.normal,
                                orthogonalise, normalise);
    out.bitangent = adjustTangent(instance.transformVector(triangle.interpolateBitangent(frameSet, b)), out.normal,
                                  orthogonalise, normalise);
    Vec3<float> dPdu;
    Vec3<float> dPdv;
    triangle.computeTangentFrame(dPdu, dPdv, frameSet, oddUVFlipping);
    // The derivatives are made unit length whatever the settings say; the orthogonalise and
    // normalise options apply to the tangent and bitangent only.
    out.dPdu = vec3Normalized(instance.transformVector(dPdu));
    out.dPdv = vec3Normalized(instance.transformVector(dPdv));
    out.uv = triangle.interpolateUV(0, b);
    out.color = triangle.interpolateColor(b);

    // The bias measures how far a curved patch lies from the flat triangle, which means nothing
    // when the hit is not on the shape's stored triangle. Displaced and moving hits therefore keep
    // both biases at 0.
    if (!hit.hasNormal && !moving) {
        Vec3<float> corners[3];
        Vec3<float> normals[3];
        for (unsigned c = 0; c < 3; ++c) {
            corners[c] = instance.transformPoint(triangle.getPosition(c));
            normals[c] = vec3Normalized(instance.transformNormal(triangle.getNormal(c)));
        }
        // World-space corners and unit normals, so the distance is in world
        // units; the record wants the distance, not its side.
        out.giBias = std::fabs(
            PNTriangle(corners[0], corners[1], corners[2], normals[0], normals[1], normals[2]).evaluate(b));
        // Either the shape or the instance's render flags can ask for the shadow offset; giBias is
        // filled in regardless.
        const bool curvedShadows = triangle.shape->shadowBias || (out.renderFlags & kCurvedShadowOffsets) != 0;
        out.shadowBias = curvedShadows ? out.giBias : 0.0f;
    }

    // The frame must exist before writeExtraUVSets(), which returns at once when the record has no
    // object data.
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
    // Starts at 1 because set 0 is already in the record. A shape with six sets writes 1, 2 and 3;
    // a shape with one set writes nothing.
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
    // A curve hit has a single coordinate along the axis, so position, normal, colour and the
    // first UV component are all evaluated at hit.u.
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
    // A point has no UV layout to derive tangents from, so the basis is built from the normal
    // alone.
    vec3OrthonormalBasis(out.normal, out.tangent, out.bitangent);
    if (objectData) out.objectData = objectData->pushObjectData(instance);
    transferDifferentials();
    return true;
}

// Replaces the ray's differential in place, so it may run only once per hit, after out.normal and
// out.distance are set.
void IntersectionConverter::transferDifferentials() {
    ray.setDifferential(ray.getDifferential().projectToPlane(out.normal, ray.direction, out.distance));
}

} // namespace kx
