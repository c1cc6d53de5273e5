/*
 * Answers ray and box queries by carrying them into object space with the instance's inverse
 * placement, so several instances can share one grid. Bounds and hit distances make the opposite
 * trip, back to world space.
 */
#include "raytrace/IntersectInstanceGrid.h"

#include "core/Matrix.h"
#include "raytrace/Grid.h"
#include "raytrace/base/Ray.h"
#include "scene/Instance.h"

#include <algorithm>
#include <climits>

namespace kx {

bool IntersectInstanceGrid::overlapsBox(const BBox& box) const {
    BBox local = box;
    transformBounds(local, instance->getWorldToObject());
    return grid->anyCellOccupied(local);
}

bool IntersectInstanceGrid::intersect(Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                                      const Instance*) const {
    if (!instance->renderFlags.isVisibleTo(ray)) {
        hit.distance = -1.0f;
        return false;
    }
    Ray local(ray);
    const Mtx4<float>& worldToObject = instance->getWorldToObject();
    local.origin = mtx4TransformPoint(worldToObject, ray.origin);
    const Vec3<float> direction = mtx4TransformVector(worldToObject, ray.direction);
    // Normalizing changes the unit of distance. For an instance scaled by 2, a unit direction
    // shrinks to 0.5 and k = 2: a limit of 10 becomes 5 in the grid, and a hit at 3 there returns
    // as 6.
    const float k = 1.0f / direction.length();
    local.direction = direction * k;
    alignas(16) unsigned char splat[Ray::kSSEBufferBytes];
    local.prepareSSE(splat);
    // Object units are world units times 1/k along this ray.
    if (grid->intersect(local, counter, hit, maxDistance / k, instance)) {
        hit.distance *= k;
        return hit.distance <= maxDistance;
    }
    hit.distance = -1.0f;
    return false;
}

void IntersectInstanceGrid::getBounds(BBox& box) const {
    grid->getBounds(box);
    transformBounds(box, instance->getObjectToWorld());
}

int IntersectInstanceGrid::getMemoryUsage() const {
    // Summed in 64 bits and capped, so a huge grid cannot overflow the int.
    const long long sum = static_cast<long long>(sizeof(IntersectInstanceGrid)) + grid->getMemoryUsage();
    return static_cast<int>(std::min<long long>(sum, INT_MAX));
}

} // namespace kx
