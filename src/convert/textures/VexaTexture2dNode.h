// The base of every image-like texture output: the eleven inputs all 2D
// textures share (the texture coordinate and its footprint, the filter and
// colour-balance controls, the default colour), the default colour where a
// sample has no texture coordinate, the colour balance of a raw colour, the
// bounds of a balanced value and the filter width. A concrete output
// computes only its raw colour at the coordinate.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderNode.h"

#include <cmath>

namespace kx {

class ShaderContext;

// Both components at least 3.4028235e38: the sample has no texture
// coordinate (the placement answers this outside the placed texture).
inline constexpr float kNoUVMarker = 3.4028235e38f;
[[nodiscard]] inline bool isNoUV(const Vec2<float>& uv) { return uv.x >= kNoUVMarker && uv.y >= kNoUVMarker; }
// A coordinate outside [0, 1] (or not a number) wrapped into it; 1 stays 1.
[[nodiscard]] inline float wrapKeepingOne(float u) { return u >= 0.0f && u <= 1.0f ? u : u - std::floor(u); }
[[nodiscard]] inline Vec2<float> noUV() { return Vec2<float>(kNoUVMarker, kNoUVMarker); }

// Links are borrowed from the block and set once by init; every other
// operation only reads, from any number of render threads at once.
class VexaTexture2dNode : public ShaderNode {
public:
    explicit VexaTexture2dNode(const ShaderType& type) : ShaderNode(type) {}

    // Links the eleven base inputs in order; false at the first missing one
    // (the link operation has reported it), leaving the later ones null.
    [[nodiscard]] bool init(ShaderBlock& block) override;

    // Invert (every channel), then alpha := alphaGain·a + alphaOffset and
    // c := colorGain.c·c + colorOffset.c for r, g, b. Nothing is clamped.
    void applyColorBalance(ShaderContext& context, Color& color) const { balance<false>(context, color); }
    // The same with the colour and float inputs through their Secondary slots.
    void applyColorBalanceSecondary(ShaderContext& context, Color& color) const { balance<true>(context, color); }
    // A bound of the raw colour turned into a lower (upper) bound of the
    // balanced one. With `rawInUnitRange` the raw channels may lie anywhere
    // in [0, 1]: the gains become min(gain, 0) (max(gain, 0)) and invert is
    // ignored.
    void colorBalanceMin(Color& bound, bool rawInUnitRange, bool alphaFromLuminance) const {
        balanceBound(bound, rawInUnitRange, alphaFromLuminance, false);
    }
    void colorBalanceMax(Color& bound, bool rawInUnitRange, bool alphaFromLuminance) const {
        balanceBound(bound, rawInUnitRange, alphaFromLuminance, true);
    }
    // |max(uvFilterSize.u, uvFilterSize.v) × max(filter, 0) + filterOffset|.
    [[nodiscard]] float filterWidth(ShaderContext& context) const;

    // "defaultColor" with its luminance as alpha: the answer of a colour
    // output at a sample without texture coordinate.
    [[nodiscard]] Color defaultColorNoUV(ShaderContext& context, bool secondary) const;

protected:
    template <bool Secondary>
    void balance(ShaderContext& context, Color& color) const;
    void balanceBound(Color& bound, bool rawInUnitRange, bool alphaFromLuminance, bool upper) const;

    ShaderNode* uvCoord = nullptr;
    ShaderNode* uvFilterSize = nullptr;
    ShaderNode* filter = nullptr;
    ShaderNode* filterOffset = nullptr;
    ShaderNode* invert = nullptr;
    ShaderNode* alphaIsLuminance = nullptr;
    ShaderNode* colorGain = nullptr;
    ShaderNode* colorOffset = nullptr;
    ShaderNode* alphaGain = nullptr;
    ShaderNode* alphaOffset = nullptr;
    ShaderNode* defaultColor = nullptr;
};

// The typed variants. A calc slot a concrete output does not fill prints its
// "not implemented" message and answers the variant's default.

// Colour, seen as float by luminance and as Vec3 by (r, g, b).
class VexaColorTexture2dNode : public VexaTexture2dNode {
public:
    VexaColorTexture2dNode();
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;
    [[nodiscard]] Vec3<float> calcVec3Secondary(ShaderContext& context) const override;
    [[nodiscard]] Vec3<float> minVec3() const override;
    [[nodiscard]] Vec3<float> maxVec3() const override;
};

// Float, seen as int truncated toward zero and as bool unequal to 0.
class VexaFloatTexture2dNode : public VexaTexture2dNode {
public:
    VexaFloatTexture2dNode();
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] int calcInt(ShaderContext& context) const override;
    [[nodiscard]] bool calcBool(ShaderContext& context) const override;
};

// Vec3, seen as float by length and as colour (x, y, z, 1).
class VexaVec3Texture2dNode : public VexaTexture2dNode {
public:
    VexaVec3Texture2dNode();
    [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;
};

// Vec2, seen as float by length.
class VexaVec2Texture2dNode : public VexaTexture2dNode {
public:
    VexaVec2Texture2dNode();
    [[nodiscard]] Vec2<float> calcVec2(ShaderContext& context) const override;
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
};

} // namespace kx
