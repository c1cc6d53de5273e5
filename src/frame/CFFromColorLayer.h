// A colour layer seen as a custom-float layer of four channels r, g, b, a,
// without copying the image.
#pragma once

#include "frame/CustomFloatLayer.h"
#include "frame/Layer.h"

namespace kx {

// Read only: pasteRegion changes nothing and reports an ERROR. Never
// stored in a frame; the source is not owned and must outlive the adaptor.
// Every transfer copies the region through a buffer of its own.
class CFFromColorLayer : public CustomFloatLayer {
public:
    CFFromColorLayer(const std::string& name, LayerT<Color>* source);

    void pasteRegion(const Region& region, const float* data, int stride) override;
    void readRegion(const Region& region, float* data, int stride) override;
    [[nodiscard]] bool hasLostPixels() const override { return source->hasLostPixels(); }

protected:
    LayerT<Color>* source;
};

// The same, also written: a paste goes to `target` (the source) through a
// colour buffer, so the target notifies its own observers.
class CFFromColorLayerRW : public CFFromColorLayer {
public:
    CFFromColorLayerRW(const std::string& name, LayerT<Color>* source);

    void pasteRegion(const Region& region, const float* data, int stride) override;

private:
    LayerT<Color>* target;
};

} // namespace kx
