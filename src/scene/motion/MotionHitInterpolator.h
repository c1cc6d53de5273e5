// A hit's position at a shutter time: moving triangles follow their motion,
// everything else stays where it was hit.
#pragma once

#include "core/Vec.h"
#include "scene/Primitive.h"

namespace kx {

class MotionBlurHandler;
struct Intersection;

// A primitive visitor made per query on the shading thread. After the hit's
// primitive accepted it, `result` holds the world position at `time`: the
// stored hit position for points, curves and plain triangles, the
// barycentric point of the triangle's corners at `time` for moving ones.
class MotionHitInterpolator final : public PrimitiveVisitor {
public:
    // `hit` and `handler` are not owned and must outlive the visitor; the
    // handler must be initialised before a moving triangle is visited.
    MotionHitInterpolator(const Intersection* hit, float time, const MotionBlurHandler& handler);

    bool visitPoint(const Point& point) override;
    bool visitCylinder(const Cylinder& cylinder) override;
    bool visitMotionTriangle(const MotionTriangle& triangle) override;
    bool visitTriangle(const Triangle& triangle) override;

    const Intersection* hit;
    float time;
    Vec3<float> result;

private:
    const MotionBlurHandler& handler;
};

// The hit's position at shutter time `time` in [0, 1] under the process's
// motion blur handler; the stored position when the hit has no primitive.
[[nodiscard]] Vec3<float> positionAtTime(const Intersection& hit, float time);
// Whether positionAtTime of `hit` can differ from its stored position: true
// only for a moving triangle. Lets a caller with many times ask once.
[[nodiscard]] bool positionMovesWithTime(const Intersection& hit);

} // namespace kx
