// A container of intersectable elements: the interface of every grid level.
#pragma once

#include "raytrace/Intersectable.h"

#include <memory>

namespace kx {

// Filled by insert, then subdivided and packed, all on the building thread
// before the first query; read-only afterwards.
class ADSBase : public Intersectable {
public:
    // Bins `element` (not owned unless it is a container the cell adopts).
    virtual void insert(Intersectable* element) = 0;
    // Gives crowded cells child containers.
    virtual void subdivide() {}
    // Regroups triangles for 4-wide tests.
    virtual void packSSE() {}
    // A new container over the same elements with displaced triangles
    // replaced by their flat variants; the caller owns it.
    [[nodiscard]] virtual std::unique_ptr<ADSBase> cloneUndisplaced() = 0;
    // Primitives of the build this container owns (0 when it owns none).
    [[nodiscard]] virtual int getPrimitiveCount() const = 0;
};

} // namespace kx
