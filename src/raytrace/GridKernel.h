// What the grid's kernels give it: the walk and the cell test of one
// instruction set (GridKernels.cpp). For this library's sources only.
#pragma once

#include "raytrace/RayHit.h"
#include "raytrace/RayKernel.h"

#include <cstddef>
#include <cstdint>

namespace kx {

class Grid;
class Instance;
class Intersectable;
class RayCounter;
struct BoundsFrame;
struct BoundsRay;
struct Ray;
struct ReferenceBlock;
struct PackTable;

struct GridKernel {
    // Grid::intersect.
    bool (*intersect)(const Grid& grid, Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                      const Instance* instanceOverride);
    // Grid::occluded.
    bool (*occluded)(const Grid& grid, Ray& ray, RayCounter& counter, float maxDistance,
                     const Instance* instanceOverride);
    // DynamicVoxel::intersectCell.
    bool (*cell)(const ReferenceBlock* blocks, size_t firstLane, size_t refCount, const BoundsFrame* boundsFrame,
                 const PackTable* packs, const BoundsRay& boundsRay, Intersectable* const* elements,
                 size_t elementCount, bool hasMotion, Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                 const Instance* instanceOverride);
};

// The functions of `kernel`, which this build must have (rayKernelSupported).
[[nodiscard]] const GridKernel& gridKernel(RayKernel kernel);

// The cell of a coordinate in cell units: truncated toward zero, clamped to
// [0, n - 1]; NaN gives 0. Clamping before converting keeps huge or
// non-finite values defined.
[[nodiscard]] inline int32_t clampedCell(float f, int32_t n) {
    if (!(f >= 1.0f)) return 0;
    if (f >= static_cast<float>(n - 1)) return n - 1;
    return static_cast<int32_t>(f);
}

} // namespace kx
