/*
 * Answers a cell view's bounds and size questions by reading the grid's storage, changing nothing.
 */
#include "raytrace/DynamicVoxel.h"

#include "raytrace/base/Ray.h"
#include "scene/Shape.h"

#include <algorithm>
#include <bit>
#include <climits>

namespace kx {

void DynamicVoxel::getBounds(BBox& box) const { box = emptyBounds(); }

size_t DynamicVoxel::packedTriangles() const {
    size_t n = 0;
    // A reference may name only some of a pack's lanes, so set bits are counted: masks 1011 and
    // 0001 give 3 + 1 = 4.
    for (const uint32_t reference : packRefs) n += static_cast<size_t>(std::popcount(lanesOf(reference)));
    return n;
}

int DynamicVoxel::getMemoryUsage() const {
    // The start record: an element and a pack index.
    long long sum = 2 * static_cast<long long>(sizeof(uint32_t)) +
                    static_cast<long long>(packRefs.size() * sizeof(uint32_t)) +
                    static_cast<long long>(elements.size() * sizeof(Intersectable*));
    for (const Intersectable* element : elements) {
        const int type = element->getType();
        if (type != TypeTriangle && type != TypeDisplaceTriangle) sum += element->getMemoryUsage();
    }
    // The sum is kept in long long and capped, so a huge total reports INT_MAX, not a negative
    // size.
    return static_cast<int>(std::min<long long>(sum, INT_MAX));
}

} // namespace kx
