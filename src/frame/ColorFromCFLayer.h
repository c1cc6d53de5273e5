// Four channels of a custom-float layer seen as a colour layer, without
// copying the image.
#pragma once

#include "frame/CustomFloatLayer.h"
#include "frame/Layer.h"

namespace kx {

// Shows channels firstChannel .. firstChannel + 3 of `source` as r, g, b,
// a; channels past the last read 0 (alpha 1). Read only: pasteRegion
// changes nothing and reports an ERROR. Never stored in a frame; the
// source is not owned and must outlive the adaptor. Every transfer copies
// the region through a buffer of its own.
class ColorFromCFLayer : public LayerT<Color> {
public:
    ColorFromCFLayer(const std::string& name, CustomFloatLayer* source, int32_t firstChannel);

    void pasteRegion(const Region& region, const Color* data, int stride) override;
    void readRegion(const Region& region, Color* data, int stride) override;
    [[nodiscard]] bool hasLostPixels() const override { return source->hasLostPixels(); }

protected:
    CustomFloatLayer* source;
    int32_t firstChannel;
};

// The same, also written: a paste reads the region of `target` (the
// source), replaces the window's channels that exist (alpha is ignored
// when the window reaches past the last channel) and pastes it back, so
// the target notifies its own observers. The read-modify-write is not
// atomic: paste from one thread.
class ColorFromCFLayerRW : public ColorFromCFLayer {
public:
    ColorFromCFLayerRW(const std::string& name, CustomFloatLayer* source, int32_t firstChannel);

    void pasteRegion(const Region& region, const Color* data, int stride) override;

private:
    CustomFloatLayer* target;
};

} // namespace kx
