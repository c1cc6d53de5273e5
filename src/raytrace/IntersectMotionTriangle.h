// One motion step of a moving triangle, tested at the ray's shutter time.
#pragma once

#include "core/Vec.h"
#include "raytrace/Intersectable.h"

#include <cstdint>

namespace kx {

class MotionTriangle;

// Type code 6. One element per step, each covering its own time interval,
// so a ray exactly on a step boundary may be tested against both steps.
class IntersectMotionTriangle final : public Intersectable {
public:
    // Step `step` of `triangle` (not owned; kept in the primitive store):
    // world corners at that step and their change to the next, from the
    // process-wide motion blur handler, which must be initialised.
    IntersectMotionTriangle(const MotionTriangle* triangle, uint8_t step);
    IntersectMotionTriangle(const IntersectMotionTriangle&) = default;
    IntersectMotionTriangle& operator=(const IntersectMotionTriangle&) = default;

    // Inclusive overlap of the step's box with `box`.
    [[nodiscard]] bool overlapsBox(const BBox& box) const override;
    // Only rays whose time lies in the step's interval [s h, (s + 1) h] of
    // the process-wide handler's step length h are tested, against the
    // corners moved to that time, from both sides: u, v >= -1e-6,
    // u + v <= 1.000001, 1e-6 < t < maxDistance. A hit reports the motion
    // triangle and puts the dynamic mark on the ray and its ancestors.
    // Invisible instances and rays outside the interval leave `hit` as it
    // was; other misses write distance -1.
    [[nodiscard]] bool intersect(Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                                 const Instance* instanceOverride) const override;
    // The box of the corners at both ends of the step.
    void getBounds(BBox& box) const override;
    [[nodiscard]] int getMemoryUsage() const override {
        return static_cast<int>(sizeof(IntersectMotionTriangle));
    }
    [[nodiscard]] int getType() const override { return TypeMotionTriangle; }

    Vec3<float> start[3]; // world corners at the step's start
    Vec3<float> delta[3]; // corner at the step's end minus at its start
    uint8_t step;
    const MotionTriangle* triangle;
};

} // namespace kx
