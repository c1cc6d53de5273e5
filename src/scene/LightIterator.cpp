/*
 * Walks a light hierarchy as a resumable loop whose whole state is the current node and a position
 * in its list. A start call points it at the root, and each next call hands out one light, moving
 * on when a list runs out. A filtered walk descends a single branch and tests each light first.
 */
#include "scene/LightIterator.h"

#include "scene/Instance.h"
#include "scene/LightHierarchy.h"
#include "scene/LightManager.h"
#include "scene/LightSourceBase.h"

void LightIterator::iterateAll(const kx::LightHierarchy& hierarchy) {
    *this = LightIterator();
    tree = &hierarchy;
    current = &hierarchy.getNodes().front();
}

void LightIterator::iterateAt(const kx::LightHierarchy& hierarchy, const kx::Vec3<float>& point,
                              const LightFilter& filter) {
    // Resets every field, so the path and filter values have to be set after it.
    iterateAll(hierarchy);
    flags = kFollowPath | kFilter;
    pathPoint = point;
    filterPoint = filter.point;
    instance = filter.instance;
    manager = filter.manager;
}

kx::LightSourceBase* LightIterator::next() {
    while (current) {
        // The position moves past a light before the light is returned, so the next call resumes
        // behind it.
        while (position < current->lights.size()) {
            kx::LightSourceBase* light = current->lights[position++];
            if (!(flags & kFilter) || accepts(*light)) return light;
        }
        if (flags & kFollowPath) {
            // With a split at 2, a point at 1.5 goes to the next entry and a point at 2 to
            // aboveChild.
            if (current->aboveChild == 0)
                current = nullptr;
            else if (current->split > pathPoint[static_cast<uint16_t>(current->axis)])
                current = current + 1; // the lower child follows its parent
            else
                current = &tree->getNodes()[static_cast<size_t>(current->aboveChild)];
        } else {
            // Every pool entry, used or not: unused ones are empty leaves.
            if (current == &tree->getNodes().back()) {
                current = nullptr;
                return nullptr;
            }
            current = current + 1;
        }
        position = 0;
    }
    return nullptr;
}

bool LightIterator::accepts(const kx::LightSourceBase& light) const {
    if (instance && manager) {
        const std::vector<std::vector<bool>>& bits = manager->getObjectBits();
        // Lights never numbered and objects beyond the bits are never
        // filtered out.
        if (light.index < bits.size()) {
            const std::vector<bool>& reached = bits[light.index];
            // An index of -1 wraps to 4294967295, far past the bits, so such an instance is not
            // filtered by links.
            const auto object = static_cast<uint32_t>(instance->index);
            if (object < reached.size() && !reached[object]) return false;
        }
    }
    return light.affects(filterPoint);
}
