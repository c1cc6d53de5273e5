// The abstract side of the renderable pieces of a shape: what the shader
// context and the interpolators ask of any primitive after a hit, and the
// double dispatch over the primitive kinds.
#pragma once

#include "core/Vec.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace kx {

class Cylinder;
class Instance;
class MaterialInterface;
class MotionTriangle;
class Point;
class PrimitiveVisitor;
class Triangle;
struct Ray;

// Primitives live by value in their shape's arrays and die with them, so
// they are never deleted through this base (hence no virtual destructor).
// All operations are read-only and may run on any render thread at once.
class Primitive {
public:
    // Calls the visitor's operation of this primitive's kind with itself and
    // returns its answer.
    virtual bool accept(PrimitiveVisitor& visitor) const = 0;
    // The primitive's own material (not owned; may be null).
    [[nodiscard]] virtual MaterialInterface* getMaterial() const = 0;
    // Replaces `ray.dDdx` and `ray.dDdy` by the differentials of the mirror
    // reflection at world-space `position` with shading `normal`; `ray` is the
    // new reflection ray, still holding the incoming direction and the origin
    // differentials carried to the hit. `flip` marks a back-side hit.
    virtual void reflectDifferentials(Ray& ray, const Instance& instance, bool flip, const Vec3<float>& position,
                                      const Vec3<float>& normal) const = 0;
    // The derivatives of the UVs of `uvSet` along image x and y for the
    // world-space position derivatives `dPdx` and `dPdy`; false when the
    // primitive has none there (the caller then uses zero derivatives).
    [[nodiscard]] virtual bool getUVDerivatives(Vec2<float>& dUVdx, Vec2<float>& dUVdy, const Vec3<float>& dPdx,
                                                const Vec3<float>& dPdy, int32_t uvSet,
                                                const Instance& instance) const = 0;
    [[nodiscard]] virtual uint64_t getUVSetCount() const = 0;
    // Object space.
    [[nodiscard]] virtual Vec3<float> getCentroid() const = 0;
    // The three corner positions in object space, for triangles only;
    // otherwise false and nothing written.
    virtual bool getVertices(Vec3<float>& p0, Vec3<float>& p1, Vec3<float>& p2) const;

protected:
    // "<label>(x, y, z) (x, y, z) ...": the positions in the vector text form,
    // separated by single spaces.
    [[nodiscard]] static std::string describeCorners(const char* label, std::initializer_list<Vec3<float>> corners);

    Primitive() = default;
    Primitive(const Primitive&) = default;
    Primitive& operator=(const Primitive&) = default;
    ~Primitive() = default;
};

// One operation per primitive kind; each primitive's accept calls exactly
// the one of its kind. Visitors keep their results in their own fields.
class PrimitiveVisitor {
public:
    virtual bool visitPoint(const Point& point) = 0;
    virtual bool visitCylinder(const Cylinder& cylinder) = 0;
    virtual bool visitMotionTriangle(const MotionTriangle& triangle) = 0;
    virtual bool visitTriangle(const Triangle& triangle) = 0;

protected:
    ~PrimitiveVisitor() = default;
};

} // namespace kx
