// Custom-float layers kept row by row in one large-memory array.
#pragma once

#include "frame/CustomFloatLayer.h"

namespace kx {

template <typename T>
class LargeMemory;

// Channel c of pixel (x, y) is float (y * width + x) * numChannels + c of
// the array. Threading as LinearMemoryLayerT.
class LinearMemoryLayerCF : public CustomFloatLayer {
public:
    // Makes the array; on failure the same message and rules as
    // LinearMemoryLayerT.
    LinearMemoryLayerCF(const std::string& name, Vec2<int> resolution, int numChannels);
    ~LinearMemoryLayerCF() override;

    void pasteRegion(const Region& region, const float* data, int stride) override;
    void readRegion(const Region& region, float* data, int stride) override;

    [[nodiscard]] bool hasStorage() const { return storage != nullptr; }

private:
    LargeMemory<float>* storage;
};

} // namespace kx
