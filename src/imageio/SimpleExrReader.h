// The OpenEXR reader of textures and layered images: four named channels
// into a pixel buffer, or every channel (or a chosen few) into the float
// layers of a new frame.
#pragma once

#include "imageio/ImageReader.h"

#include <string>

namespace kx {

template <typename T>
class LayerT;
struct Region;

// Keeps no file open between calls. Row 0 is the bottom row: file pixel
// (x, y) of the data window (x0, y0)-(x1, y1) is image pixel
// (x - x0, height - 1 - (y - y0)). Every library failure is logged on
// channel 3 and gives false or null. Format info: 32 bits, colour, alpha.
class SimpleExrReader final : public ImageReader {
public:
    // Reads the data window. The channel names come from the four option
    // strings: "DEFAULT" or an empty first string gives R, G, B, A; a first
    // string L with an empty second gives L.R, L.G, L.B, L.A; otherwise the
    // four strings are the names. `ok` false when the file cannot be opened
    // or its size is unusable.
    SimpleExrReader(const std::string& fileName, bool& ok, int& bitsPerChannel, bool& grayscale,
                    bool& alpha, const std::string& option1, const std::string& option2,
                    const std::string& option3, const std::string& option4);

    [[nodiscard]] bool isFloatingPoint() const override { return true; }
    // Decodes the rectangle from the four named channels. A missing colour
    // channel reads 0 (the first one missing is logged); a missing alpha
    // channel reads 1.
    bool getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                   const ColorSerializer& serializer) override;
    [[nodiscard]] int getWidth() const override { return width; }
    [[nodiscard]] int getHeight() const override { return height; }
    [[nodiscard]] std::string getFileName() const override { return fileName; }
    // One float layer per channel of the file named like the channel, only
    // those in `layerNames` when it is not empty. A layer "Z" starts at -1.
    // Tiled files skip the tiles their active-tiles attribute marks
    // inactive; those pixels keep -1 in "Z" and 0 elsewhere.
    [[nodiscard]] Frame* getFrame(const std::set<std::string>& layerNames) override;

    // Sets every pixel of `region` of `layer` to `value`; false with an
    // ERROR on channel 6 when the region leaves the layer.
    static bool fillFloatLayerRegion(LayerT<float>& layer, const Region& region, float value);

    [[nodiscard]] const std::string& getChannelName(int index) const { return channels[index]; }

private:
    bool tiled = false;
    std::string fileName;
    std::string channels[4]; // R, G, B, A
    int width = -1;
    int height = -1;
    int x0 = 0; // data window origin
    int y0 = 0;
};

class SimpleExrFactory final : public IRFactory {
public:
    [[nodiscard]] ImageReader* createReader(const std::string& fileName, const std::string& option1,
                                            const std::string& option2, const std::string& option3,
                                            const std::string& option4,
                                            ImageFormatInfo& info) override;
};

} // namespace kx
