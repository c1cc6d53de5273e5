// How the displacement shader bounds a displacement fed by an image texture
// without sampling it, and without this library linking the texture
// converter.
#pragma once

#include "core/Vec.h"

#include <memory>

namespace kx {

// The value range of a texture over UV rectangles; made for and owned by
// one displacement shader, read from geometry-building threads.
class FileTextureRange {
public:
    virtual ~FileTextureRange() = default;
    // The smallest and largest value over [low, high]; false when the range
    // could not be computed.
    [[nodiscard]] virtual bool displacementRange(const Vec2<float>& low, const Vec2<float>& high, float& lower,
                                                 float& upper) const = 0;
};

// Implemented by the float output node of an image texture.
class FileTextureRangeSource {
public:
    virtual ~FileTextureRangeSource() = default;
    // A new range helper over this node's texture; null when it has none.
    [[nodiscard]] virtual std::unique_ptr<FileTextureRange> makeRangeHelper() const = 0;
};

} // namespace kx
