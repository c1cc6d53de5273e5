// What the scene, its light manager and the light iterator know of a light:
// its name, scene identifier, manager index, pass bits and reach. The light
// kinds and their shading operations build on it.
#pragma once

#include "core/Vec.h"
#include "shading/interfaces/PassBits.h"

#include <cstdint>
#include <string>
#include <utility>

namespace kx {

// Made by the host translation (or a pass) with an identifier from
// Scene::newLightId, then owned by an owning light manager, which deletes it
// through the virtual destructor. Fixed once the manager is prepared; read by
// every render thread without locks.
class LightSourceBase {
public:
    // The index until a light manager numbers the light.
    static constexpr uint32_t kNoIndex = 0xFFFFFFFF;
    // Light influence, and the box lights are sorted in, end this far out on
    // every axis.
    static constexpr float kUnbounded = 1e12f;

    // The box from -kUnbounded to +kUnbounded on every axis.
    [[nodiscard]] static constexpr BBox unboundedBox() {
        return BBox(Vec3<float>(-kUnbounded, -kUnbounded, -kUnbounded),
                    Vec3<float>(kUnbounded, kUnbounded, kUnbounded));
    }

    // All pass bits set.
    LightSourceBase(std::string name, uint32_t id) : name(std::move(name)), id(id) {}
    virtual ~LightSourceBase() = default;
    LightSourceBase(const LightSourceBase&) = delete;
    LightSourceBase& operator=(const LightSourceBase&) = delete;

    // False when P (world space) lies beyond the light's reach; filtered
    // iterations then skip the light. Base: true. Called by every render
    // thread at once.
    [[nodiscard]] virtual bool affects(const Vec3<float>& P) const {
        (void)P;
        return true;
    }

    std::string name;          // key of the light's link entry
    uint32_t id;               // scene identifier, part of shadow-cache keys
    uint32_t index = kNoIndex; // position in the manager's list; indexes the link bitsets
    uint32_t passBits = kPassAll; // pass masks the light contributes to
};

} // namespace kx
