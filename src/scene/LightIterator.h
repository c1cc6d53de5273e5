// The renderer's light loop: a walk over a light hierarchy, either over
// every node or down the one path that holds a point, the latter filtered
// by light links and each light's reach.
#pragma once

#include "core/Vec.h"

#include <cstdint>

struct LightTreeNode;

namespace kx {
class Instance;
class LightHierarchy;
class LightManager;
class LightSourceBase;
} // namespace kx

// What a filtered iteration tests: the point handed to each light's
// `affects`, and the instance whose link bits the manager holds (null: no
// link test).
struct LightFilter {
    kx::Vec3<float> point;
    const kx::Instance* instance = nullptr;
    const kx::LightManager* manager = nullptr;
};

// A plain value on the caller's stack, copied freely; allocates nothing.
// Each thread walks with its own iterator; the hierarchy must not change
// while one is in use.
class LightIterator {
public:
    // Bits of `flags`.
    static constexpr uint8_t kFollowPath = 1; // descend along pathPoint only
    static constexpr uint8_t kFilter = 2;     // apply light links and affects

    // Every node in pool order, unfiltered.
    void iterateAll(const kx::LightHierarchy& hierarchy);
    // The root, then each node down the path of `point`; lights the filter
    // rejects are skipped. A point on a split plane follows the upper child.
    void iterateAt(const kx::LightHierarchy& hierarchy, const kx::Vec3<float>& point, const LightFilter& filter);

    // The next light, or null once the walk is over (and on every later
    // call). Each light comes at most once: the root's first, then each
    // node's in list order. Light code narrows it with kx::asLightSource.
    [[nodiscard]] kx::LightSourceBase* next();

    const kx::LightHierarchy* tree = nullptr;
    const LightTreeNode* current = nullptr; // node being read; null when done
    uint32_t position = 0;                  // next entry of current's list
    uint8_t flags = 0;
    kx::Vec3<float> pathPoint;
    kx::Vec3<float> filterPoint;
    const kx::Instance* instance = nullptr;
    const kx::LightManager* manager = nullptr;

private:
    [[nodiscard]] bool accepts(const kx::LightSourceBase& light) const;
};
