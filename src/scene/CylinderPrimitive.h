// The curve-segment primitive: a tapered cylinder between two vertices of a
// shape's vertex list, whose radius lives in UV set 0.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"
#include "scene/Primitive.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"

#include <cstdint>
#include <string>

namespace kx {

// Ends are 0 (start) and 1 (end); a parameter t runs from 0 at the start to
// 1 at the end. Per-end values come from the owning shape's vertex list;
// UV set 0 holds the radius (u) and a second value (v) of each end.
class Cylinder final : public Primitive {
public:
    // The parameters run from 0 at the start to 1 at the end, so that a hit's
    // interpolateParameter is its position along the segment.
    Cylinder(uint32_t start, uint32_t end, MaterialInterface* material, Shape* shape)
        : material(material), indices{start, end}, shape(shape) {}
    Cylinder(const Cylinder&) = default;
    Cylinder& operator=(const Cylinder&) = default;

    bool accept(PrimitiveVisitor& visitor) const override { return visitor.visitCylinder(*this); }
    [[nodiscard]] MaterialInterface* getMaterial() const override { return material; }
    // Curves keep the incoming differentials.
    void reflectDifferentials(Ray&, const Instance&, bool, const Vec3<float>&, const Vec3<float>&) const override {}
    // Sets both derivatives to (0, 0) and answers false.
    [[nodiscard]] bool getUVDerivatives(Vec2<float>& dUVdx, Vec2<float>& dUVdy, const Vec3<float>&,
                                        const Vec3<float>&, int32_t, const Instance&) const override {
        dUVdx = Vec2<float>(0, 0);
        dUVdy = Vec2<float>(0, 0);
        return false;
    }
    [[nodiscard]] uint64_t getUVSetCount() const override { return vertices().getUVSetCount(); }
    // The midpoint of the two end points.
    [[nodiscard]] Vec3<float> getCentroid() const override { return (getEndPoint(0) + getEndPoint(1)) * 0.5f; }

    [[nodiscard]] const Vec3<float>& getEndPoint(unsigned end) const { return vertices().getPosition(indices[end]); }
    // u of UV set 0 at the end (with the vertex list's UV fallback).
    [[nodiscard]] float getRadius(unsigned end) const { return vertices().getUV(indices[end], 0).x; }
    // v of UV set 0 at the end.
    [[nodiscard]] float getEndV(unsigned end) const { return vertices().getUV(indices[end], 0).y; }
    // The tangent of UV set 0 at the end.
    [[nodiscard]] Vec3<float> getEndTangent(unsigned end) const { return vertices().getTangent(indices[end], 0); }
    [[nodiscard]] Color getEndColor(unsigned end) const { return vertices().getColor(indices[end]); }

    // (1 - t) start + t end.
    [[nodiscard]] Vec3<float> interpolatePosition(float t) const { return getEndPoint(1).blend(getEndPoint(0), t); }
    // The end tangents of UV set 0 blended the same way, not normalised.
    [[nodiscard]] Vec3<float> interpolateNormal(float t) const { return getEndTangent(1).blend(getEndTangent(0), t); }
    [[nodiscard]] Color interpolateColor(float t) const { return colorLerp(getEndColor(1), getEndColor(0), t); }
    [[nodiscard]] float interpolateParameter(float t) const {
        return (1.0f - t) * startParameter + t * endParameter;
    }

    // "Cylinder: (x, y, z) (x, y, z)".
    [[nodiscard]] std::string toString() const {
        return describeCorners("Cylinder: ", {getEndPoint(0), getEndPoint(1)});
    }

    MaterialInterface* material; // not owned
    uint32_t indices[2];         // start, end
    float startParameter = 0.0f;
    float endParameter = 1.0f;
    Shape* shape; // the owner

private:
    [[nodiscard]] const VertexList& vertices() const { return *shape->vertexList; }
};

} // namespace kx
