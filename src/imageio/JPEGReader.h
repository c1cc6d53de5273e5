// The JPEG reader and its factory (libjpeg).
#pragma once

#include "imageio/ImageReader.h"

#include <string>

namespace kx {

// Keeps no file open between calls. Delivers r, g, b (grey images as
// r = g = b) with the luminance as alpha. Format info: 8 bits, colour, no
// alpha.
class JPEGReader final : public ImageReader {
public:
    // Reads the header; `ok` false when the file cannot be opened, the
    // library refuses it (its message logged at ERROR on channel 6) or the
    // image has more pixels than the file's bytes can code (an ERROR too).
    JPEGReader(const std::string& fileName, bool& ok);

    [[nodiscard]] bool isFloatingPoint() const override { return false; }
    // Decodes the scan lines down to the rectangle's lowest row. False when
    // the library reports an error (logged on channel 6) or the file ends
    // early; the decompressor is released and the file closed on every path.
    bool getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                   const ColorSerializer& serializer) override;
    [[nodiscard]] int getWidth() const override { return width; }
    [[nodiscard]] int getHeight() const override { return height; }
    [[nodiscard]] std::string getFileName() const override { return fileName; }

private:
    std::string fileName;
    int width = 0;
    int height = 0;
};

class JPEGFactory final : public IRFactory {
public:
    [[nodiscard]] ImageReader* createReader(const std::string& fileName, const std::string& option1,
                                            const std::string& option2, const std::string& option3,
                                            const std::string& option4,
                                            ImageFormatInfo& info) override;
};

} // namespace kx
