// One instance of a shared shape grid: the ray is moved into the shape's
// object space instead of the geometry into the world.
#pragma once

#include "raytrace/Intersectable.h"

namespace kx {

class Grid;

// Type code 8. Plain data once built; neither pointer is owned.
class IntersectInstanceGrid final : public Intersectable {
public:
    IntersectInstanceGrid(const Grid* grid, const Instance* instance) : grid(grid), instance(instance) {}
    IntersectInstanceGrid(const IntersectInstanceGrid&) = default;
    IntersectInstanceGrid& operator=(const IntersectInstanceGrid&) = default;

    // Whether the shared grid has an occupied cell inside `box` taken into
    // object space.
    [[nodiscard]] bool overlapsBox(const BBox& box) const override;
    // Queries the shared grid with an object-space copy of the ray (unit
    // direction, its own 4-wide buffer) and this element's instance as the
    // override; the hit distance comes back in world units. A miss, or a ray
    // the instance does not show to, writes distance -1.
    [[nodiscard]] bool intersect(Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                                 const Instance* instanceOverride) const override;
    // The shared grid's box placed by the instance.
    void getBounds(BBox& box) const override;
    // The record plus the shared grid.
    [[nodiscard]] int getMemoryUsage() const override;
    [[nodiscard]] int getType() const override { return TypeInstanceGrid; }

    const Grid* grid;
    const Instance* instance;
};

} // namespace kx
