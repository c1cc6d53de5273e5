// One cell of a uniform grid: the elements that touch it, in insertion
// order.
#pragma once

#include "raytrace/Intersectable.h"

#include <cstdint>
#include <vector>

namespace kx {

// Type code 2. The cell does not own its leaf elements (they live in a
// primitive store or a pack pool) but owns the child grids it holds.
class DynamicVoxel final : public Intersectable {
public:
    DynamicVoxel() = default;
    // Deletes the child grids.
    ~DynamicVoxel() override { clear(); }
    DynamicVoxel(const DynamicVoxel&) = delete;
    DynamicVoxel& operator=(const DynamicVoxel&) = delete;

    // Appends `element`; a motion-step triangle sets hasMotion.
    void add(Intersectable* element) {
        elements.push_back(element);
        if (element->getType() == TypeMotionTriangle) hasMotion = 1;
    }
    // Deletes every child grid, empties the list and clears hasMotion.
    void clear();
    [[nodiscard]] bool empty() const { return elements.empty(); }
    [[nodiscard]] size_t size() const { return elements.size(); }

    // Cells are never binned: false.
    [[nodiscard]] bool overlapsBox(const BBox&) const override { return false; }
    // The nearest hit of the cell's elements below `maxDistance`, each tested
    // with the best distance found so far as its limit. An empty cell
    // returns false and leaves `hit` untouched. A cell holding motion puts
    // the dynamic mark on the ray and its ancestors first.
    [[nodiscard]] bool intersect(Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                                 const Instance* instanceOverride) const override;
    // The empty box.
    void getBounds(BBox& box) const override;
    // The record, the list's capacity, and every element that does not live
    // in a pool counted elsewhere (all but types 3 and 5).
    [[nodiscard]] int getMemoryUsage() const override;
    [[nodiscard]] int getType() const override { return TypeVoxel; }

    std::vector<Intersectable*> elements;
    uint8_t visited = 0;   // elements already handed to a child grid
    uint8_t hasMotion = 0; // holds a motion-step triangle
};

} // namespace kx
