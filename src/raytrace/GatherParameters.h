// The record that asks the shader context for a hemisphere gather: what each
// sample measures, in which frame, how far its rays go and how hits on the
// shaded object count.
#pragma once

#include "core/Vec.h"

#include <cstdint>

namespace kx {

class Instance;

// Plain data filled by the caller (an integrator, a bake pass, the Lua pass)
// and only read by ShaderContext::gather. Every field starts at the value a
// caller gets when it leaves the field alone.
struct GatherParameters {
    // Values of sampleType.
    static constexpr int32_t kOcclusion = 0;
    static constexpr int32_t kIndirectIllumination = 1; // final-gather radiance
    static constexpr int32_t kDynamicIllumination = 2;  // SH projection and occlusion
    static constexpr int32_t kDirectDynamic = 3;        // occlusion only, SH-style samples
    static constexpr int32_t kIndirectDynamic = 4;      // SH projection only
    // Values of selfMode.
    static constexpr int32_t kSelfSkipped = 0;
    static constexpr int32_t kSelfUnoccluded = 1;
    static constexpr int32_t kSelfNormal = 2;

    int32_t sampleType = kDirectDynamic;
    int32_t space = 2;           // gather space 0 to 6 (ShaderContext::computeGatherSpace)
    uint32_t basisSamples = 128; // samples of the SH projection; also the resolution bake passes give their gathers
    int32_t sampleCount = 256;   // gather samples; the sampler's own minimum wins when larger
    float rayLength = 1e8f;      // final-gather rays end here, world units
    // Final-gather samples fade by (1 - x)^falloffExponent, x rising from 0 at
    // falloffStart to 1 at falloffEnd; off when falloffEnd <= 0.
    float falloffStart = 0;
    float falloffEnd = 0;
    float falloffExponent = 1e-5f;
    // Occluders beyond it count as absent; also the distance of a ray that
    // meets nothing.
    float maxDistance = 1e8f;
    float aoContrast = 1.0f;          // read by the occlusion integrators, not by the gather
    float aoScale = 1.0f;             // read by the occlusion integrators, not by the gather
    uint8_t throughTransparency = 0;  // occlusion rays pass transparent surfaces
    uint8_t clampResults = 0;         // sample values clamped to [0, 1] per channel
    uint8_t cosineWeighted = 0;       // SH gathers skip directions below the surface, weight by the cosine
    uint8_t hemisphereOnly = 0;       // final-gather directions below the surface are not traced
    Vec3<float> belowColor;           // the value of a final-gather sample that is not traced
    Vec3<float> axisU{1, 0, 0};       // the explicit frame of space 6, world space
    Vec3<float> axisV{0, 1, 0};
    Vec3<float> axisW{0, 0, 1};
    int32_t selfMode = kSelfNormal;      // how hits on selfInstance count
    const Instance* selfInstance = nullptr; // not owned
};

} // namespace kx
