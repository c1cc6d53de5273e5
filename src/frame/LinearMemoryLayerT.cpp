/*
 * Copies rectangles between a caller's buffer and one row-major array. Pastes and reads share the
 * same path: settle the stride, clip to the layer, then hand the array a start element, a row step
 * and a row size. Neither returns a status; a refused row only marks the layer.
 */
#include "frame/LinearMemoryLayerT.h"

#include "core/Log.h"
#include "frame/LargeMemory.h"
#include "frame/RegionOps.h"

namespace kx {

template <typename T>
LinearMemoryLayerT<T>::LinearMemoryLayerT(const std::string& name, Vec2<int> resolution)
    : LayerT<T>(name, resolution), storage(LargeMemory<T>::create(int64_t{resolution.x} * resolution.y)) {
    if (!storage) printMessage(ERROR, kChannelGeneral, "Failed to initialize linear memory layer");
}

template <typename T>
LinearMemoryLayerT<T>::LinearMemoryLayerT(const std::string& name, Vec2<int> resolution, LargeMemory<T>* given)
    : LayerT<T>(name, resolution), storage(given) {}

template <typename T>
LinearMemoryLayerT<T>::~LinearMemoryLayerT() {
    delete storage;
}

template <typename T>
void LinearMemoryLayerT<T>::pasteRegion(const Region& region, const T* data, int stride) {
    // The stride comes from the region as passed, before clipping can narrow it.
    stride = Layer::resolveStride(region, stride);
    const auto clipped = this->clipToLayer(region, stride);
    const Region& r = clipped.region;
    const T* first = data + clipped.offset;
    if (storage) {
        // A row whose view could not be mapped is lost; the paste goes on
        // with the next one, and the layer is marked.
        const int64_t width = this->getResolution().x;
        // With a layer 100 wide, a region at x0 = 10, y0 = 2 starts at element 210 and its next
        // row at 310.
        if (!storage->writeRows(first, stride, int64_t{r.y0} * width + r.x0, width, regionWidth(r),
                                regionHeight(r)))
            this->reportLostPixels("store");
    }
    // Runs even without an array or after a lost row, handing observers the caller's pixels.
    this->notifyObservers(r, stride, first);
}

template <typename T>
void LinearMemoryLayerT<T>::readRegion(const Region& region, T* data, int stride) {
    stride = Layer::resolveStride(region, stride);
    const auto clipped = this->clipToLayer(region, stride);
    const Region& r = clipped.region;
    if (!storage || regionIsEmpty(r)) return;
    const int64_t width = this->getResolution().x;
    if (!storage->readRows(data + clipped.offset, stride, int64_t{r.y0} * width + r.x0, width,
                           regionWidth(r), regionHeight(r)))
        this->reportLostPixels("read");
}

// Member bodies live here, so another element type needs a line here.
template class LinearMemoryLayerT<bool>;
template class LinearMemoryLayerT<float>;
template class LinearMemoryLayerT<Color>;

} // namespace kx
