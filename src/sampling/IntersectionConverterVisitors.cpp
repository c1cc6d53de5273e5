/*
 * Turns a primitive, and for normals and positions also a ray hit on it, into world-space normals,
 * world-space positions, surface areas or texture-space areas. Each visitor handles one quantity
 * with a method per primitive kind, leaves its answer in result and returns true. Motion triangles
 * are answered through the plain triangle they wrap, so the hit time plays no part.
 */
#include "sampling/IntersectionConverterVisitors.h"

#include "core/Geometry.h"
#include "raytrace/hit/MotionTriangle.h"
#include "scene/CylinderPrimitive.h"
#include "scene/Instance.h"
#include "scene/PointPrimitive.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"

#include <cmath>
#include <numbers>

namespace kx {

namespace {

Vec2<float> barycentricOf(const RayHit& hit) { return Vec2<float>(hit.u, hit.v); }

// Normalized after the transform, since a scaled instance changes the length of the vector.
Vec3<float> worldNormal(const Instance& instance, const Vec3<float>& normal) {
    return vec3Normalized(instance.transformNormal(normal));
}

// The corners are transformed before measuring, so uneven instance scaling is included.
// Perpendicular edges of 2 and 3 in world space give a cross product of length 6 and an area of 3.
float worldTriangleArea(const Instance& instance, const Triangle& triangle) {
    const Vec3<float> c0 = instance.transformPoint(triangle.getPosition(0));
    const Vec3<float> c1 = instance.transformPoint(triangle.getPosition(1));
    const Vec3<float> c2 = instance.transformPoint(triangle.getPosition(2));
    return 0.5f * vec3Cross(c1 - c0, c2 - c0).length();
}

float uvTriangleArea(const Triangle& triangle) {
    const uint64_t set = triangle.shape->vertexList->getDefaultUVSet();
    const Vec2<float>& a = triangle.getUV(0, set);
    const Vec2<float>& b = triangle.getUV(1, set);
    const Vec2<float>& c = triangle.getUV(2, set);
    // The signed sum changes sign with the winding of the UVs, so mirrored mappings need the
    // absolute value. Corners (0,0), (1,0) and (0,1) sum to 1 and give 0.5.
    return 0.5f * std::fabs(a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
}

} // namespace

bool NormalInterpolater::visitPoint(const Point& point) {
    result = worldNormal(*hit.instance, point.getNormal());
    return true;
}

bool NormalInterpolater::visitCylinder(const Cylinder& cylinder) {
    // Only the first hit coordinate is used, as the parameter between the two ends of the
    // cylinder.
    result = worldNormal(*hit.instance, cylinder.interpolateNormal(hit.u));
    return true;
}

bool NormalInterpolater::visitMotionTriangle(const MotionTriangle& triangle) {
    return visitTriangle(*triangle.triangle);
}

bool NormalInterpolater::visitTriangle(const Triangle& triangle) {
    result = worldNormal(*hit.instance, triangle.interpolateNormal(barycentricOf(hit)));
    return true;
}

bool PositionInterpolater::visitPoint(const Point& point) {
    result = hit.instance->transformPoint(point.getPosition());
    return true;
}

bool PositionInterpolater::visitCylinder(const Cylinder& cylinder) {
    result = hit.instance->transformPoint(cylinder.interpolatePosition(hit.u));
    return true;
}

bool PositionInterpolater::visitMotionTriangle(const MotionTriangle& triangle) {
    return visitTriangle(*triangle.triangle);
}

bool PositionInterpolater::visitTriangle(const Triangle& triangle) {
    result = hit.instance->transformPoint(triangle.interpolatePosition(barycentricOf(hit)));
    return true;
}

bool PrimitiveArea::visitPoint(const Point&) {
    result = 0.0f;
    return true;
}

// The lateral area of the cone frustum between the end circles.
bool PrimitiveArea::visitCylinder(const Cylinder& cylinder) {
    // Measured between the transformed end points, so the instance's scaling along the axis
    // counts.
    const double length = (instance.transformPoint(cylinder.getEndPoint(1)) -
                           instance.transformPoint(cylinder.getEndPoint(0)))
                              .length();
    const double r0 = cylinder.getRadius(0);
    const double r1 = cylinder.getRadius(1);
    // The square root is the slant height, and the end discs are not included. Radii 3 and 0 with
    // length 4 give a slant of 5 and an area of 15 pi, about 47.1. Equal radii reduce it to the
    // side of a plain cylinder.
    result = static_cast<float>(std::numbers::pi * (r0 + r1) * std::sqrt((r0 - r1) * (r0 - r1) + length * length));
    return true;
}

bool PrimitiveArea::visitMotionTriangle(const MotionTriangle& triangle) {
    result = worldTriangleArea(instance, *triangle.triangle);
    return true;
}

bool PrimitiveArea::visitTriangle(const Triangle& triangle) {
    result = worldTriangleArea(instance, triangle);
    return true;
}

bool PrimitiveUVArea::visitPoint(const Point&) {
    result = 0.0f;
    return true;
}

bool PrimitiveUVArea::visitCylinder(const Cylinder&) {
    // A constant, whatever the cylinder's size or mapping. Points report 0 instead, so a caller
    // that divides by the result has to handle them.
    result = 1.0f;
    return true;
}

bool PrimitiveUVArea::visitMotionTriangle(const MotionTriangle& triangle) {
    result = uvTriangleArea(*triangle.triangle);
    return true;
}

bool PrimitiveUVArea::visitTriangle(const Triangle& triangle) {
    result = uvTriangleArea(triangle);
    return true;
}

} // namespace kx
