// What the renderer holds of the acceleration structure.
#pragma once

#include "core/Vec.h"
#include "raytrace/RayHit.h"

namespace kx {

class RayCounter;
struct Ray;

// Queried by every render, bake and photon thread at once on a structure
// that no longer changes. A query writes only `hit`, the ray (its 4-wide
// buffer pointer during the call and its flag bits) and `counter`, the
// calling thread's counter, indexed by the ray's type.
class ADSInterface {
public:
    virtual ~ADSInterface() = default;

    // The nearest hit closer than `maxDistance`; a miss leaves distance -1.
    [[nodiscard]] virtual bool intersect(Ray& ray, RayHit& hit, float maxDistance, RayCounter& counter) const = 0;
    // The nearest hit at any distance.
    [[nodiscard]] virtual bool intersect(Ray& ray, RayHit& hit, RayCounter& counter) const = 0;
    // As intersect, against the flat variants of displaced geometry.
    [[nodiscard]] virtual bool intersectUndisplaced(Ray& ray, RayHit& hit, float maxDistance,
                                                    RayCounter& counter) const = 0;
    // The world-space box of everything the structure holds.
    virtual void getBounds(BBox& box) const = 0;
};

} // namespace kx
