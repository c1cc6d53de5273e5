// The range of texel values under a UV rectangle of a repeating texture.
#pragma once

#include "core/Vec.h"
#include "texture/TexelBuffer.h"

namespace kx {

// Smallest and largest luminance (alpha when `alpha`) of the texels of
// `level0` (of size `size`) under the UV rectangle uvMin..uvMax, split where
// it wraps past the right or top edge. Conservative at the seam: a
// rectangle starting in the last column or row starts at 0, one ending in
// it also takes in the first columns or rows. Takes no lock itself; the
// level's getValueRange does. True.
bool getTexelValueRange(TexelBuffer* level0, const Vec2<float>& uvMin, const Vec2<float>& uvMax,
                        const Vec2<int>& size, float& minimum, float& maximum, bool alpha);

// A texel-space float truncated toward zero into an int: NaN becomes 0 and
// values beyond +-2^30 are clamped first, so no conversion overflows.
inline int truncateToTexel(float t) {
    if (!(t == t)) return 0;
    if (t > 1073741824.0f) return 1073741824;
    if (t < -1073741824.0f) return -1073741824;
    return int(t);
}

} // namespace kx
