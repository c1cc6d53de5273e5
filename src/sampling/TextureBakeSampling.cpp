/*
 * Renders a tile of texels in a single batch and averages the samples of each, letting hits
 * displace misses. beginTile resets the buffers, nextSamples emits the whole lattice once, and
 * addSample finds its texel through the point index set there. getColorBuffer turns the sums into
 * means in place, so it belongs after the last sample and is called once per tile.
 */
#include "sampling/TextureBakeSampling.h"

#include "config/AASettings.h"
#include "core/Region.h"

#include <algorithm>

namespace kx {

namespace {

constexpr uint8_t kNoHitYet = 1;
constexpr uint8_t kHitsOnly = 2;
constexpr int32_t kMaxRate = 3;

} // namespace

TextureBakeSampling::TextureBakeSampling(uint64_t channels, bool depthChannel, const AASettingsBase& settings)
    : AntialiasInterface(channels), settings(settings), depthChannel(depthChannel) {}

bool TextureBakeSampling::beginTile(const Region& tile) {
    perAxis = 1 << std::clamp(settings.maxSampleRate.get(), 0, kMaxRate);
    x0 = tile.x0;
    y0 = tile.y0;
    width = std::max(tile.x1 - tile.x0 + 1, 0);
    height = std::max(tile.y1 - tile.y0 + 1, 0);
    const auto texels = static_cast<size_t>(width) * static_cast<size_t>(height);
    color.assign(texels * channels, 0.0f);
    weightSum.assign(texels, 0.0f);
    pixelState.assign(texels, kNoHitYet);
    // A negative depth means that no hit has been recorded.
    depth.assign(depthChannel ? texels : 0, -1.0f);
    queued = false;
    return true;
}

bool TextureBakeSampling::nextSamples(std::vector<ImageSample>& batch) {
    if (queued) return true;
    queued = true;
    const float step = 1.0f / static_cast<float>(perAxis);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t j = 0; j < perAxis; ++j) {
                for (int32_t i = 0; i < perAxis; ++i) {
                    ImageSample s;
                    // Texel centres lie on whole coordinates: with 2 samples per axis the offsets
                    // are -0.25 and +0.25.
                    s.x = static_cast<float>(x0 + x) + (static_cast<float>(i) + 0.5f) * step - 0.5f;
                    s.y = static_cast<float>(y0 + y) + (static_cast<float>(j) + 0.5f) * step - 0.5f;
                    s.pointIndex = y * width + x;
                    s.sampleId = j * perAxis + i;
                    batch.push_back(s);
                }
            }
        }
    }
    return true;
}

// The first hit overwrites the sums and flips the state, after which misses are ignored. Two
// misses followed by a hit leave a weight of 1, so the result doesn't depend on whether hits or
// misses arrive first.
void TextureBakeSampling::accumulatePixel(size_t texel, float weight, bool hit, const float* values) {
    float* out = color.data() + texel * channels;
    if (!hit && pixelState[texel] == kHitsOnly) return;
    if (hit && pixelState[texel] == kNoHitYet) {
        // A hit without weight must not flip the state, or the misses would be lost with nothing
        // in their place.
        if (!(weight > 0.0f)) return;
        // Everything gathered from missing samples so far is discarded.
        for (uint64_t c = 0; c < channels; ++c) out[c] = weight * values[c];
        weightSum[texel] = weight;
        pixelState[texel] = kHitsOnly;
        return;
    }
    for (uint64_t c = 0; c < channels; ++c) out[c] += weight * values[c];
    weightSum[texel] += weight;
}

void TextureBakeSampling::addSample(const float* values, const ImageSample& sample, const SampleHit& hit) {
    if (sample.pointIndex < 0 || sample.pointIndex >= width * height) return;
    const auto texel = static_cast<size_t>(sample.pointIndex);
    accumulatePixel(texel, 1.0f, hit.hit, values);
    // Keeps the nearest hit instead of an average.
    if (depthChannel && hit.hit && hit.distance >= 0.0f && (depth[texel] < 0.0f || hit.distance < depth[texel]))
        depth[texel] = hit.distance;
}

const float* TextureBakeSampling::getColorBuffer() {
    for (size_t t = 0; t < weightSum.size(); ++t) {
        // Texels that received no weight stay 0 instead of being divided by zero.
        if (!(weightSum[t] > 0.0f)) continue;
        const float inv = 1.0f / weightSum[t];
        for (uint64_t c = 0; c < channels; ++c) color[t * channels + c] *= inv;
    }
    return color.data();
}

} // namespace kx
