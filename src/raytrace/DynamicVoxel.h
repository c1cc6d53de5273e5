// One cell of a uniform grid: the elements that touch it, in insertion
// order.
#pragma once

#include "raytrace/IntersectSSETriangle.h"
#include "raytrace/Intersectable.h"

#include <cstddef>
#include <cstdint>

namespace kx {

// The pointer array of a cell. Most cells hold one element (often a pack)
// after packing, so one pointer is kept in the record itself: the walk then
// reaches the element without loading a separate array. Longer lists either
// grow on the heap (single inserts) or view a range of the grid's flat
// element list (bulk binning and packing), which the list does not own.
class ElementList {
public:
    ElementList() = default;
    ~ElementList() { release(); }
    ElementList(const ElementList&) = delete;
    ElementList& operator=(const ElementList&) = delete;

    [[nodiscard]] Intersectable* const* begin() const { return heap || view ? storage.many : &storage.one; }
    [[nodiscard]] Intersectable* const* end() const { return begin() + count; }
    [[nodiscard]] Intersectable** begin() { return heap || view ? storage.many : &storage.one; }
    [[nodiscard]] Intersectable** end() { return begin() + count; }
    [[nodiscard]] size_t size() const { return count; }
    [[nodiscard]] bool empty() const { return count == 0; }
    // Slots on the heap; 0 while the one element is kept in place.
    [[nodiscard]] size_t capacity() const { return heap ? slots : 0; }
    [[nodiscard]] Intersectable* operator[](size_t i) const { return begin()[i]; }

    void push_back(Intersectable* element) {
        if (view) toHeap();
        if (!heap && count == 0) {
            storage.one = element;
            count = 1;
            return;
        }
        if (!heap || count == slots) grow(heap ? 2 * slots : 4);
        storage.many[count++] = element;
    }
    // Replaces the contents by [first, last).
    void assign(Intersectable* const* first, Intersectable* const* last);
    // Replaces the contents by the `n` elements at `first`, which must stay
    // valid and unchanged while the list views them; one element is copied
    // into the record instead.
    void assignView(Intersectable** first, uint32_t n);
    // Empty, the heap array freed.
    void clear() {
        release();
        count = 0;
    }

private:
    void grow(uint32_t newSlots);
    void release();
    // Copies a viewed range to an own heap array.
    void toHeap();

    union {
        Intersectable* one;
        Intersectable** many;
    } storage{nullptr};
    uint32_t count = 0;
    uint32_t slots = 0; // heap slots
    bool heap = false;
    bool view = false; // storage.many points into a range owned elsewhere
};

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
    // The record, the list's heap capacity, and every element that does not
    // live in a pool counted elsewhere (all but types 3 and 5).
    [[nodiscard]] int getMemoryUsage() const override;
    [[nodiscard]] int getType() const override { return TypeVoxel; }

    ElementList elements;
    uint8_t visited = 0;   // elements already handed to a child grid
    uint8_t hasMotion = 0; // holds a motion-step triangle
    // The leading elements that are this grid's 4-wide packs, set by the
    // packing: they are tested without a virtual call.
    uint32_t packCount = 0;
};

} // namespace kx
