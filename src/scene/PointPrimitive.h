// The point (particle) primitive: one vertex of a shape's vertex list.
#pragma once

#include "core/Vec.h"
#include "scene/Primitive.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"

#include <cstdint>

namespace kx {

class Point final : public Primitive {
public:
    Point(uint32_t index, MaterialInterface* material, Shape* shape)
        : material(material), index(index), shape(shape) {}
    Point(const Point&) = default;
    Point& operator=(const Point&) = default;

    bool accept(PrimitiveVisitor& visitor) const override { return visitor.visitPoint(*this); }
    [[nodiscard]] MaterialInterface* getMaterial() const override { return material; }
    // Points keep the incoming differentials.
    void reflectDifferentials(Ray&, const Instance&, bool, const Vec3<float>&, const Vec3<float>&) const override {}
    // Points have no UV footprint: false, the outputs untouched.
    [[nodiscard]] bool getUVDerivatives(Vec2<float>&, Vec2<float>&, const Vec3<float>&, const Vec3<float>&, int32_t,
                                        const Instance&) const override {
        return false;
    }
    // Always 1, whatever the vertex list holds.
    [[nodiscard]] uint64_t getUVSetCount() const override { return 1; }
    [[nodiscard]] Vec3<float> getCentroid() const override { return getPosition(); }

    [[nodiscard]] const Vec3<float>& getPosition() const { return shape->vertexList->getPosition(index); }
    [[nodiscard]] Vec3<float> getNormal() const { return shape->vertexList->getNormal(index); }

    MaterialInterface* material; // not owned
    uint32_t index;
    Shape* shape; // the owner
};

} // namespace kx
