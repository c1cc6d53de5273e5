// Layers in plain memory that record every region moved in or out, for the
// tests of what reaches layers through caches and adaptors.
#pragma once

#include "frame/CustomFloatLayer.h"
#include "frame/Layer.h"
#include "frame/RegionOps.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kxtest {

// The region as the caller passed it, with the stride after -1 was resolved, so tests compare
// against a real pixel count.
struct Transfer {
    kx::Region region;
    int stride;
};

// A bool, float or Color layer; `lost` makes it report lost pixels.
template <typename T>
class RecordingLayer : public kx::LayerT<T> {
public:
    RecordingLayer(const std::string& name, kx::Vec2<int> resolution, T fill = T())
        : kx::LayerT<T>(name, resolution), pixels(new T[size_t(resolution.x) * size_t(resolution.y)]) {
        // new T[] leaves bool and float elements uninitialised, so they must be set before a read.
        std::fill_n(pixels.get(), size_t(resolution.x) * size_t(resolution.y), fill);
    }

    // Records, copies, then notifies, so an observer that looks into the layer already finds the
    // new pixels. There is no clipping: the region must lie inside the layer.
    void pasteRegion(const kx::Region& region, const T* data, int stride) override {
        // -1 means tightly packed rows, one region width apart.
        stride = stride == -1 ? kx::regionWidth(region) : stride;
        pastes.push_back({region, stride});
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x)
                at(x, y) = data[(y - region.y0) * stride + (x - region.x0)];
        this->notifyObservers(region, stride, data);
    }
    // Mirrors pasteRegion but notifies nobody; elements between the region's width and the stride
    // are left alone.
    void readRegion(const kx::Region& region, T* data, int stride) override {
        stride = stride == -1 ? kx::regionWidth(region) : stride;
        reads.push_back({region, stride});
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x)
                data[(y - region.y0) * stride + (x - region.x0)] = at(x, y);
    }
    [[nodiscard]] bool hasLostPixels() const override { return lost; }

    // Row-major and unchecked: in a layer 8 wide, (3, 2) is element 2 * 8 + 3 = 19.
    T& at(int x, int y) { return pixels[size_t(y) * size_t(this->getResolution().x) + size_t(x)]; }

    std::unique_ptr<T[]> pixels; // not a vector: bool pixels need addresses
    std::vector<Transfer> pastes;
    std::vector<Transfer> reads;
    // Set by the test; copying goes on as before.
    bool lost = false;
};

// A custom-float layer of `channels` floats per pixel.
class RecordingCFLayer : public kx::CustomFloatLayer {
public:
    RecordingCFLayer(const std::string& name, kx::Vec2<int> resolution, int channels)
        : kx::CustomFloatLayer(name, resolution, channels),
          floats(size_t(resolution.x) * size_t(resolution.y) * size_t(channels), 0.0f) {}

    void pasteRegion(const kx::Region& region, const float* data, int stride) override {
        stride = stride == -1 ? kx::regionWidth(region) : stride;
        pastes.push_back({region, stride});
        // Here `at` is an offset in floats, already multiplied by the channel count.
        copy(region, stride, [&](float* pixel, size_t at) { std::copy_n(data + at, channels(), pixel); });
        notifyObservers(region, stride, data);
    }
    void readRegion(const kx::Region& region, float* data, int stride) override {
        stride = stride == -1 ? kx::regionWidth(region) : stride;
        reads.push_back({region, stride});
        copy(region, stride, [&](float* pixel, size_t at) { std::copy_n(pixel, channels(), data + at); });
    }

    // Points at the first channel of the pixel. With 5 columns and 2 channels, (3, 1) starts at
    // float (5 + 3) * 2 = 16.
    float* pixel(int x, int y) {
        return floats.data() + (size_t(y) * size_t(getResolution().x) + size_t(x)) * size_t(channels());
    }

    std::vector<float> floats;
    std::vector<Transfer> pastes;
    std::vector<Transfer> reads;

private:
    [[nodiscard]] size_t channels() const { return size_t(getNumChannels()); }
    // Walks the region and hands each pixel's storage and buffer offset to `each`, which decides
    // the direction. With stride 5 and 3 channels, the pixel one right and one down from the
    // corner is at offset (5 + 1) * 3 = 18.
    template <typename F>
    void copy(const kx::Region& region, int stride, F&& each) {
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x)
                each(pixel(x, y), (size_t(y - region.y0) * size_t(stride) + size_t(x - region.x0)) * channels());
    }
};

} // namespace kxtest
