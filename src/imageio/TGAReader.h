// The Targa reader and its factory: uncompressed and run-length true-colour
// (16, 24, 32 bits) and grey (8 bits, 16 bits with alpha) images, decoded
// without a library.
#pragma once

#include "imageio/ImageReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// Keeps no file open between calls. Format info: 8 bits per channel,
// grayscale for grey images, alpha when the file has alpha bits (a Targa
// 2.0 extension area's attributes type overrides the descriptor's count).
class TGAReader final : public ImageReader {
public:
    // Reads the header and footer; `ok` false with an ERROR on channel 3
    // naming the file for an unreadable, colour-mapped or unsupported file.
    TGAReader(const std::string& fileName, bool& ok, int& bitsPerChannel, bool& grayscale,
              bool& alpha);

    [[nodiscard]] bool isFloatingPoint() const override { return false; }
    // Decodes the whole file, then stores the rectangle. A file whose alpha
    // bytes are all 255 delivers the luminance as alpha. False with an
    // ERROR when the file cannot be read, ends early or is short of memory.
    bool getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                   const ColorSerializer& serializer) override;
    [[nodiscard]] int getWidth() const override { return width; }
    [[nodiscard]] int getHeight() const override { return height; }
    [[nodiscard]] std::string getFileName() const override { return fileName; }

private:
    // The pixel data of the file's `bytes` into `image` (4 bytes a pixel).
    bool decode(const std::vector<uint8_t>& bytes, uint8_t* image);
    // False, with an ERROR, when a file of `fileBytes` bytes cannot hold the
    // declared image.
    [[nodiscard]] bool dataCanHoldImage(size_t fileBytes) const;

    std::string fileName;
    int width = 0;
    int height = 0;
    size_t dataOffset = 0;
    int bitsPerPixel = 0;
    int imageType = 0;
    int alphaBits = 0;
    bool topFirst = false;
    bool rightToLeft = false;
};

class TGAFactory final : public IRFactory {
public:
    [[nodiscard]] ImageReader* createReader(const std::string& fileName, const std::string& option1,
                                            const std::string& option2, const std::string& option3,
                                            const std::string& option4,
                                            ImageFormatInfo& info) override;
};

} // namespace kx
