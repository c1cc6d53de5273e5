/*
 * Turns baked spherical-harmonic coefficients and a list of directional lights into three floats
 * per sample. loadShCloud reads the header first, because the array length found there both sizes
 * the cloud and, through shLayoutFor, decides how the floats split into blocks.
 * evaluateVertexLight needs that cloud and layout together: it sums the lights into one
 * coefficient vector per colour channel, then reduces a sample to three dot products, so the work
 * per sample does not grow with the number of lights.
 */
#include "hwshading/VertexShLight.h"

#include "core/Geometry.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "pointcloud/PointSample.h"
#include "shading/SphericalHarmonics.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

// The integer part of sqrt(float(m) + 0.001): the small offset keeps a
// square count from rounding down to the band below.
int bandsOf(uint32_t m) { return int(std::sqrt(double(float(m)) + 0.001)); }

} // namespace

ShLayout shLayoutFor(uint32_t length, bool rgb) {
    ShLayout layout;
    if (length == 0) return layout;
    // No block count is tried here, and a length that is not a square is cut down: 10 floats give
    // 3 bands and 9 coefficients, and the tenth float is not used.
    if (rgb) {
        layout.bands = bandsOf(length);
        layout.coefficients = uint32_t(layout.bands * layout.bands);
        layout.channels = 3;
        return layout;
    }
    // One block before three before four: 64 floats are 8 bands in one
    // block, not 4 bands in four.
    for (const uint32_t blocks : {1u, 3u, 4u}) {
        if (length % blocks != 0) continue;
        const uint32_t m = length / blocks;
        const int bands = bandsOf(m);
        // Only an exact square is accepted. 27 floats in one block give 5 bands, but 25 is not 27;
        // three blocks of 9 give 3 bands and fit.
        if (uint32_t(bands * bands) == m) return {bands, m, blocks};
    }
    return {};
}

std::unique_ptr<PointCloud> loadShCloud(const std::string& path, ShLayout& layout) {
    layout = {};
    PointCloudFileHeader header;
    if (!readPointCloudHeader(path, header)) return nullptr;
    std::unique_ptr<PointCloud> cloud;
    uint32_t length = 0;
    if (header.typeId == PointSampleTypeFloatArrayPoint) {
        length = headerArrayLength(header, "values");
        if (length > 0) cloud = std::make_unique<FloatArrayPointCloud>(length);
    } else if (header.typeId == PointSampleTypeRGBArrayPoint) {
        length = headerArrayLength(header, "rvalues");
        if (length > 0) cloud = std::make_unique<RGBArrayPointCloud>(length);
    }
    if (!cloud) return nullptr;
    layout = shLayoutFor(length, header.typeId == PointSampleTypeRGBArrayPoint);
    // The layout is already filled at this point, so a failed read has to clear it again to keep
    // null and an empty layout together.
    if (!readPointCloudFile(path, *cloud)) {
        layout = {};
        return nullptr;
    }
    return cloud;
}

bool evaluateVertexLight(const PointCloud& cloud, const ShLayout& layout, const std::vector<ShLight>& lights,
                         std::vector<float>& vertexLight) {
    const uint32_t C = layout.coefficients;
    if (C == 0 || layout.bands < 1 || layout.bands > kShMaxBands) return false;

    // Step 1: the lights projected into the basis, per colour channel.
    std::vector<float> R(C, 0.0f), G(C, 0.0f), B(C, 0.0f), basis;
    for (const ShLight& light : lights) {
        if (!evalSHBasisDirection(basis, light.direction, layout.bands, true) || basis.size() < C) return false;
        for (uint32_t k = 0; k < C; ++k) {
            R[k] += basis[k] * light.color[0];
            G[k] += basis[k] * light.color[1];
            B[k] += basis[k] * light.color[2];
        }
    }

    // Step 2: each sample's coefficients against the projection, written at
    // the sample's index.
    const size_t n = cloud.getSampleCount();
    // The failing returns all lie above this resize, which is why they leave the caller's vector
    // untouched.
    vertexLight.resize(3 * n, 0.0f);
    const int32_t type = cloud.getSampleFactory().getTypeId();
    const std::vector<PointSample*>& samples = cloud.getSamples();
    for (size_t k = 0; k < n && k < samples.size(); ++k) {
        const PointSample* sample = samples[k];
        float* out = nullptr;
        auto slot = [&](int32_t index) {
            return index >= 0 && size_t(index) < n ? &vertexLight[3 * size_t(index)] : nullptr;
        };
        if (type == PointSampleTypeFloatArrayPoint) {
            const auto* s = static_cast<const FloatArrayPointSample*>(sample);
            // A negative size becomes 0 before the cast; as unsigned, -1 would be huge, and m
            // would then be C whatever the sample holds.
            const uint32_t size = uint32_t(std::max(s->size, 0));
            const uint32_t m = std::min(size, C);
            // With one block both offsets stay 0, so the same coefficients serve all three
            // colours. With blocks of 9, green starts at 9 and blue at 18; a fourth block is not
            // read.
            uint32_t o1 = 0, o2 = 0;
            if (layout.channels >= 3) {
                o1 = C;
                o2 = 2 * C;
                // Green and blue are read past the first block: a sample
                // shorter than that has no light of its own.
                if (size < o2 + m) continue;
            }
            if (!(out = slot(s->index))) continue;
            out[0] = dotProductOffset(R.data(), s->values, m, 0);
            out[1] = dotProductOffset(G.data(), s->values, m, o1);
            out[2] = dotProductOffset(B.data(), s->values, m, o2);
        } else if (type == PointSampleTypeRGBArrayPoint) {
            const auto* s = static_cast<const RGBArrayPointSample*>(sample);
            // A short sample is not skipped in this branch: m shrinks to its size, and the missing
            // higher coefficients add nothing.
            const uint32_t m = std::min(uint32_t(std::max(s->size, 0)), C);
            if (!(out = slot(s->index))) continue;
            out[0] = dotProduct(R.data(), s->rvalues, m);
            out[1] = dotProduct(G.data(), s->gvalues, m);
            out[2] = dotProduct(B.data(), s->bvalues, m);
        }
    }
    return true;
}

} // namespace kx
