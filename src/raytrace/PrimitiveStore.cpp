/*
 * Copies the leaf elements of a grid build into reserved pools and grows the boxes of the main and
 * undisplaced grids as it goes. Single elements with bounds pass through store(), which tests the
 * box, appends and then grows. Plain triangles can also come in bulk: threads write them in pieces
 * straight into the pool, then one thread closes the gaps, sums the skipped count and merges the
 * boxes. The element and primitive counts come from the reservations, not from what was stored.
 */
#include "raytrace/PrimitiveStore.h"

#include "raytrace/BoxTests.h"
#include "core/ParallelFor.h"
#include "scene/Shape.h"

#include <algorithm>
#include <new>
#include <vector>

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
    // The map's share is an estimate from its entry count, as std::map doesn't report its node
    // size.
    return sizeof(PrimitiveStore) + motionTriangles.getHeldBytes() + triangles.getHeldBytes() +
           motionSteps.getHeldBytes() + curves.getHeldBytes() + displacedTriangles.getHeldBytes() +
           undisplacedTriangles.getHeldBytes() + instanceElements.getHeldBytes() +
           undisplacedInstanceElements.getHeldBytes() + undisplacedOf.size() * kMapNodeBytes;
}

template <typename T>
T* PrimitiveStore::store(BlockPoolT<T>& pool, const T& element, bool inMainGrid, bool inUndisplacedGrid) {
    BBox box;
    element.getBounds(box);
    // Tested before the append, so a refused element takes no place in the pool and leaves both
    // boxes alone.
    if (!isFiniteBox(box)) {
        ++skipped;
        return nullptr;
    }
    T* stored = pool.append(element);
    // A full pool returns null without raising the skipped count, which is for non-finite bounds
    // alone.
    if (!stored) return nullptr;
    if (inMainGrid) growBox(bounds, box);
    if (inUndisplacedGrid) growBox(undisplacedBounds, box);
    return stored;
}

MotionTriangle* PrimitiveStore::addMotionTriangle(const MotionTriangle& triangle) {
    // Bypasses store(): no bounds are tested or grown here, the motion steps do that for the grid.
    return motionTriangles.append(triangle);
}

IntersectTriangle* PrimitiveStore::addTriangle(const IntersectTriangle& triangle) {
    return store(triangles, triangle, true);
}

void PrimitiveStore::addTriangles(uint64_t count, uint32_t threads,
                                  const std::function<IntersectTriangle(uint64_t)>& make) {
    const uint64_t start = triangles.size();
    // Decided for the whole batch before anything is written. With 10 places left and a count of
    // 20, the loop stores the first 10 finite triangles and drops the rest.
    if (count > triangles.capacity() - start) {
        // More than the reservation holds: one by one, which leaves the rest out.
        for (uint64_t i = 0; i < count; ++i) (void)addTriangle(make(i));
        return;
    }
    // Pieces of this many triangles, each made once and written from the
    // place of its first; a piece's non-finite triangles are left out, and
    // the pieces after one that lost some are moved down after.
    constexpr uint64_t kPiece = 32768;
    // Rounds up: 70000 triangles make 3 pieces, the last holding 4464; a count of 0 makes none.
    const uint64_t pieces = (count + kPiece - 1) / kPiece;
    struct Piece {
        uint64_t kept = 0;
        BBox box = emptyBounds();
    };
    std::vector<Piece> found(pieces);
    // `make` runs on several threads at once and in no fixed order across pieces, so it must not
    // depend on earlier calls.
    parallelFor(pieces, threads, [&](size_t p) {
        // Stored at the end: neighbouring pieces share cache lines.
        Piece piece;
        const uint64_t end = std::min(count, (p + 1) * kPiece);
        for (uint64_t i = p * kPiece; i < end; ++i) {
            const IntersectTriangle triangle = make(i);
            BBox box;
            triangle.getBounds(box);
            if (!isFiniteBox(box)) continue;
            // Each piece fills its own range of places without gaps, so the threads never write to
            // the same place and need no lock.
            new (triangles.place(start + p * kPiece + piece.kept++)) IntersectTriangle(triangle);
            growBox(piece.box, box);
        }
        found[p] = piece;
    });
    uint64_t at = start;
    for (uint64_t p = 0; p < pieces; ++p) {
        const Piece& piece = found[p];
        const uint64_t from = start + p * kPiece;
        // The piece's length less what it kept: a last piece of 4464 that kept 4460 adds 4.
        skipped += std::min(count, (p + 1) * kPiece) - p * kPiece - piece.kept;
        // Places only ever move down, and a piece's new places end before
        // the next piece's old ones begin.
        if (from != at)
            for (uint64_t k = 0; k < piece.kept; ++k) {
                // Ascending k matters, as old and new places may overlap within a piece. If the
                // first piece lost 2, the second moves down by 2, and its third triangle lands
                // where its first one was, already destroyed by then.
                IntersectTriangle* old = triangles.place(from + k);
                new (triangles.place(at + k)) IntersectTriangle(*old);
                old->~IntersectTriangle();
            }
        at += piece.kept;
        if (piece.kept == 0) continue; // an empty box would grow the maxima
        growBox(bounds, piece.box);
        growBox(undisplacedBounds, piece.box);
    }
    // Comes after the gaps are closed, so the number is the sum of the kept triangles: 70000 with
    // 6 skipped commits 69994.
    triangles.commit(at - start);
}

IntersectMotionTriangle* PrimitiveStore::addMotionStep(const IntersectMotionTriangle& step) {
    return store(motionSteps, step, true);
}

IntersectCylinder* PrimitiveStore::addCylinder(const IntersectCylinder& curve) { return store(curves, curve, true); }

IntersectDisplaceTriangle* PrimitiveStore::addDisplacedTriangle(const IntersectDisplaceTriangle& triangle) {
    // The last argument keeps the displaced bounds out of the undisplaced box.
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
    // Recorded after a successful store, so a refused variant leaves no entry and a lookup of `of`
    // never yields null from here.
    if (stored) undisplacedOf[of] = stored;
    return stored;
}

uint64_t PrimitiveStore::getMainElementCount() const {
    return reservedDisplaced + reservedInstances + reservedCurves + reservedMotionTriangles + reservedTriangles;
}

uint64_t PrimitiveStore::getPrimitiveCount() const {
    // Instance elements are left out. With undisplaced pools, 10 displaced triangles count as 20,
    // without them as 10.
    return reservedDisplaced + reservedUndisplacedTriangles + reservedCurves + reservedMotionTriangles +
           reservedTriangles;
}

} // namespace kx
