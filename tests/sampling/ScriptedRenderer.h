// A stand-in for the tile renderer: drives a sampler through the per-tile
// protocol with a scripted image instead of rays and shading, and records
// every batch it was handed.
#pragma once

#include "core/Region.h"
#include "sampling/AntialiasInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace kxtest {

// Shades one sample: fills `values` (the sampler's channel count) and the hit.
using ShadeFunction = std::function<void(const kx::ImageSample&, float* values, kx::SampleHit& hit)>;

// Every one of `channels` channels `value`; background (no hit) unless
// `distance` >= 0.
inline ShadeFunction constantImage(float value, float distance = -1.0f, int channels = 4) {
    return [=](const kx::ImageSample&, float* values, kx::SampleHit& hit) {
        for (int k = 0; k < channels; ++k) values[k] = value;
        hit.hit = distance >= 0;
        hit.distance = distance;
    };
}

// `left` for x < edgeX, `right` beyond, in every one of `channels` channels.
inline ShadeFunction verticalEdge(float edgeX, float left, float right, int channels = 4) {
    return [=](const kx::ImageSample& s, float* values, kx::SampleHit& hit) {
        for (int k = 0; k < channels; ++k) values[k] = s.x < edgeX ? left : right;
        hit.hit = false;
    };
}

// Inclusive tile corners, as the renderer hands them to samplers.
inline kx::Region tileOf(int x0, int y0, int x1, int y1) { return kx::Region{x0, y0, x1, y1, true}; }

struct TileRun {
    std::vector<std::vector<kx::ImageSample>> batches; // as handed out, in order
    int isTileDoneCalls = 0;
    int width = 0;
    int height = 0;
    std::vector<float> colour;
    std::vector<float> depth;  // empty when the sampler gave none
    std::vector<float> motion; // empty when the sampler gave none

    [[nodiscard]] size_t sampleCount() const {
        size_t n = 0;
        for (const auto& b : batches) n += b.size();
        return n;
    }
    [[nodiscard]] float pixel(int px, int py, int channel = 0, int channels = 4) const {
        return colour[(static_cast<size_t>(py) * width + px) * channels + channel];
    }
};

// Runs one tile: beginTile, then batches until isTileDone, then the three
// buffers in order. Stops (with a failure) after `maxRounds` batches.
inline TileRun renderTile(kx::AntialiasInterface& sampler, const kx::Region& tile, const ShadeFunction& shade,
                          int maxRounds = 64) {
    TileRun run;
    run.width = tile.x1 - tile.x0 + 1;
    run.height = tile.y1 - tile.y0 + 1;
    if (run.width < 0) run.width = 0;
    if (run.height < 0) run.height = 0;
    const size_t channels = sampler.getChannelCount();
    sampler.beginTile(tile);
    std::vector<kx::ImageSample> batch;
    std::vector<float> values(channels);
    for (int round = 0;; ++round) {
        if (round == maxRounds) {
            ADD_FAILURE() << "tile not done after " << maxRounds << " batches";
            return run;
        }
        batch.clear();
        EXPECT_TRUE(sampler.nextSamples(batch));
        run.batches.push_back(batch);
        for (const kx::ImageSample& s : batch) {
            kx::SampleHit hit;
            std::fill(values.begin(), values.end(), 0.0f);
            shade(s, values.data(), hit);
            sampler.addSample(values.data(), s, hit);
        }
        ++run.isTileDoneCalls;
        if (sampler.isTileDone()) break;
    }
    const size_t pixels = static_cast<size_t>(run.width) * run.height;
    const float* colour = sampler.getColorBuffer();
    const float* depth = sampler.getDepthBuffer();
    const float* motion = sampler.getMotionBuffer();
    if (pixels > 0) run.colour.assign(colour, colour + pixels * channels);
    if (depth && pixels > 0) run.depth.assign(depth, depth + pixels);
    if (motion && pixels > 0) run.motion.assign(motion, motion + pixels * 4);
    return run;
}

} // namespace kxtest
