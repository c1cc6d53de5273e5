// What the shader context's gather uses of a hemisphere gather sampler: its
// frame, the directions it hands out, the samples it takes back and its
// equal-area distribution over the sphere.
#pragma once

#include "core/Vec.h"

#include <cstdint>

namespace kx {

// Implemented by the global-illumination subsystem's hemisphere gather. One
// sampler serves one gather on the stack of one render thread; the shader
// context calls it from ShaderContext::gather only. Directions are unit
// vectors.
class GatherSamplerInterface {
public:
    // addSample flag: the sample's ray met nothing.
    static constexpr uint32_t kNothingHit = 2;

    // The gather frame in world space; W is the pole of the hemisphere.
    virtual void setFrame(const Vec3<float>& u, const Vec3<float>& v, const Vec3<float>& w) = 0;
    // The direction to trace for the current sample, world space.
    [[nodiscard]] virtual Vec3<float> nextDirection() = 0;
    // The current sample's direction in world space (where an SH expansion
    // is reconstructed) and its direction differentials.
    [[nodiscard]] virtual Vec3<float> currentDirection() const = 0;
    virtual void currentDifferential(Vec3<float>& dDdx, Vec3<float>& dDdy) const = 0;
    // Records the current sample (value as RGB, weight, hit distance, flags 0
    // or kNothingHit) and moves on to the next one.
    virtual void addSample(const Vec3<float>& value, float weight, float distance, uint32_t flags) = 0;
    // False for a sampler that never reads addSample's distance of a sample
    // whose ray was blocked, so that occlusion gathers need not find how far
    // the blocker lies (such a sample then reports the gather's distance).
    [[nodiscard]] virtual bool readsDistances() const { return true; }
    // The fewest samples the sampler wants.
    [[nodiscard]] virtual int32_t getMinimumSamples() const = 0;
    // True once the sampler wants no further sample.
    [[nodiscard]] virtual bool isFinished() const = 0;

    // Lays out the sampler's equal-area distribution over the whole sphere
    // for about `sampleCount` samples; returns how many it has.
    [[nodiscard]] virtual uint32_t beginSphere(uint32_t sampleCount) = 0;
    // Sample `index` (below beginSphere's answer) of that distribution: its
    // direction and direction differentials, in the gather frame.
    virtual void sphereSample(uint32_t index, Vec3<float>& direction, Vec3<float>& dDdx, Vec3<float>& dDdy) = 0;

protected:
    ~GatherSamplerInterface() = default;
};

} // namespace kx
