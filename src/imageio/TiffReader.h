// The TIFF reader and its factory (libtiff): strip images of 1, 3 or 4
// samples of 8, 16 or 32 bits (32-bit floats with SampleFormat 3).
#pragma once

#include "imageio/ImageReader.h"

#include <string>

namespace kx {

// Keeps no file open between calls. Format info: BitsPerSample, grayscale
// below 3 samples, alpha with 2 or 4 samples.
class TiffReader final : public ImageReader {
public:
    // Reads the tags; `ok` false with an ERROR on channel 3 when the file
    // cannot be opened, or with an unusable size: above 2^30 pixels, or
    // more samples than the file's bytes can decode to by its compression.
    TiffReader(const std::string& fileName, bool& ok, int& bitsPerChannel, bool& grayscale,
               bool& alpha);

    [[nodiscard]] bool isFloatingPoint() const override { return floatingPoint; }
    // Reads the scan lines down to the rectangle's lowest row, straight into
    // the destination when its pixels have the file's layout. False with an
    // ERROR on channel 6 for an unsupported sample count or layout or a
    // failed read.
    bool getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                   const ColorSerializer& serializer) override;
    [[nodiscard]] int getWidth() const override { return width; }
    [[nodiscard]] int getHeight() const override { return height; }
    [[nodiscard]] std::string getFileName() const override { return fileName; }

private:
    std::string fileName;
    int width = 0;
    int height = 0;
    int bitsPerSample = 0;
    int samplesPerPixel = 0;
    bool floatingPoint = false;
};

class TiffFactory final : public IRFactory {
public:
    [[nodiscard]] ImageReader* createReader(const std::string& fileName, const std::string& option1,
                                            const std::string& option2, const std::string& option3,
                                            const std::string& option4,
                                            ImageFormatInfo& info) override;
};

} // namespace kx
