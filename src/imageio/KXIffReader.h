// The reader of the host's IFF images and its factory.
#pragma once

#include "imageio/ImageReader.h"

#include <string>

// Reads through the host's image library (HostIffFile); keeps no file open
// between calls. Reports floating point so that 16-bit files become
// half-float texels, but decodes only files of 1 byte per channel.
class KXIffReader final : public kx::ImageReader {
public:
    // Opens the file to take its size and format, then closes it. `ok` is
    // false, silently, when the library cannot open it.
    KXIffReader(const std::string& fileName, bool& ok, int& bitsPerChannel, bool& grayscale,
                bool& alpha);

    [[nodiscard]] bool isFloatingPoint() const override { return true; }
    // Opens and loads the file again; an ERROR names the file when that
    // fails, when it has 2 bytes per channel or when the rectangle leaves the
    // image.
    bool getPixels(const kx::Vec2<int>& lower, const kx::Vec2<int>& upper, void* destination,
                   const kx::ColorSerializer& serializer) override;
    [[nodiscard]] int getWidth() const override { return width; }
    [[nodiscard]] int getHeight() const override { return height; }
    [[nodiscard]] std::string getFileName() const override { return fileName; }

private:
    std::string fileName;
    int width = 0;
    int height = 0;
};

// Makes KXIffReader objects; ignores the option strings.
class KXIffFactory final : public kx::IRFactory {
public:
    [[nodiscard]] kx::ImageReader*
    createReader(const std::string& fileName, const std::string& option1,
                 const std::string& option2, const std::string& option3, const std::string& option4,
                 kx::ImageFormatInfo& info) override;
};
