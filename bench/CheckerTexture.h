// The procedural 1024 x 1024 RGBA checker that the texture benchmarks
// sample, as an image reader and its factory, so that they need no file.
#pragma once

#include "imageio/ImageReader.h"

#include <string>

namespace kx::bench {

// Makes checker pixels on demand instead of storing them. The factory hands out a reader that
// holds no image, and the reader computes each requested texel and passes it to the caller's
// serializer.
constexpr int kCheckerSize = 1024;

inline Color checkerTexel(int x, int y) {
    // Squares are 8 texels wide: (7, 0) gives 0 + 0, even, so 0.1, while (8, 0) gives 1 + 0, odd,
    // so 0.9.
    const float v = ((x / 8 + y / 8) % 2) ? 0.9f : 0.1f;
    return Color(v, float(x) / kCheckerSize, float(y) / kCheckerSize, 1);
}

class CheckerReader final : public ImageReader {
public:
    bool isFloatingPoint() const override { return false; }
    // Both corners are inclusive: (0, 0) to (7, 7) writes 64 pixels, packed row after row, and the
    // destination must have room for them.
    bool getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                   const ColorSerializer& serializer) override {
        auto* out = static_cast<unsigned char*>(destination);
        for (int y = lower.y; y <= upper.y; ++y)
            for (int x = lower.x; x <= upper.x; ++x, out += serializer.getBytesPerPixel())
                serializer.store(checkerTexel(x, y), out);
        return true;
    }
    int getWidth() const override { return kCheckerSize; }
    int getHeight() const override { return kCheckerSize; }
    std::string getFileName() const override { return "checker"; }
};

class CheckerFactory final : public IRFactory {
public:
    ImageReader* createReader(const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&, ImageFormatInfo& info) override {
        info.bitsPerChannel = 8;
        info.grayscale = false;
        info.alpha = true;
        return new CheckerReader();
    }
};

} // namespace kx::bench
