// The triangle primitive, the barycentric interpolation of per-vertex
// values over it, its tangent frame and its ray-differential footprints.
#pragma once

#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Vec.h"
#include "scene/BarycentricPlaneCache.h"
#include "scene/Primitive.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"

#include <cmath>
#include <cstdint>
#include <string>

// The tangent and bitangent of a triangle from its corner positions and
// UVs: both zero when the UV determinant is within 1e-7 of 0, and both
// negated when `oddUVFlipping` and the determinant is not positive.
inline void computeTriangleTangents(const kx::Vec3<float>& p0, const kx::Vec3<float>& p1, const kx::Vec3<float>& p2,
                                    const kx::Vec2<float>& uv0, const kx::Vec2<float>& uv1,
                                    const kx::Vec2<float>& uv2, kx::Vec3<float>& tangent,
                                    kx::Vec3<float>& bitangent, bool oddUVFlipping) {
    const float du1 = uv1.x - uv0.x;
    const float dv1 = uv1.y - uv0.y;
    const float du2 = uv2.x - uv0.x;
    const float dv2 = uv2.y - uv0.y;
    const kx::Vec3<float> e1 = p1 - p0;
    const kx::Vec3<float> e2 = p2 - p0;
    const float det = du1 * dv2 - du2 * dv1;
    if (static_cast<double>(std::fabs(det)) > 1e-7) {
        tangent = (e1 * dv2 - e2 * dv1) / det;
        bitangent = (e2 * du1 - e1 * du2) / det;
    } else {
        tangent = kx::Vec3<float>(0, 0, 0);
        bitangent = kx::Vec3<float>(0, 0, 0);
    }
    if (oddUVFlipping && !(det > 0.0f)) {
        tangent = -tangent;
        bitangent = -bitangent;
    }
}

namespace kx {

// c0 (1 - b1 - b2) + c1 b1 + c2 b2 for the barycentric pair b = (b1, b2),
// summed in that order.
template <typename V>
inline V interpolateBarycentric(const V& c0, const V& c1, const V& c2, const Vec2<float>& b) {
    return c0 * (1.0f - b.x - b.y) + c1 * b.x + c2 * b.y;
}
inline Color interpolateBarycentric(const Color& c0, const Color& c1, const Color& c2, const Vec2<float>& b) {
    return colorAdd(colorAdd(colorScale(c0, 1.0f - b.x - b.y), colorScale(c1, b.x)), colorScale(c2, b.y));
}

// The plane giving the barycentric weight of corner c of a triangle whose
// other two corners are a and b, with normal n: 0 on the edge ab, 1 at c.
// All zero when c lies within 1e-8 (in plane units) of the edge.
inline Vec4 makeBarycentricPlane(const Vec3<float>& a, const Vec3<float>& b, const Vec3<float>& c,
                                 const Vec3<float>& n) {
    const Vec3<float> m = vec3Cross(b - a, n);
    const float d = -m.dot(a);
    const float e = m.dot(c) + d;
    if (!(static_cast<double>(std::fabs(e)) > 1e-8)) return Vec4(0, 0, 0, 0);
    const float r = 1.0f / e;
    return Vec4(m.x * r, m.y * r, m.z * r, d * r);
}

// The planes of corners 0, 1 and 2 of the triangle (p0, p1, p2) with normal n.
inline void makeBarycentricPlanes(const Vec3<float>& p0, const Vec3<float>& p1, const Vec3<float>& p2,
                                  const Vec3<float>& n, BarycentricPlanes& out) {
    out.planes[0] = makeBarycentricPlane(p1, p2, p0, n);
    out.planes[1] = makeBarycentricPlane(p2, p0, p1, n);
    out.planes[2] = makeBarycentricPlane(p0, p1, p2, n);
}

// The xyz part of a plane dotted with a direction.
inline float planeSlope(const Vec4& plane, const Vec3<float>& direction) { return plane.dot(direction, 0.0f); }

// A triangle of a shape: three vertex indices into the shape's vertex list,
// from which every per-vertex value is read. Corners are 0, 1, 2; a
// barycentric pair (b1, b2) weighs corners 1 and 2, corner 0 weighs
// 1 - b1 - b2. Interpolated normals and tangent frames are not normalised.
class Triangle final : public Primitive {
public:
    Triangle(uint32_t i0, uint32_t i1, uint32_t i2, MaterialInterface* material, Shape* shape)
        : material(material), indices{i0, i1, i2}, shape(shape) {}
    Triangle(const Triangle&) = default;
    Triangle& operator=(const Triangle&) = default;

    bool accept(PrimitiveVisitor& visitor) const override { return visitor.visitTriangle(*this); }
    [[nodiscard]] MaterialInterface* getMaterial() const override { return material; }
    void reflectDifferentials(Ray& ray, const Instance& instance, bool flip, const Vec3<float>& position,
                              const Vec3<float>& normal) const override;
    // False, writing nothing, when `uvSet` is negative or not below the UV-set
    // count; a degenerate triangle gives zero derivatives.
    [[nodiscard]] bool getUVDerivatives(Vec2<float>& dUVdx, Vec2<float>& dUVdy, const Vec3<float>& dPdx,
                                        const Vec3<float>& dPdy, int32_t uvSet,
                                        const Instance& instance) const override;
    [[nodiscard]] uint64_t getUVSetCount() const override { return vertices().getUVSetCount(); }
    // The position at (0.333333, 0.333333), not the exact third.
    [[nodiscard]] Vec3<float> getCentroid() const override {
        return interpolatePosition(Vec2<float>(0.333333f, 0.333333f));
    }
    bool getVertices(Vec3<float>& p0, Vec3<float>& p1, Vec3<float>& p2) const override {
        p0 = getPosition(0);
        p1 = getPosition(1);
        p2 = getPosition(2);
        return true;
    }

    // Per-corner values (corner 0..2; set and step indices as the vertex list
    // takes them, UVs with its fallback for a missing set).
    [[nodiscard]] const Vec3<float>& getPosition(unsigned corner) const {
        return vertices().getPosition(indices[corner]);
    }
    [[nodiscard]] Vec3<float> getNormal(unsigned corner) const { return vertices().getNormal(indices[corner]); }
    [[nodiscard]] const Vec2<float>& getUV(unsigned corner, uint64_t set) const {
        return vertices().getUV(indices[corner], set);
    }
    [[nodiscard]] Vec3<float> getMotionVector(unsigned corner, uint64_t step) const {
        return vertices().getMotionVector(indices[corner], step);
    }

    [[nodiscard]] Vec3<float> interpolatePosition(const Vec2<float>& b) const {
        return interpolateBarycentric(getPosition(0), getPosition(1), getPosition(2), b);
    }
    [[nodiscard]] Vec3<float> interpolateNormal(const Vec2<float>& b) const {
        return interpolateBarycentric(getNormal(0), getNormal(1), getNormal(2), b);
    }
    [[nodiscard]] Color interpolateColor(const Vec2<float>& b) const {
        const VertexList& v = vertices();
        return interpolateBarycentric(v.getColor(indices[0]), v.getColor(indices[1]), v.getColor(indices[2]), b);
    }
    [[nodiscard]] Vec2<float> interpolateUV(uint64_t set, const Vec2<float>& b) const {
        return interpolateBarycentric(getUV(0, set), getUV(1, set), getUV(2, set), b);
    }
    [[nodiscard]] Vec3<float> interpolateTangent(uint64_t set, const Vec2<float>& b) const {
        const VertexList& v = vertices();
        return interpolateBarycentric(v.getTangent(indices[0], set), v.getTangent(indices[1], set),
                                      v.getTangent(indices[2], set), b);
    }
    [[nodiscard]] Vec3<float> interpolateBitangent(uint64_t set, const Vec2<float>& b) const {
        const VertexList& v = vertices();
        return interpolateBarycentric(v.getBitangent(indices[0], set), v.getBitangent(indices[1], set),
                                      v.getBitangent(indices[2], set), b);
    }

    // (P1 - P0) x (P2 - P0) in object space, not normalised.
    [[nodiscard]] Vec3<float> getFaceNormal() const {
        return vec3Cross(getPosition(1) - getPosition(0), getPosition(2) - getPosition(0));
    }
    // Object-space area.
    [[nodiscard]] float getArea() const { return 0.5f * getFaceNormal().length(); }
    // The area after `m` is applied to the corners as points.
    [[nodiscard]] float getArea(const Mtx4<float>& m) const {
        const Vec3<float> p0 = mtx4TransformPoint(m, getPosition(0));
        return 0.5f * vec3Cross(mtx4TransformPoint(m, getPosition(1)) - p0, mtx4TransformPoint(m, getPosition(2)) - p0)
                          .length();
    }

    // Object-space tangent and bitangent of UV set `set`
    // (computeTriangleTangents).
    void computeTangentFrame(Vec3<float>& tangent, Vec3<float>& bitangent, uint64_t set, bool oddUVFlipping) const {
        computeTriangleTangents(getPosition(0), getPosition(1), getPosition(2), getUV(0, set), getUV(1, set),
                                getUV(2, set), tangent, bitangent, oddUVFlipping);
    }

    // The derivatives of position along the UV-space directions `dirA` and
    // `dirB` of set `uvSet`, with `m` applied to the corners as directions;
    // false when the set is negative or not below the UV-set count. Corners
    // with equal UVs give zero vectors.
    [[nodiscard]] bool getPositionDerivatives(Vec3<float>& outA, Vec3<float>& outB, const Vec2<float>& dirA,
                                              const Vec2<float>& dirB, int32_t uvSet, const Mtx4<float>& m) const;

    // The barycentric planes of the triangle placed by `instance`: from the
    // thread's plane cache when it holds them, else built (and cached when
    // the thread has a cache).
    void getWorldPlanes(const Instance& instance, BarycentricPlanes& out) const;

    // "Triangle: (x, y, z) (x, y, z) (x, y, z)".
    [[nodiscard]] std::string toString() const {
        return describeCorners("Triangle: ", {getPosition(0), getPosition(1), getPosition(2)});
    }

    MaterialInterface* material; // not owned
    uint32_t indices[3];
    Shape* shape; // the owner

private:
    [[nodiscard]] const VertexList& vertices() const { return *shape->vertexList; }
    [[nodiscard]] bool hasUVSet(int32_t uvSet) const {
        return uvSet >= 0 && static_cast<uint64_t>(uvSet) < getUVSetCount();
    }
};

} // namespace kx
