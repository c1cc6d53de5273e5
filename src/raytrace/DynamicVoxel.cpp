#include "raytrace/DynamicVoxel.h"

#include "raytrace/base/Ray.h"
#include "scene/Shape.h"

#include <algorithm>
#include <climits>

namespace kx {

void ElementList::grow(uint32_t newSlots) {
    Intersectable** bigger = new Intersectable*[newSlots];
    std::copy(begin(), end(), bigger);
    release();
    storage.many = bigger;
    slots = newSlots;
    heap = true;
}

void ElementList::release() {
    if (heap) delete[] storage.many;
    storage.one = nullptr;
    slots = 0;
    heap = false;
    view = false;
}

void ElementList::toHeap() {
    Intersectable** const first = storage.many;
    const uint32_t n = count;
    view = false;
    storage.one = nullptr;
    count = 0;
    if (n > 1) grow(n);
    for (uint32_t i = 0; i < n; ++i) push_back(first[i]);
}

void ElementList::assignView(Intersectable** first, uint32_t n) {
    clear();
    if (n == 1) {
        storage.one = first[0];
    } else if (n > 1) {
        storage.many = first;
        view = true;
    }
    count = n;
}

void ElementList::assign(Intersectable* const* first, Intersectable* const* last) {
    clear();
    const auto n = static_cast<uint32_t>(last - first);
    if (n > 1) grow(n);
    for (; first != last; ++first) push_back(*first);
}

void DynamicVoxel::clear() {
    for (Intersectable* element : elements)
        if (element->getType() == TypeGrid) delete element;
    elements.clear();
    hasMotion = 0;
    packCount = 0;
}

bool DynamicVoxel::intersect(Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                             const Instance* instanceOverride) const {
    if (elements.empty()) return false;
    if (hasMotion && !(ray.flags & Ray::kFlagDynamic)) ray.setAncestorFlag();
    bool found = false;
    float limit = maxDistance;
    RayHit local;
    const auto keep = [&](bool answered) {
        if (!answered || (found && !(local.distance < hit.distance))) return;
        hit = local;
        limit = local.distance;
        found = true;
    };
    Intersectable* const* element = elements.begin();
    Intersectable* const* const packsEnd = element + packCount;
    for (; element != packsEnd; ++element) {
        const auto* pack = static_cast<const IntersectSSETriangle*>(*element);
        keep(pack->IntersectSSETriangle::intersect(ray, counter, local, limit, instanceOverride));
    }
    for (Intersectable* const* const end = elements.end(); element != end; ++element)
        keep((*element)->intersect(ray, counter, local, limit, instanceOverride));
    return found;
}

void DynamicVoxel::getBounds(BBox& box) const { box = emptyBounds(); }

int DynamicVoxel::getMemoryUsage() const {
    long long sum = static_cast<long long>(sizeof(DynamicVoxel)) +
                    static_cast<long long>(elements.capacity() * sizeof(Intersectable*));
    for (const Intersectable* element : elements) {
        const int type = element->getType();
        if (type != TypeTriangle && type != TypeDisplaceTriangle) sum += element->getMemoryUsage();
    }
    return static_cast<int>(std::min<long long>(sum, INT_MAX));
}

} // namespace kx
