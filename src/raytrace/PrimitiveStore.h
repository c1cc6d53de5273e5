// The owner of every leaf element of one grid build (the top grid or one
// shared shape grid), in pools sized exactly by the build's count pass.
#pragma once

#include "core/Vec.h"
#include "raytrace/BlockPoolT.h"
#include "raytrace/DisplacedTriangle.h"
#include "raytrace/IntersectCylinder.h"
#include "raytrace/IntersectInstanceGrid.h"
#include "raytrace/IntersectMotionTriangle.h"
#include "raytrace/IntersectTriangle.h"
#include "raytrace/hit/MotionTriangle.h"

#include <cstdint>
#include <functional>
#include <map>

namespace kx {

// Filled on the building thread, then owned by the grid built over it and
// read-only. Cells point into the pools, so elements never move; destroying
// the store destroys them.
class PrimitiveStore {
public:
    // Reserves each pool with its count; the undisplaced pools (flat
    // triangles: the displaced count, instance elements: the instance count)
    // only with `hasUndisplaced`.
    PrimitiveStore(uint64_t motionTriangles, uint64_t plainTriangles, uint64_t motionSteps, uint64_t curves,
                   uint64_t displacedTriangles, uint64_t instanceElements, bool hasUndisplaced);
    PrimitiveStore(const PrimitiveStore&) = delete;
    PrimitiveStore& operator=(const PrimitiveStore&) = delete;

    // The add operations copy the element into its pool and return the
    // stored one. They return null, storing nothing, when the pool's
    // reservation is used up, or when the element's bounds are not finite
    // (broken input geometry, which would break the grid's box); those are
    // counted in getSkippedCount. Main elements grow both `bounds` and
    // `undisplacedBounds`; undisplaced variants grow only the latter.
    MotionTriangle* addMotionTriangle(const MotionTriangle& triangle);
    IntersectTriangle* addTriangle(const IntersectTriangle& triangle);
    // addTriangle for make(0) ... make(count - 1), in that order, on up to
    // `threads` threads: the pool, the skipped count and the bounds come out
    // as the one-by-one calls leave them.
    void addTriangles(uint64_t count, uint32_t threads, const std::function<IntersectTriangle(uint64_t)>& make);
    IntersectMotionTriangle* addMotionStep(const IntersectMotionTriangle& step);
    IntersectCylinder* addCylinder(const IntersectCylinder& curve);
    // Grows `bounds` only: the undisplaced grid holds its flat replacement.
    IntersectDisplaceTriangle* addDisplacedTriangle(const IntersectDisplaceTriangle& triangle);
    // The flat replacement of a displaced triangle.
    IntersectTriangle* addUndisplacedTriangle(const IntersectTriangle& triangle);
    IntersectInstanceGrid* addInstanceElement(const IntersectInstanceGrid& element);
    // The variant of `of` (an element added before) over an undisplaced shape
    // grid; recorded in `undisplacedOf`.
    IntersectInstanceGrid* addUndisplacedInstanceElement(const IntersectInstanceGrid* of,
                                                         const IntersectInstanceGrid& element);

    // What the main grid is sized for: displaced + instance elements +
    // curves + motion triangles + plain triangles.
    [[nodiscard]] uint64_t getMainElementCount() const;
    // Displaced + flat replacements + curves + motion triangles + plain
    // triangles.
    [[nodiscard]] uint64_t getPrimitiveCount() const;
    // Elements refused for non-finite bounds.
    [[nodiscard]] uint64_t getSkippedCount() const { return skipped; }
    [[nodiscard]] bool getHasUndisplaced() const { return hasUndisplaced; }
    // Bytes of the store's record, its pools and its map.
    [[nodiscard]] uint64_t getHeldBytes() const;

    BlockPoolT<IntersectTriangle>& getTriangles() { return triangles; }
    BlockPoolT<IntersectMotionTriangle>& getMotionSteps() { return motionSteps; }
    BlockPoolT<IntersectCylinder>& getCurves() { return curves; }
    BlockPoolT<IntersectDisplaceTriangle>& getDisplacedTriangles() { return displacedTriangles; }
    BlockPoolT<IntersectTriangle>& getUndisplacedTriangles() { return undisplacedTriangles; }
    BlockPoolT<IntersectInstanceGrid>& getInstanceElements() { return instanceElements; }
    [[nodiscard]] const BlockPoolT<MotionTriangle>& getMotionTriangles() const { return motionTriangles; }

    bool hasUndisplaced;
    BBox bounds;            // of everything the main grid holds; empty at first
    BBox undisplacedBounds; // of everything the undisplaced grid holds; empty at first
    std::map<const IntersectInstanceGrid*, IntersectInstanceGrid*> undisplacedOf;

private:
    template <typename T>
    T* store(BlockPoolT<T>& pool, const T& element, bool inMainGrid, bool inUndisplacedGrid = true);

    BlockPoolT<MotionTriangle> motionTriangles;
    BlockPoolT<IntersectTriangle> triangles;
    BlockPoolT<IntersectMotionTriangle> motionSteps;
    BlockPoolT<IntersectCylinder> curves;
    BlockPoolT<IntersectDisplaceTriangle> displacedTriangles;
    BlockPoolT<IntersectTriangle> undisplacedTriangles;
    BlockPoolT<IntersectInstanceGrid> instanceElements;
    BlockPoolT<IntersectInstanceGrid> undisplacedInstanceElements;
    uint64_t reservedMotionTriangles;
    uint64_t reservedTriangles;
    uint64_t reservedCurves;
    uint64_t reservedDisplaced;
    uint64_t reservedUndisplacedTriangles;
    uint64_t reservedInstances;
    uint64_t skipped = 0;
};

} // namespace kx
