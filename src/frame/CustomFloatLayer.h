// Layers of a fixed number of floats per pixel (extra pass channels).
#pragma once

#include "frame/Layer.h"

namespace kx {

// Pixels are numChannels consecutive floats; buffers follow the layout of
// Layer with each pixel numChannels floats wide. Never synchronised.
class CustomFloatLayer : public Layer {
public:
    // Does nothing: no observer synchronises with custom-float layers.
    void flush() override {}

    // As LayerT::pasteRegion, with numChannels floats per pixel.
    virtual void pasteRegion(const Region& region, const float* data, int stride) = 0;
    // As LayerT::readRegion, with numChannels floats per pixel.
    virtual void readRegion(const Region& region, float* data, int stride) = 0;
    // Calls every observer's notifyCustomFloat, in ascending address order.
    virtual void notifyObservers(const Region& region, int stride, const float* data);

    [[nodiscard]] int getNumChannels() const { return numChannels; }

protected:
    CustomFloatLayer(const std::string& name, Vec2<int> resolution, int numChannels);

private:
    int32_t numChannels;
};

} // namespace kx
