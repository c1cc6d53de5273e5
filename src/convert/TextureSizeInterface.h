// How a block reads the pixel size of the image behind another block (the
// projection's fit to its image) without this library linking the texture
// converter.
#pragma once

#include "core/Vec.h"

namespace kx {

// Implemented by the block of an image texture; asked once its block is
// linked.
class TextureSizeSource {
public:
    virtual ~TextureSizeSource() = default;
    // Width and height in pixels; (0, 0) when no image is loaded.
    [[nodiscard]] virtual Vec2<int> textureSize() const = 0;
};

} // namespace kx
