// The PNG reader and its factory (libpng).
#pragma once

#include "imageio/ImageReader.h"

#include <string>

namespace kx {

// Keeps no file open between calls. Palette and grey images are expanded
// to RGB, a transparency chunk to alpha. Format info: the file's bit depth,
// grayscale for grey images, alpha for grey-alpha and RGBA images.
class PNGReader final : public ImageReader {
public:
    // Reads the header chunk; `ok` false when the file cannot be opened or
    // is not a PNG file (a library error is logged on channel 3).
    PNGReader(const std::string& fileName, bool& ok, int& bitsPerChannel, bool& grayscale,
              bool& alpha);

    [[nodiscard]] bool isFloatingPoint() const override { return false; }
    // Decodes the file row by row (an interlaced one pass by pass) through
    // one row buffer and stores the rectangle's pixels; without alpha the
    // luminance is delivered as alpha. False with an ERROR on channel 3 for
    // a damaged file; every library structure is released and the file
    // closed on every path.
    bool getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                   const ColorSerializer& serializer) override;
    [[nodiscard]] int getWidth() const override { return width; }
    [[nodiscard]] int getHeight() const override { return height; }
    [[nodiscard]] std::string getFileName() const override { return fileName; }

private:
    std::string fileName;
    int width = 0;
    int height = 0;
    int bitDepth = 0;
    int colorType = 0;
};

class PNGFactory final : public IRFactory {
public:
    [[nodiscard]] ImageReader* createReader(const std::string& fileName, const std::string& option1,
                                            const std::string& option2, const std::string& option3,
                                            const std::string& option4,
                                            ImageFormatInfo& info) override;
};

} // namespace kx
