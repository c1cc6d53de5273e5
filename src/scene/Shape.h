// One renderable object in object space: a vertex list and the triangles,
// curve segments or points that index it.
#pragma once

#include "core/Vec.h"
#include "raytrace/base/IntersectionExtraData.h"
#include "scene/MetaDataMap.h"
#include "scene/VertexList.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kx {

// The box grown from nothing: +FLT_MAX as minimum, -FLT_MAX as maximum.
inline BBox emptyBounds() {
    constexpr float m = 3.4028235e38f;
    return BBox(Vec3<float>(m, m, m), Vec3<float>(-m, -m, -m));
}

// Grows `box` by `p`. A NaN coordinate replaces the minimum of its axis and
// never the maximum.
inline void growBounds(BBox& box, const Vec3<float>& p) {
    for (uint16_t axis = 0; axis < 3; ++axis) {
        if (!(p[axis] >= box.min[axis])) box.min[axis] = p[axis];
        if (p[axis] > box.max[axis]) box.max[axis] = p[axis];
    }
}

class Cylinder;
class MaterialInterface;
class Point;
class Triangle;

// The box of one UV set over all vertices of a shape.
struct UVBounds {
    float minU;
    float minV;
    float maxU;
    float maxV;
};

// Made by a factory (or the constructor plus direct filling of the arrays)
// and finished by the translator on one thread, then owned by the scene and
// read by every render thread without locks. A shape holds primitives of one
// kind in practice; nothing enforces it. The primitive arrays hold types
// declared here only: include "scene/TrianglePrimitive.h",
// "scene/CylinderPrimitive.h" or "scene/PointPrimitive.h" to use them.
class Shape {
public:
    // Takes the vertex list; no primitives, the empty box, no UV bounds, an
    // extra-data layout for every UV set but the first (and as many tangent
    // sets), flag and margin cleared.
    Shape(const std::string& name, std::unique_ptr<VertexList> vertexList);
    ~Shape();
    Shape(const Shape&) = delete;
    Shape& operator=(const Shape&) = delete;

    // One triangle per three indices (surplus indices ignored), triangle j
    // taking material j, then the bounds. Indices must name vertices of the
    // list and there must be a material per triangle: nothing is checked.
    [[nodiscard]] static std::unique_ptr<Shape> createTriangles(const std::string& name,
                                                                std::unique_ptr<VertexList> vertexList,
                                                                std::span<const uint32_t> indices,
                                                                std::span<MaterialInterface* const> materials);
    // One curve segment per two indices (start, end), parameters 0 to 1, all
    // with `material`, then the bounds.
    [[nodiscard]] static std::unique_ptr<Shape> createCurves(const std::string& name,
                                                             std::unique_ptr<VertexList> vertexList,
                                                             std::span<const uint32_t> indices,
                                                             MaterialInterface* material);
    // One point per index, in order, all with `material`, then the bounds.
    [[nodiscard]] static std::unique_ptr<Shape> createPoints(const std::string& name,
                                                             std::unique_ptr<VertexList> vertexList,
                                                             std::span<const uint32_t> indices,
                                                             MaterialInterface* material);

    // Bounds and UV bounds over every vertex of the list, used or not. A NaN
    // position component becomes the minimum of its axis.
    void computeBounds();

    [[nodiscard]] const std::string& getName() const { return name; }
    void setDefaultUVSet(uint32_t set) { vertexList->setDefaultUVSet(set); }
    // Averages vertex normals closer than `angle` (radians); see
    // VertexList::smoothNormals.
    void smoothNormals(float angle);
    [[nodiscard]] bool hasMotionVectors() const { return vertexList->hasMotionVectors(); }
    // The stored UV box of `set`; the index is not checked.
    void getUVBounds(uint64_t set, Vec2<float>& min, Vec2<float>& max) const {
        const UVBounds& b = uvBounds[set];
        min = Vec2<float>(b.minU, b.minV);
        max = Vec2<float>(b.maxU, b.maxV);
    }
    // True when a triangle's or curve segment's material has a surface shader
    // that may spawn secondary rays; points are not looked at.
    [[nodiscard]] bool anyMaterialSpawnsSecondaryRays() const;

    std::vector<Triangle> triangles;
    std::vector<Cylinder> curveSegments;
    std::vector<Point> points;
    std::unique_ptr<VertexList> vertexList;
    // Object space; min above max on every axis until computed.
    BBox bounds;
    std::vector<UVBounds> uvBounds; // one per UV set once computed
    std::string name;
    IntersectionExtraData extraDataLayout;
    // Hit conversion offsets shadow rays by the distance between the flat
    // triangle and its curved point-normal surface (host "kxrShadowBias").
    bool shadowBias = false;
    // Largest absolute displacement of the shape's materials; instances widen
    // their world bounds by it.
    float displacementMargin = 0.0f;
    MetaDataMap metaData;
};

} // namespace kx
