// The element interface of the acceleration structure: anything that can
// be binned into grid cells and tested against a ray.
#pragma once

#include "core/Vec.h"
#include "raytrace/RayHit.h"

namespace kx {

class Instance;
class RayCounter;
struct Ray;

// Built on one thread during the grid build, then tested by every render
// thread at once: the tests are const and write only the caller's hit
// record and ray.
class Intersectable {
public:
    // Type codes; the grid's packing, the cell's motion flag and the memory
    // estimate rely on the values.
    enum Type : int {
        TypeDefault = 0,
        TypeGrid = 1,
        TypeVoxel = 2,
        TypeTriangle = 3,
        TypeSSETriangle = 4,
        TypeDisplaceTriangle = 5,
        TypeMotionTriangle = 6,
        TypeCylinder = 7,
        TypeInstanceGrid = 8,
    };

    virtual ~Intersectable() = default;

    // Whether the element may touch `box` (world or grid space): the test
    // used when binning it into cells.
    [[nodiscard]] virtual bool overlapsBox(const BBox& box) const = 0;
    // Whether a hit closer than `maxDistance` (ray units) was found; if so it
    // is written to `hit`. A test that rejects the ray may leave `hit` as it
    // was or set its distance to -1. `counter` is passed down unchanged; a
    // non-null `instanceOverride` replaces the element's own instance. Only
    // the ray's flag bits are written (the dynamic mark).
    [[nodiscard]] virtual bool intersect(Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                                         const Instance* instanceOverride) const = 0;
    // The axis-aligned bounds.
    virtual void getBounds(BBox& box) const = 0;
    // Bytes held: the record for leaves, plus the contents for containers.
    [[nodiscard]] virtual int getMemoryUsage() const = 0;
    [[nodiscard]] virtual int getType() const { return TypeDefault; }

protected:
    // Elements are copied into their pools by value.
    Intersectable() = default;
    Intersectable(const Intersectable&) = default;
    Intersectable& operator=(const Intersectable&) = default;
};

} // namespace kx
