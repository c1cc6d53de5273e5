// The sampler of texture bakes: texels are rebuilt so that samples which
// landed on the target surface win over samples that missed it, which keeps
// the background out of the texels at the borders of UV islands.
#pragma once

#include "sampling/AntialiasInterface.h"

#include <cstdint>
#include <vector>

namespace kx {

// Takes n x n samples per texel on a regular sub-texel lattice, n =
// 2^maxSampleRate (1 up to 8), and box-filters them per texel. A texel that
// at least one hit sample reaches is the mean of its hit samples alone;
// otherwise the mean of all. Deterministic: the same tile gives the same
// texels on any thread.
class TextureBakeSampling final : public AntialiasInterface {
public:
    TextureBakeSampling(uint64_t channels, bool depthChannel, const AASettingsBase& settings);

    bool beginTile(const Region& tile) override;
    bool nextSamples(std::vector<ImageSample>& batch) override;
    void addSample(const float* values, const ImageSample& sample, const SampleHit& hit) override;
    bool isTileDone() override { return true; }
    const float* getColorBuffer() override;
    const float* getDepthBuffer() override { return depthChannel ? depth.data() : nullptr; }
    const float* getMotionBuffer() override { return nullptr; }

    [[nodiscard]] int32_t getSamplesPerAxis() const { return perAxis; }

private:
    // Adds `weight` x `values` to `texel` under the hit-wins rule.
    void accumulatePixel(size_t texel, float weight, bool hit, const float* values);

    const AASettingsBase& settings;
    bool depthChannel;
    int32_t perAxis = 1;
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool queued = false;
    std::vector<float> color;
    std::vector<float> weightSum;
    std::vector<uint8_t> pixelState; // 1 no hit contribution yet, 2 hits only
    std::vector<float> depth;
};

} // namespace kx
