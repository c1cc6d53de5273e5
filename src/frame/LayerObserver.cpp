#include "frame/LayerObserver.h"

#include "core/Log.h"

namespace kx {

// Host observers override only the slots of the layer kinds they show; the
// rest log each call, which makes a missing override visible.
void LayerObserver::notifyColor(const Region&, const Color*, int, const std::string&) {
    printMessage(ERROR, kChannelGeneral, "Non implemented notify called");
}

void LayerObserver::notifyFloat(const Region&, const float*, int, const std::string&) {
    printMessage(ERROR, kChannelGeneral, "Non implemented notify called");
}

void LayerObserver::notifyBool(const Region&, const bool*, int, const std::string&) {
    printMessage(ERROR, kChannelGeneral, "Non implemented notify called");
}

void LayerObserver::notifyCustomFloat(const Region&, const float*, int, int, const std::string&) {
    printMessage(ERROR, kChannelGeneral, "Non implemented notify called");
}

void LayerObserver::synchronizeColor(LayerT<Color>&) {
    printMessage(ERROR, kChannelGeneral, "Non implemented synchronize called");
}

void LayerObserver::synchronizeFloat(LayerT<float>&) {
    printMessage(ERROR, kChannelGeneral, "Non implemented synchronize called");
}

void LayerObserver::synchronizeBool(LayerT<bool>&) {
    printMessage(ERROR, kChannelGeneral, "Non implemented synchronize called");
}

bool LayerObserver::wait() { return true; }

} // namespace kx
