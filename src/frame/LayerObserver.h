// The interface through which a layer announces what is pasted into it,
// implemented by the host's render-view observers.
#pragma once

#include "core/Color.h"
#include "core/Region.h"

#include <string>

namespace kx {

template <typename T>
class LayerT;
class Layer;

// Receives, on whichever thread pastes, one notification per pasted region
// and, from one thread after all pasting has ended, one synchronisation per
// flush. Concurrent notifications for disjoint regions are normal: a
// subclass guards its own state. A layer does not own its observers, and an
// observer must outlive every layer that still holds it. The slot order is
// fixed: host observers depend on it.
class LayerObserver {
public:
    virtual ~LayerObserver() = default;

    // Called once when the observer is added to `layer`.
    virtual void attach(Layer& layer) = 0;

    // `data` addresses the region's first pixel in the paster's buffer;
    // `stride` is in pixels per buffer row (never -1 here). The defaults
    // print an ERROR and ignore the call.
    virtual void notifyColor(const Region& region, const Color* data, int stride,
                             const std::string& layerName);
    virtual void notifyFloat(const Region& region, const float* data, int stride,
                             const std::string& layerName);
    virtual void notifyBool(const Region& region, const bool* data, int stride,
                            const std::string& layerName);
    // `numChannels` floats per pixel.
    virtual void notifyCustomFloat(const Region& region, const float* data, int numChannels,
                                   int stride, const std::string& layerName);

    // The whole layer is final; the defaults print an ERROR. Custom-float
    // layers are never synchronised.
    virtual void synchronizeColor(LayerT<Color>& layer);
    virtual void synchronizeFloat(LayerT<float>& layer);
    virtual void synchronizeBool(LayerT<bool>& layer);

    // The host's wait loop; the default returns true at once.
    virtual bool wait();
};

} // namespace kx
