// Per-vertex light from spherical-harmonic coefficients baked into a
// point-cloud file: the coefficient layout a file's header gives, the
// projection of directional lights into the basis, and three floats (red,
// green, blue) per sample from both.
#pragma once

#include "core/Vec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx {

class PointCloud;

// How a sample's floats hold the coefficients. Float-array clouds: `channels`
// blocks (1, 3 or 4) of `coefficients` floats; RGB-array clouds: 3, the
// first `coefficients` floats of each array. All 0 when a float-array
// length fits no block count (the cloud is kept but gives no light).
struct ShLayout {
    int bands = 0;
    uint32_t coefficients = 0; // bands squared
    uint32_t channels = 0;
};

// One directional light: the unit direction towards it (or its direction
// as given, when that has no length) and its colour times intensity.
struct ShLight {
    Vec3<float> direction;
    float color[3] = {0, 0, 0};
};

// The cloud of the file at `path` (already resolved) with `layout` filled,
// or null: when the header cannot be read ("Could not open file %s for
// reading!" from the reader), its type is neither float array nor RGB
// array, its array length is not positive, or the file does not read.
[[nodiscard]] std::unique_ptr<PointCloud> loadShCloud(const std::string& path, ShLayout& layout);

// The layout of a float-array (`rgb` false) or RGB-array array of `length`
// floats: blocks tried 1, 3, 4, bands the integer part of
// sqrt(float(m) + 0.001).
[[nodiscard]] ShLayout shLayoutFor(uint32_t length, bool rgb);

// Writes three floats per sample into `vertexLight`, resized to three per
// sample of `cloud` (entries no sample names keep their values): per colour
// channel the sum over lights of the basis towards the light times the
// light's colour times the sample's coefficients. Samples whose index is
// outside the cloud's count, or that hold fewer floats than the layout
// reads, are skipped. False, with nothing written, when the layout has no
// coefficients or its band count has no basis. Reads the sample count
// under the cloud's shared lock; the cloud must not be filled meanwhile.
[[nodiscard]] bool evaluateVertexLight(const PointCloud& cloud, const ShLayout& layout,
                                       const std::vector<ShLight>& lights, std::vector<float>& vertexLight);

} // namespace kx
