// One mip level of a texture. A texture is a chain of levels, finest first,
// each holding one reference on the next coarser one.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"

#include <cstdint>

namespace kx {

struct EllipseFootprint;

// Texel reads may run on every render thread at once; each read runs
// between lockLevel and unlockLevel of its level (empty for levels held in
// memory, needed by tiled levels).
class TexelBuffer {
public:
    TexelBuffer() = default;
    virtual ~TexelBuffer() = default;
    TexelBuffer(const TexelBuffer&) = delete;
    TexelBuffer& operator=(const TexelBuffer&) = delete;

    // The texel at `xy` as a colour, written to `out` and returned.
    // Coordinates outside the level repeat the level. A level without texels
    // (no memory, no size) gives (0, 0, 0, 0).
    virtual Color readTexel(Color& out, const Vec2<int>& xy) = 0;
    // The colours of the inclusive rectangle, rows from lower.y, each from
    // lower.x, into `out`. The rectangle must lie inside the level.
    virtual void readTexels(const Vec2<int>& lower, const Vec2<int>& upper, Color* out) = 0;
    // (width, height) of the level.
    [[nodiscard]] virtual Vec2<int> getSize() const = 0;
    // Adds one reference; returns the new count.
    virtual int retain() = 0;
    // Drops one reference; the level deletes itself when the count was 1.
    virtual void release() = 0;
    // The next coarser level, or null; no reference is taken.
    [[nodiscard]] virtual TexelBuffer* getNextLevel() const = 0;
    // Smallest and largest luminance (alpha when `alpha`) over the inclusive
    // rectangle, which must lie inside the level; an empty rectangle gives
    // the largest float and its negative. True.
    virtual bool getValueRange(const Vec2<int>& lower, const Vec2<int>& upper, float& minimum, float& maximum,
                               bool alpha) = 0;
    // Bytes of loaded texels of this level and all coarser ones.
    [[nodiscard]] virtual uint64_t getMemoryUsage() const = 0;
    // The largest age of this level and the coarser ones.
    [[nodiscard]] virtual uint32_t getMaxAge() const = 0;
    // Adds `n` to the age of this level and of the coarser ones.
    virtual void addAge(int32_t n) = 0;
    // Frees the texels of levels older than `limit`; they load again on
    // their next read. Must not run while any thread reads the chain.
    virtual void purgeOlderThan(uint32_t limit) = 0;
    virtual void lockLevel(const Vec2<int>& lower, const Vec2<int>& upper) = 0;
    virtual void unlockLevel() = 0;
    // (bits per channel, channel count).
    [[nodiscard]] virtual Vec2<int> getFormat() const = 0;

    // The filtered lookups' reads, each a whole footprint under the level's
    // lock (taken inside): one virtual call per footprint, the texels read
    // through the level's own typed access. A level without texels reads
    // (0, 0, 0, 0) for every texel, as readTexel does.
    // The four texels base, base + (1, 0), base + (0, 1), base + (1, 1),
    // coordinates repeating, into out[0..3].
    virtual void readBilinearTexels(const Vec2<int>& base, Color* out) = 0;
    // Adds the weighted texels of the ellipse (TexelKernels.h) to `acc` and
    // their weights to `sum`.
    virtual void accumulateEllipseTexels(const EllipseFootprint& footprint, Color& acc, float& sum) = 0;
};

// Holds a level locked for its own lifetime.
class TexelLevelLock {
public:
    explicit TexelLevelLock(TexelBuffer* level) : level(level) {
        level->lockLevel(Vec2<int>(0, 0), Vec2<int>(0, 0));
    }
    ~TexelLevelLock() { level->unlockLevel(); }
    TexelLevelLock(const TexelLevelLock&) = delete;
    TexelLevelLock& operator=(const TexelLevelLock&) = delete;

private:
    TexelBuffer* level;
};

// Luminance as texel ranges use it, in single precision and this order.
inline float texelRangeValue(const Color& c, bool alpha) {
    return alpha ? c.a : (0.587f * c.g + 0.299f * c.r) + 0.114f * c.b;
}

// Remainder of truncating division plus `size` when negative: repeats any
// coordinate into 0..size-1. `size` must be positive.
inline int wrapCoordinate(int v, int size) {
    int r = v % size;
    return r < 0 ? r + size : r;
}

} // namespace kx
