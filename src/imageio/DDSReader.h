// The DirectDraw surface reader and its factory: the top level of DXT1 to
// DXT5 compressed files.
#pragma once

#include "imageio/ImageReader.h"

#include <string>

namespace kx {

// Keeps no file open between calls. Uncompressed, volume and cube-map
// files are refused. Format info: 8 bits per channel, colour and alpha.
class DDSReader final : public ImageReader {
public:
    // Reads the 128-byte header; `ok` false with an ERROR on channel 6 for a
    // bad magic number, header or pixel-format size, an unsupported kind or
    // a file too short for the blocks of its first level.
    DDSReader(const std::string& fileName, ImageFormatInfo& info, bool& ok);

    [[nodiscard]] bool isFloatingPoint() const override { return false; }
    // Decodes the block rows covering the rectangle. False with an ERROR on
    // channel 6 when the file cannot be read or ends early; the destination
    // is then untouched.
    bool getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                   const ColorSerializer& serializer) override;
    [[nodiscard]] int getWidth() const override { return width; }
    [[nodiscard]] int getHeight() const override { return height; }
    [[nodiscard]] std::string getFileName() const override { return fileName; }

private:
    std::string fileName;
    int width = 0;
    int height = 0;
    int kind = 0; // 1 to 5 for DXT1 to DXT5
};

class DDSFactory final : public IRFactory {
public:
    [[nodiscard]] ImageReader* createReader(const std::string& fileName, const std::string& option1,
                                            const std::string& option2, const std::string& option3,
                                            const std::string& option4,
                                            ImageFormatInfo& info) override;
};

} // namespace kx
