// What shading code needs of a texture: a filtered colour lookup, the
// precision of the stored texels and their value range under a region. The
// texture subsystem implements it.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"

namespace kx {

// A texture as the environment shaders sample it. Lookups repeat the image
// in both directions and are called from every render thread at once.
class KXTexture {
public:
    KXTexture() = default;
    virtual ~KXTexture() = default;
    KXTexture(const KXTexture&) = delete;
    KXTexture& operator=(const KXTexture&) = delete;

    // The filtered colour at `uv` for the footprint spanned by `du` and `dv`
    // (UV change along the two screen directions); written to `out` and
    // returned.
    virtual Color lookup(Color& out, const Vec2<float>& uv, const Vec2<float>& du, const Vec2<float>& dv) const = 0;
    // Smallest and largest luminance (alpha when `alpha`) of the finest
    // level's texels under the UV rectangle lower..upper, repeating across
    // the edges; true when answered.
    virtual bool lookupMinMax(const Vec2<float>& lower, const Vec2<float>& upper, float& minimum,
                              float& maximum, bool alpha) const = 0;
    // (width, height) of the finest level.
    [[nodiscard]] virtual Vec2<int> getSize() const = 0;
    // True when the texels store more than 8 bits per channel.
    [[nodiscard]] virtual bool isHighPrecision() const = 0;
};

} // namespace kx
