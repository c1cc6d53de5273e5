// The small primitive visitors beside the intersection converter: the
// interpolated world normal and position of a hit, and the world-space and
// UV-space area of a primitive.
#pragma once

#include "core/Vec.h"
#include "raytrace/RayHit.h"
#include "scene/Primitive.h"

namespace kx {

class Instance;

// Each visitor is made on the calling thread's stack with its input, handed
// to the primitive's accept, and read from `result` afterwards. A hit is
// copied in; an instance is not owned. Every visit returns true.

// The primitive's interpolated normal at the hit, through the hit instance's
// normal transform, normalised (a zero normal stays zero); never turned
// towards a ray. The hit must carry its instance.
class NormalInterpolater final : public PrimitiveVisitor {
public:
    explicit NormalInterpolater(const RayHit& hit) : hit(hit) {}

    bool visitPoint(const Point& point) override;
    bool visitCylinder(const Cylinder& cylinder) override;
    bool visitMotionTriangle(const MotionTriangle& triangle) override;
    bool visitTriangle(const Triangle& triangle) override;

    RayHit hit;
    Vec3<float> result;
};

// The primitive's interpolated position at the hit, in world space. The hit
// must carry its instance.
class PositionInterpolater final : public PrimitiveVisitor {
public:
    explicit PositionInterpolater(const RayHit& hit) : hit(hit) {}

    bool visitPoint(const Point& point) override;
    bool visitCylinder(const Cylinder& cylinder) override;
    bool visitMotionTriangle(const MotionTriangle& triangle) override;
    bool visitTriangle(const Triangle& triangle) override;

    RayHit hit;
    Vec3<float> result;
};

// The primitive's world-space area under `instance`: a triangle's, a curve
// segment's lateral cone-frustum area (radii from UV set 0), 0 for a point.
class PrimitiveArea final : public PrimitiveVisitor {
public:
    explicit PrimitiveArea(const Instance& instance) : instance(instance) {}

    bool visitPoint(const Point& point) override;
    bool visitCylinder(const Cylinder& cylinder) override;
    bool visitMotionTriangle(const MotionTriangle& triangle) override;
    bool visitTriangle(const Triangle& triangle) override;

    const Instance& instance;
    float result = 0.0f;
};

// The primitive's area in its shape's default UV set: a triangle's UV
// triangle, 1 for a curve segment, 0 for a point.
class PrimitiveUVArea final : public PrimitiveVisitor {
public:
    bool visitPoint(const Point& point) override;
    bool visitCylinder(const Cylinder& cylinder) override;
    bool visitMotionTriangle(const MotionTriangle& triangle) override;
    bool visitTriangle(const Triangle& triangle) override;

    float result = 0.0f;
};

} // namespace kx
