// The procedural sea surface of the ocean material and the ocean texture: a
// sum of octaves, each a coherent wave along its direction blended with a
// band of 16 random plane waves, all moving at the deep-water phase speed.
// Directions, band waves and phases come from the random table, so the same
// (u, v, time) gives the same sea in every render and on every thread.
#pragma once

#include "convert/VexaRampAttribute.h"

namespace kx {

class ShaderContext;

// A plain record filled per sample by its user; it borrows the ramps of the
// node that fills it. prepare must run after the fields are set and before
// evaluate. evaluate allocates nothing and only reads the ramps.
struct OceanWaves {
    float scale = 1.0f;
    float windU = 1.0f;
    float windV = 0.0f;
    float observerSpeed = 0.0f;
    float numFrequencies = 4.0f;
    float waveDirSpread = 0.0f;
    float waveLengthMin = 1.0f;
    float waveLengthMax = 0.5f;
    const VexaFloatRampAttribute* waveHeight = nullptr;
    const VexaFloatRampAttribute* waveTurbulence = nullptr;
    const VexaFloatRampAttribute* wavePeaking = nullptr;
    float foamEmission = 0.0f;
    float foamThreshold = 0.0f;
    float octaveRatio = 2.0f;

    // Orders and clamps the wavelengths and the scale; returns the octave ratio.
    float prepare();
    // The height of 16 plane waves with wavelengths from la towards lb,
    // reading 48 random values from `first`; the slopes are summed only when
    // both outputs are given.
    [[nodiscard]] static float sumWaveBand(float x, float y, float time, float la, float lb, int first,
                                           float* slopeX = nullptr, float* slopeY = nullptr);
    // The height at (u, v) and time; the foam amount too when `foam` is
    // given (0 unless foamEmission is above 0.0001). A missing ramp reads 0.
    void evaluate(ShaderContext& context, float u, float v, float time, float& height,
                  float* foam = nullptr) const;
};

} // namespace kx
