// The image reader of a coarser mip level: its "file" is the next finer
// level, filtered down by half in each direction.
#pragma once

#include "imageio/ImageReader.h"
#include "texture/TexelBuffer.h"

namespace kx {

// Made by the texture factory for every level after the first; owned by
// the coarser level it fills. The finer level is neither owned nor retained
// (it holds the coarser one).
class MipMapReader final : public ImageReader {
public:
    explicit MipMapReader(TexelBuffer* finer) : finer(finer) {}

    // Always true, so that coarser levels of integer images are half or float.
    [[nodiscard]] bool isFloatingPoint() const override { return true; }
    // Computes the whole level with a separable 3-tap filter (a 2 x 2 box for
    // even sizes, position weights (n - t, n + 1, t) / (2n + 1) for odd sizes
    // 2n + 1); the corners are not used. Reads the finer level under its lock.
    bool getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                   const ColorSerializer& serializer) override;
    [[nodiscard]] int getWidth() const override { return (finer->getSize().x + 1) / 2; }
    [[nodiscard]] int getHeight() const override { return (finer->getSize().y + 1) / 2; }
    [[nodiscard]] std::string getFileName() const override { return "MipMapReader"; }

private:
    TexelBuffer* finer;
};

} // namespace kx
