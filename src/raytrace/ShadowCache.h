// The per-thread cache of the last opaque occluder found per light, ray
// type and depth, which shadow rays test before any traversal.
#pragma once

#include "core/Vec.h"

#include <cstdint>
#include <memory>

namespace kx {

class Instance;
class Primitive;
struct Ray;

// Direct-mapped over a key the caller forms (ray type x 79 + ray depth x 347
// + light identifier x 971), one triangle per entry in world space. Owned by
// one render context and used only by its thread; never locked.
class ShadowCache {
public:
    struct Entry {
        const Instance* instance = nullptr; // null when empty
        Vec3<float> vertex0;                // world space
        Vec3<float> edge1;                  // second vertex - vertex0
        Vec3<float> edge2;                  // third vertex - vertex0
    };

    // The smallest power of two not below `requestedSize` entries (1 for 0
    // or 1, at most 2^31), all empty; counters 0.
    explicit ShadowCache(uint32_t requestedSize);
    ShadowCache(const ShadowCache&) = delete;
    ShadowCache& operator=(const ShadowCache&) = delete;

    // Whether the triangle cached under `key` blocks `shadowRay` closer than
    // `maxDistance`: the instance must be visible to the ray's type and, when
    // single-sided, face the ray. An entry that fails is emptied.
    [[nodiscard]] bool lookup(uint32_t key, const Ray& shadowRay, float maxDistance);
    // Remembers `primitive` placed by `instance` under `key`, replacing the
    // entry. Primitives without corners (curves, points) and those whose
    // material (the instance's, else the primitive's) is displaced at render
    // time are not stored.
    void store(uint32_t key, const Primitive& primitive, const Instance& instance);
    // Logs the hit rate at INFO level on channel 6; nothing before the first
    // lookup.
    void report() const;

    [[nodiscard]] uint32_t getCapacity() const { return capacity; }
    [[nodiscard]] uint32_t getHits() const { return hits; }
    [[nodiscard]] uint32_t getLookups() const { return lookups; }
    [[nodiscard]] const Entry& getEntry(uint32_t key) const { return entries[key & (capacity - 1)]; }

private:
    std::unique_ptr<Entry[]> entries;
    uint32_t capacity;
    uint32_t hits = 0;
    uint32_t lookups = 0;
};

} // namespace kx
