// Layers kept row by row in one large-memory array.
#pragma once

#include "frame/Layer.h"

namespace kx {

template <typename T>
class LargeMemory;

// A bool, float or Color layer whose pixel (x, y) is element y * width + x
// of its array. Several threads may paste disjoint regions at once; each
// row is copied under the array's lock, so a read never sees a half-copied
// row (but may mix old and new rows of a region being pasted).
template <typename T>
class LinearMemoryLayerT : public LayerT<T> {
public:
    // Makes the array; when it cannot be had, prints "Failed to initialize
    // linear memory layer" and the layer lives on without pixels: pastes
    // then only notify, reads leave the buffer unchanged.
    LinearMemoryLayerT(const std::string& name, Vec2<int> resolution);
    // The same over an array made elsewhere, of at least resolution.x *
    // resolution.y elements, which the layer owns (null: no pixels).
    LinearMemoryLayerT(const std::string& name, Vec2<int> resolution, LargeMemory<T>* storage);
    ~LinearMemoryLayerT() override;

    // A row the array refuses is lost: an ERROR naming the layer, and
    // hasLostPixels is true from then on.
    void pasteRegion(const Region& region, const T* data, int stride) override;
    void readRegion(const Region& region, T* data, int stride) override;

    [[nodiscard]] bool hasStorage() const { return storage != nullptr; }

private:
    LargeMemory<T>* storage;
};

extern template class LinearMemoryLayerT<bool>;
extern template class LinearMemoryLayerT<float>;
extern template class LinearMemoryLayerT<Color>;

} // namespace kx
