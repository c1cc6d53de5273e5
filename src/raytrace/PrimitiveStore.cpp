#include "raytrace/PrimitiveStore.h"

#include "raytrace/BoxTests.h"
#include "scene/Shape.h"

namespace kx {

namespace {

void growBox(BBox& box, const BBox& other) {
    growBounds(box, other.min);
    growBounds(box, other.max);
}

} // namespace

PrimitiveStore::PrimitiveStore(uint64_t motionTriangleCount, uint64_t plainTriangles, uint64_t motionStepCount,
                               uint64_t curveCount, uint64_t displacedTriangleCount, uint64_t instanceCount,
                               bool withUndisplaced)
    : hasUndisplaced(withUndisplaced), bounds(emptyBounds()), undisplacedBounds(emptyBounds()),
      reservedMotionTriangles(motionTriangleCount), reservedTriangles(plainTriangles), reservedCurves(curveCount),
      reservedDisplaced(displacedTriangleCount),
      reservedUndisplacedTriangles(withUndisplaced ? displacedTriangleCount : 0),
      reservedInstances(instanceCount) {
    motionTriangles.reserve(motionTriangleCount);
    triangles.reserve(plainTriangles);
    motionSteps.reserve(motionStepCount);
    curves.reserve(curveCount);
    displacedTriangles.reserve(displacedTriangleCount);
    if (withUndisplaced) {
        undisplacedTriangles.reserve(displacedTriangleCount);
        undisplacedInstanceElements.reserve(instanceCount);
    }
    instanceElements.reserve(instanceCount);
}

uint64_t PrimitiveStore::getHeldBytes() const {
    // A map node: the two pointers and about four more of the tree's own.
    constexpr uint64_t kMapNodeBytes = 6 * sizeof(void*);
    return sizeof(PrimitiveStore) + motionTriangles.getHeldBytes() + triangles.getHeldBytes() +
           motionSteps.getHeldBytes() + curves.getHeldBytes() + displacedTriangles.getHeldBytes() +
           undisplacedTriangles.getHeldBytes() + instanceElements.getHeldBytes() +
           undisplacedInstanceElements.getHeldBytes() + undisplacedOf.size() * kMapNodeBytes;
}

template <typename T>
T* PrimitiveStore::store(BlockPoolT<T>& pool, const T& element, bool inMainGrid, bool inUndisplacedGrid) {
    BBox box;
    element.getBounds(box);
    if (!isFiniteBox(box)) {
        ++skipped;
        return nullptr;
    }
    T* stored = pool.append(element);
    if (!stored) return nullptr;
    if (inMainGrid) growBox(bounds, box);
    if (inUndisplacedGrid) growBox(undisplacedBounds, box);
    return stored;
}

MotionTriangle* PrimitiveStore::addMotionTriangle(const MotionTriangle& triangle) {
    return motionTriangles.append(triangle);
}

IntersectTriangle* PrimitiveStore::addTriangle(const IntersectTriangle& triangle) {
    return store(triangles, triangle, true);
}

IntersectMotionTriangle* PrimitiveStore::addMotionStep(const IntersectMotionTriangle& step) {
    return store(motionSteps, step, true);
}

IntersectCylinder* PrimitiveStore::addCylinder(const IntersectCylinder& curve) { return store(curves, curve, true); }

IntersectDisplaceTriangle* PrimitiveStore::addDisplacedTriangle(const IntersectDisplaceTriangle& triangle) {
    return store(displacedTriangles, triangle, true, false);
}

IntersectTriangle* PrimitiveStore::addUndisplacedTriangle(const IntersectTriangle& triangle) {
    return store(undisplacedTriangles, triangle, false);
}

IntersectInstanceGrid* PrimitiveStore::addInstanceElement(const IntersectInstanceGrid& element) {
    return store(instanceElements, element, true);
}

IntersectInstanceGrid* PrimitiveStore::addUndisplacedInstanceElement(const IntersectInstanceGrid* of,
                                                                     const IntersectInstanceGrid& element) {
    IntersectInstanceGrid* stored = store(undisplacedInstanceElements, element, false);
    if (stored) undisplacedOf[of] = stored;
    return stored;
}

uint64_t PrimitiveStore::getMainElementCount() const {
    return reservedDisplaced + reservedInstances + reservedCurves + reservedMotionTriangles + reservedTriangles;
}

uint64_t PrimitiveStore::getPrimitiveCount() const {
    return reservedDisplaced + reservedUndisplacedTriangles + reservedCurves + reservedMotionTriangles +
           reservedTriangles;
}

} // namespace kx
