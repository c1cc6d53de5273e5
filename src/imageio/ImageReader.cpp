/*
 * Supplies the float RGBA serializer and the default way to turn any reader into a frame. getFrame
 * relies on the reader's own getWidth, getHeight and getPixels: it decodes the whole image into a
 * temporary Color array through that serializer, pastes the array into a linear layer and hands
 * the layer to a new frame.
 */
#include "imageio/ImageReader.h"

#include "core/Log.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerT.h"
#include "frame/RegionOps.h"

#include <cstring>
#include <memory>
#include <new>

namespace kx {

namespace {

// Float RGBA, the colour unchanged.
class FloatRgbaSerializer final : public ColorSerializer {
public:
    void store(const Color& color, void* address) const override {
        std::memcpy(address, &color, sizeof color);
    }
    // Must stay equal to sizeof(Color): store copies that many bytes, and getFrame has its Color
    // array filled at this step.
    [[nodiscard]] int getBytesPerPixel() const override { return 16; }
    [[nodiscard]] bool isFloat() const override { return true; }
};

} // namespace

const ColorSerializer& floatRgbaSerializer() {
    static const FloatRgbaSerializer serializer;
    return serializer;
}

Frame* ImageReader::getFrame(const std::set<std::string>& layerNames) {
    if (!layerNames.empty()) {
        printMessage(ERROR, kChannelGeneral,
                     "This imagereader does not support reading specific layers");
        return nullptr;
    }
    const Vec2<int> resolution(getWidth(), getHeight());
    if (resolution.x <= 0 || resolution.y <= 0) return nullptr;
    const size_t count = size_t(resolution.x) * size_t(resolution.y);
    std::unique_ptr<Color[]> pixels(new (std::nothrow) Color[count]);
    if (!pixels) return nullptr;
    // getPixels takes an inclusive upper corner, while the region pasted below ends one past it:
    // for 640 x 480, (639, 479) here and (640, 480) there.
    if (!getPixels(Vec2<int>(0, 0), Vec2<int>(resolution.x - 1, resolution.y - 1), pixels.get(),
                   floatRgbaSerializer()))
        return nullptr;

    auto layer = std::make_unique<LinearMemoryLayerT<Color>>("", resolution);
    if (!layer->hasStorage()) return nullptr;
    layer->pasteRegion(makeRegion(0, 0, resolution.x, resolution.y), pixels.get(), resolution.x);
    auto frame = std::make_unique<Frame>(resolution);
    if (!frame->addLayer(layer.get())) return nullptr;
    // Given up only once addLayer has succeeded, as the frame then holds the layer; on the failure
    // return above, the unique_ptr still frees it.
    layer.release();
    return frame.release();
}

} // namespace kx
