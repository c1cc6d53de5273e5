// The sample record that samplers hand out, sample generators turn into
// camera rays, and the shaded result carries back to its sampler.
#pragma once

#include <cstdint>

namespace kx {

// Plain data, copied by value into and out of batches. Pixel centres lie at
// integer image positions.
struct ImageSample {
    float x = 0.0f;      // image position in pixels
    float y = 0.0f;
    float lensU = 0.5f;  // lens coordinates in [0, 1); 0.5 without lens sampling
    float lensV = 0.5f;
    float time = 0.5f;   // shutter time in [0, 1)
    uint8_t flags = 0;   // bit 0: an extra motion-blur or depth-of-field sample
    int32_t pointIndex = 0; // the sampler's own accumulation place; only the sampler reads it
    int32_t sampleId = 0;   // sample number of the ray's low-discrepancy sequences
};

} // namespace kx
