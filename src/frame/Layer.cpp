/*
 * Holds what layers of different element types share: the observer set, the clipping of callers'
 * regions and the one-time report of lost pixels. LayerT walks the set and lets overload
 * resolution on the element type pick the matching observer slot, so one loop serves bool, float
 * and Color. Storage classes build on this by clipping first, copying the clipped part and then
 * notifying with the clipped region.
 */
#include "frame/Layer.h"

#include "core/Log.h"
#include "frame/LayerObserver.h"
#include "frame/RegionOps.h"

namespace kx {

namespace {

// The notification and synchronisation slot of each element type.
void notifyOne(LayerObserver& o, const Region& r, const Color* d, int s, const std::string& n) {
    o.notifyColor(r, d, s, n);
}
void notifyOne(LayerObserver& o, const Region& r, const float* d, int s, const std::string& n) {
    o.notifyFloat(r, d, s, n);
}
void notifyOne(LayerObserver& o, const Region& r, const bool* d, int s, const std::string& n) {
    o.notifyBool(r, d, s, n);
}
void synchronizeOne(LayerObserver& o, LayerT<Color>& layer) { o.synchronizeColor(layer); }
void synchronizeOne(LayerObserver& o, LayerT<float>& layer) { o.synchronizeFloat(layer); }
void synchronizeOne(LayerObserver& o, LayerT<bool>& layer) { o.synchronizeBool(layer); }

} // namespace

Layer::Layer(const std::string& name, Vec2<int> resolution, LayerType type)
    : name(name), type(type), width(resolution.x), height(resolution.y) {}

Layer::~Layer() = default;

void Layer::addObserver(LayerObserver* observer) {
    // The second member of insert's result is false when the pointer was already in the set. A new
    // observer is in the set before its attach runs.
    if (!observers.insert(observer).second) {
        printMessage(WARNING, kChannelGeneral, "Layer observer double registred for layer %s",
                     name.c_str());
        return;
    }
    // Host observers read the type code here.
    observer->attach(*this);
}

void Layer::addObservers(const std::vector<LayerObserver*>& list) {
    for (LayerObserver* observer : list) addObserver(observer);
}

void Layer::removeObserver(LayerObserver* observer) {
    if (observers.erase(observer) == 0)
        printMessage(WARNING, kChannelGeneral, "Deleted layer observer didn't exist in layer %s",
                     name.c_str());
}

void Layer::removeObservers(const std::vector<LayerObserver*>& list) {
    for (LayerObserver* observer : list) removeObserver(observer);
}

void Layer::reportLostPixels(const char* action) {
    // The exchange returns the old value, so of several threads failing at once exactly one sees
    // false and prints. Nothing resets the flag afterwards.
    if (lostPixels.exchange(true, std::memory_order_acq_rel)) return;
    printMessage(ERROR, kChannelGeneral, "Could not %s pixels of layer %s, they are lost", action, name.c_str());
}

Layer::ClippedRegion Layer::clipToLayer(const Region& region, int stride) const {
    // Clipping keeps pastes and reads of regions that reach past an edge
    // inside the storage; for regions inside the layer it changes nothing.
    ClippedRegion clipped{intersectRegions(region, makeRegion(0, 0, width, height)), 0};
    // Example: region (-2, -3) to (4, 4) with stride 6 is clipped to start at (0, 0), so the
    // offset is 3 * 6 + 2 = 20 pixels. The row difference is widened to 64 bits before the
    // multiplication.
    if (!regionIsEmpty(clipped.region))
        clipped.offset = int64_t{clipped.region.y0 - region.y0} * stride + (clipped.region.x0 - region.x0);
    return clipped;
}

template <typename T>
LayerT<T>::LayerT(const std::string& name, Vec2<int> resolution)
    : Layer(name, resolution, layerTypeOf<T>()) {}

template <typename T>
void LayerT<T>::flush() {
    for (LayerObserver* observer : getObservers()) synchronizeOne(*observer, *this);
}

// Runs on the calling thread and walks the set without a lock, which is why observers must not be
// added or removed meanwhile.
template <typename T>
void LayerT<T>::notifyObservers(const Region& region, int stride, const T* data) {
    for (LayerObserver* observer : getObservers()) notifyOne(*observer, region, data, stride, getName());
}

// A further element type needs a line here as well as a layerTypeOf specialisation and overloads
// of notifyOne and synchronizeOne.
template class LayerT<bool>;
template class LayerT<float>;
template class LayerT<Color>;

} // namespace kx
