// The sampling-option records the GI handler builds for each kind of
// integrator. The integrator classes name them as their own nested
// `SamplingOptions` (the photon maps, brute-force and irradiance-cache
// final gather, the path-tracer cache).
#pragma once

#include "gi/LightIntegrator.h"

#include <cstdint>

namespace kx {

// Global, dynamic and caustics photon maps.
struct PhotonMapSamplingOptions : LightIntegrator::SamplingOptions {
    PhotonMapSamplingOptions() = default;
    PhotonMapSamplingOptions(float radius, int32_t photons) : radius(radius), photons(photons) {}

    float radius = 0.0f;   // search radius; 0 or less lets the map estimate one
    int32_t photons = 0;   // photons used in one density estimate
    int32_t spareCount = 0;    // not read by lookups; the handler leaves it 0
    float spareFactor = 0.0f;  // not read by lookups; the handler leaves it 0
};

// Monte Carlo integration.
struct BruteForceSamplingOptions : LightIntegrator::SamplingOptions {
    BruteForceSamplingOptions() = default;
    explicit BruteForceSamplingOptions(int32_t rays) : rays(rays) {}

    int32_t rays = 0;
};

// Every final-gather integrator: brute force and the irradiance and
// radiance caches, current and legacy.
struct IrradianceCacheSamplingOptions : LightIntegrator::SamplingOptions {
    int32_t rays = 0;
    int32_t interpolationPoints = 0;
    int32_t estimatePoints = 0;
    float contrastThreshold = 0.0f;
    float accuracy = 0.0f;
    float smooth = 0.0f;
};

// The path-tracer cache.
struct PathTracerSamplingOptions : LightIntegrator::SamplingOptions {
    PathTracerSamplingOptions() = default;
    PathTracerSamplingOptions(int32_t filterType, float filterSize) : filterType(filterType), filterSize(filterSize) {}

    int32_t filterType = 0; // a PathTracerFilterType value
    float filterSize = 0.0f;
};

} // namespace kx
