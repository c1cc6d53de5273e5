// The Radiance RGBE (.hdr) reader and its factory, flat and run-length
// encoded scan lines, decoded without a library.
#pragma once

#include "imageio/ImageReader.h"

#include <string>

namespace kx {

// Keeps no file open between calls; delivers floating-point colours with
// the luminance as alpha. The factory reports 16 bits per channel.
class HDRReader final : public ImageReader {
public:
    // Reads the header and the resolution line; `ok` false with an ERROR on
    // channel 4 for a missing name, an unopenable file, another pixel
    // format or a bad resolution line.
    HDRReader(const std::string& fileName, bool& ok);

    [[nodiscard]] bool isFloatingPoint() const override { return true; }
    // Reads the scan lines from the top down to the rectangle's lowest row.
    // False with an ERROR on channel 4 naming the file when a scan line
    // cannot be read; the rows stored until then stay.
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

class HDRFactory final : public IRFactory {
public:
    [[nodiscard]] ImageReader* createReader(const std::string& fileName, const std::string& option1,
                                            const std::string& option2, const std::string& option3,
                                            const std::string& option4,
                                            ImageFormatInfo& info) override;
};

} // namespace kx
