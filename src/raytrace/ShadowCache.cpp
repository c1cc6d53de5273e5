/*
 * Answers shadow rays from one remembered triangle per slot. The traversal code calls store with a
 * blocker it found, and lookup later intersects that triangle with a new ray, counting the attempt
 * and any hit for report. Both pick the slot by masking the key, so colliding keys share a slot,
 * but the geometry is tested afresh each time.
 */
#include "raytrace/ShadowCache.h"

#include "core/Log.h"
#include "raytrace/DisplacementMethod.h"
#include "raytrace/IntersectTriangle.h"
#include "raytrace/base/Ray.h"
#include "scene/Instance.h"
#include "scene/Primitive.h"
#include "shading/interfaces/MaterialInterface.h"

#include <algorithm>
#include <bit>

namespace kx {

namespace {

// Whether the cached triangle blocks the ray closer than `maxDistance`.
bool blocks(const ShadowCache::Entry& entry, const Ray& ray, float maxDistance) {
    const RenderStats& flags = entry.instance->renderFlags;
    if (!flags.isVisibleTo(ray)) return false;
    if (isFacingAway(flags, ray.direction, vec3Cross(entry.edge1, entry.edge2))) return false;
    float t;
    float u;
    float v;
    triangleRayParameters(ray.origin, ray.direction, entry.vertex0, entry.edge1, entry.edge2, t, u, v);
    // Outside the triangle when a barycentric coordinate is negative or their sum passes 1.
    if (u < 0.0f || v < 0.0f || u + v > 1.0f) return false;
    // The lower bound keeps a surface at the ray's own origin from shadowing it.
    return t > 1e-6f && t < maxDistance;
}

} // namespace

// Capped in 64 bits first, as rounding a larger request up would give 2^32, which the cast turns
// into 0.
ShadowCache::ShadowCache(uint32_t requestedSize)
    : capacity(static_cast<uint32_t>(std::bit_ceil(std::min<uint64_t>(requestedSize, uint64_t{1} << 31)))) {
    entries = std::make_unique<Entry[]>(capacity);
}

bool ShadowCache::lookup(uint32_t key, const Ray& shadowRay, float maxDistance) {
    ++lookups;
    // The mask equals a modulo only because capacity is a power of two.
    Entry& entry = entries[key & (capacity - 1)];
    if (!entry.instance) return false;
    if (blocks(entry, shadowRay, maxDistance)) {
        ++hits;
        return true;
    }
    entry.instance = nullptr;
    return false;
}

void ShadowCache::store(uint32_t key, const Primitive& primitive, const Instance& instance) {
    const MaterialInterface* material = instance.material ? instance.material : primitive.getMaterial();
    // A displaced surface is not where its flat triangle is.
    if (material && usesRenderTimeDisplacement(material->displacement)) return;
    Vec3<float> p0;
    Vec3<float> p1;
    Vec3<float> p2;
    if (!primitive.getVertices(p0, p1, p2)) return;
    Entry& entry = entries[key & (capacity - 1)];
    // Only the address is kept and lookup dereferences it, so the instance must outlive the entry.
    entry.instance = &instance;
    entry.vertex0 = instance.transformPoint(p0);
    entry.edge1 = instance.transformPoint(p1) - entry.vertex0;
    entry.edge2 = instance.transformPoint(p2) - entry.vertex0;
}

void ShadowCache::report() const {
    if (lookups == 0) return;
    printMessage(INFO, kChannelGeneral, "Hit rate for shadow cache");
    const float rate = 100.0f * static_cast<float>(hits) / static_cast<float>(lookups);
    printMessage(INFO, kChannelGeneral, "hits(%d) / total(%d) = %.2f hit rate.", static_cast<int>(hits),
                 static_cast<int>(lookups), static_cast<double>(rate));
}

} // namespace kx
