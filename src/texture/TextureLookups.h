// The lookups that shading samples: nearest texel, trilinear mip-mapping,
// anisotropic probes, elliptical weighted averages, the prepass form that
// loads the next coarser level ahead, and constant black.
#pragma once

#include "shading/KXTexture.h"
#include "texture/TexelBuffer.h"

#include <vector>

namespace kx {

// The part shared by the lookups over a chain: one reference on level 0,
// the levels (no references), the level-0 size. Lookups keep no mutable
// state; any thread may call them. A lookup must not outlive the texture
// factory that made it.
class ChainTexture : public KXTexture {
public:
    // Retains `level0`; walks the chain once.
    explicit ChainTexture(TexelBuffer* level0);
    ~ChainTexture() override;

    bool lookupMinMax(const Vec2<float>& lower, const Vec2<float>& upper, float& minimum,
                      float& maximum, bool alpha) const override;
    [[nodiscard]] Vec2<int> getSize() const override { return Vec2<int>(width, height); }
    [[nodiscard]] bool isHighPrecision() const override;
    // The finest level (the lookup's reference).
    [[nodiscard]] TexelBuffer* getLevelZero() const { return level0; }

protected:
    TexelBuffer* level0;
    std::vector<TexelBuffer*> levels; // entry i is level i
    std::vector<Vec2<int>> levelSizes; // entry i is the size of level i, which never changes
    bool hasMipLevels;
    int width;
    int height;
};

// The texel whose centre is nearest at or below size x uv.
class SimpleTexture final : public ChainTexture {
public:
    using ChainTexture::ChainTexture;
    Color lookup(Color& out, const Vec2<float>& uv, const Vec2<float>& du,
                 const Vec2<float>& dv) const override;
};

// Bilinear samples of the two levels around the footprint length, blended.
class MipMapTexture final : public ChainTexture {
public:
    using ChainTexture::ChainTexture;
    Color lookup(Color& out, const Vec2<float>& uv, const Vec2<float>& du,
                 const Vec2<float>& dv) const override;
};

// One bilinear sample of the level the footprint picks; also loads the next
// coarser level, ahead of later trilinear lookups.
class PrepassMipMapTexture final : public ChainTexture {
public:
    using ChainTexture::ChainTexture;
    Color lookup(Color& out, const Vec2<float>& uv, const Vec2<float>& du,
                 const Vec2<float>& dv) const override;
};

// 1 to 6 trilinear probes along the longer footprint axis.
class AnisoTexture final : public ChainTexture {
public:
    using ChainTexture::ChainTexture;
    Color lookup(Color& out, const Vec2<float>& uv, const Vec2<float>& du,
                 const Vec2<float>& dv) const override;
};

// A Gaussian-weighted average over the footprint ellipse in the level where
// the minor axis spans about 1.5 to 3 texels; axis ratios capped at 20.
class EWATexture final : public ChainTexture {
public:
    // Also makes the shared weight table on first use.
    explicit EWATexture(TexelBuffer* level0);
    Color lookup(Color& out, const Vec2<float>& uv, const Vec2<float>& du,
                 const Vec2<float>& dv) const override;
};

// Opaque black, size (0, 0), range 0..0; handed out when a file cannot be
// loaded.
class BlackTexture final : public KXTexture {
public:
    Color lookup(Color& out, const Vec2<float>&, const Vec2<float>&,
                 const Vec2<float>&) const override {
        return out = Color(0, 0, 0, 1);
    }
    bool lookupMinMax(const Vec2<float>&, const Vec2<float>&, float& minimum, float& maximum,
                      bool) const override {
        minimum = maximum = 0.0f;
        return true;
    }
    [[nodiscard]] Vec2<int> getSize() const override { return Vec2<int>(0, 0); }
    [[nodiscard]] bool isHighPrecision() const override { return true; }
};

// The weight table of the elliptical lookups: entry i is exp(i x -2/4095).
inline constexpr int kEwaTableSize = 20480;
[[nodiscard]] const float* ewaWeightTable();

// The elliptical lookup's level for `levelArgument` (minor axis x 2/3 -
// 0.5): max(0, trunc(log2 of it)) as the lookup's float log2 gives it, and
// 0 where the argument is not above 0; mostly from the float's exponent.
[[nodiscard]] int ewaLevel(float levelArgument);

// Bilinear sample of `level` (of size `size`) at texel-space point `p`,
// repeating; under the level's lock. Black for a level without size.
Color bilinearSample(TexelBuffer* level, const Vec2<float>& p, const Vec2<int>& size);

} // namespace kx
