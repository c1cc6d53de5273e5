// The primitive reported for hits on moving triangles: a shape's triangle
// together with the instance that moves it.
#pragma once

#include "scene/Instance.h"
#include "scene/Primitive.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"

#include <cstdint>

namespace kx {

// Made by the grid build for every triangle of a moving instance and stored
// in its primitive store, so hits can point at it; read-only afterwards.
// Everything but the visit and the UV-set count forwards to the triangle.
class MotionTriangle final : public Primitive {
public:
    // Neither is owned; both outlive the record.
    MotionTriangle(const Triangle* triangle, const Instance* instance) : triangle(triangle), instance(instance) {}
    MotionTriangle(const MotionTriangle&) = default;
    MotionTriangle& operator=(const MotionTriangle&) = default;

    bool accept(PrimitiveVisitor& visitor) const override { return visitor.visitMotionTriangle(*this); }
    [[nodiscard]] MaterialInterface* getMaterial() const override { return triangle->getMaterial(); }
    void reflectDifferentials(Ray& ray, const Instance& hitInstance, bool flip, const Vec3<float>& position,
                              const Vec3<float>& normal) const override {
        triangle->reflectDifferentials(ray, hitInstance, flip, position, normal);
    }
    [[nodiscard]] bool getUVDerivatives(Vec2<float>& dUVdx, Vec2<float>& dUVdy, const Vec3<float>& dPdx,
                                        const Vec3<float>& dPdy, int32_t uvSet,
                                        const Instance& hitInstance) const override {
        return triangle->getUVDerivatives(dUVdx, dUVdy, dPdx, dPdy, uvSet, hitInstance);
    }
    // The UV sets of the instance's shape's vertex list.
    [[nodiscard]] uint64_t getUVSetCount() const override {
        return instance->shape->vertexList->getUVSetCount();
    }
    [[nodiscard]] Vec3<float> getCentroid() const override { return triangle->getCentroid(); }
    // The triangle that moves (not owned).
    [[nodiscard]] const Triangle& getTriangle() const { return *triangle; }

    // getVertices keeps the base answer (false): a moving triangle has no
    // fixed corners to cache.

    const Triangle* triangle;
    const Instance* instance;
};

} // namespace kx
