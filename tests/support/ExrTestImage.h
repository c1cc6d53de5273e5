// An OpenEXR file read whole into linear colours, for tests that check the
// pixels a render wrote. Needs kx_imageio.
#pragma once

#include "core/Color.h"
#include "imageio/ImageReader.h"
#include "imageio/SimpleExrReader.h"

#include <string>
#include <vector>

namespace testsupport {

struct ExrImage {
    int width = 0;
    int height = 0;
    std::vector<kx::Color> pixels; // row 0 at the bottom
    [[nodiscard]] const kx::Color& at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// Empty when the file cannot be read.
inline ExrImage readExrImage(const std::string& file) {
    ExrImage image;
    bool ok = false;
    int bits = 0;
    bool grey = false;
    bool alpha = false;
    kx::SimpleExrReader reader(file, ok, bits, grey, alpha, "", "", "", "");
    if (!ok) return image;
    image.width = reader.getWidth();
    image.height = reader.getHeight();
    image.pixels.resize(static_cast<size_t>(image.width * image.height));
    if (!reader.getPixels(kx::Vec2<int>(0, 0), kx::Vec2<int>(image.width - 1, image.height - 1), image.pixels.data(),
                          kx::floatRgbaSerializer()))
        image.pixels.clear();
    return image;
}

} // namespace testsupport
