/*
 * Gives custom-float layers their type code and channel count, and passes a region's floats to
 * each observer together with the layer's name.
 */
#include "frame/CustomFloatLayer.h"

#include "frame/LayerObserver.h"

namespace kx {

CustomFloatLayer::CustomFloatLayer(const std::string& name, Vec2<int> resolution, int numChannels)
    : Layer(name, resolution, LayerType::CustomFloat), numChannels(numChannels) {}

void CustomFloatLayer::notifyObservers(const Region& region, int stride, const float* data) {
    for (LayerObserver* observer : getObservers())
        observer->notifyCustomFloat(region, data, numChannels, stride, getName());
}

} // namespace kx
