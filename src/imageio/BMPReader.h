// The Windows and OS/2 bitmap reader and its factory: 1, 4, 8, 16, 24 and
// 32 bits per pixel, uncompressed, run-length (8 and 4 bits) or with
// bit-field masks (16 and 32 bits), decoded without a library.
#pragma once

#include "imageio/ImageReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// Keeps no file open between calls. Reports nothing in the format info (the
// defaults mean three 8-bit channels). Files stored top row first (negative
// height) are read with their rows turned over like any other.
class BMPReader final : public ImageReader {
public:
    // Reads the file and info headers and the palette; `ok` false, silently,
    // when the file is not a bitmap of a supported header or bit count.
    // The format-info outputs are left as they are.
    BMPReader(const std::string& fileName, bool& ok, int& bitsPerChannel, bool& grayscale,
              bool& alpha);

    [[nodiscard]] bool isFloatingPoint() const override { return false; }
    // Decodes the whole file, then stores the rectangle. False with a
    // WARNING on channel 3 naming the file when memory is short, the pixel
    // data are cut short or a run-length delta leaves the image.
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
    bool topFirst = false;
    int bitsPerPixel = 0;
    uint32_t compression = 0;
    uint32_t dataOffset = 0;
    uint32_t masks[3] = {0, 0, 0};
    uint8_t palette[256][4] = {};
};

class BMPFactory final : public IRFactory {
public:
    [[nodiscard]] ImageReader* createReader(const std::string& fileName, const std::string& option1,
                                            const std::string& option2, const std::string& option3,
                                            const std::string& option4,
                                            ImageFormatInfo& info) override;
};

} // namespace kx
