// The grid and checker textures: two patterns anti-aliased in closed form
// from the footprint of the sample, not by extra samples. The grid weighs
// its lines by the exact share of the footprint box that falls on them; the
// checker lowers its contrast near a square edge and for large footprints.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/textures/VexaTexture2dNode.h"

namespace kx {

inline constexpr int kVexaGridCode = 5;
inline constexpr int kVexaCheckerBoardCode = 4;

// The line weight of a grid at (u, v) for a footprint (wu, wv) already
// clamped to [1e-8, 1]: 0.5 − (F − 0.5)·contrast, F being the share of the
// footprint box inside the cells' filler rectangles; below 0.001 it is 0.
[[nodiscard]] float gridLineWeight(float u, float v, float wu, float wv, float uWidth, float vWidth, float contrast);

// The weight of color1 in a checker at (u, v) for a footprint (wu, wv) of at
// least 1e-8 each.
[[nodiscard]] float checkerColor1Weight(float u, float v, float wu, float wv, float contrast);

class VexaGrid : public VexaShaderBlock {
public:
    // The inputs and the pattern both outputs share (each links its own).
    template <typename Base>
    class Pattern : public Base {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;

    protected:
        // The raw colour and weight alpha, balanced; at a sample without
        // texture coordinate the default colour with luminance alpha.
        [[nodiscard]] Color shade(ShaderContext& context, bool secondary) const;
        [[nodiscard]] Color bound(bool upper) const;

        ShaderNode* fillerColor = nullptr;
        ShaderNode* lineColor = nullptr;
        ShaderNode* contrast = nullptr;
        ShaderNode* uWidth = nullptr;
        ShaderNode* vWidth = nullptr;
    };

    class GridNodeColor : public Pattern<VexaColorTexture2dNode> {
    public:
        [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade(context, false); }
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return shade(context, true); }
        [[nodiscard]] Color minColor() const override { return bound(false); }
        [[nodiscard]] Color maxColor() const override { return bound(true); }
    };

    class GridNodeAlpha : public Pattern<VexaFloatTexture2dNode> {
    public:
        [[nodiscard]] float calcFloat(ShaderContext& context) const override { return shade(context, false).a; }
        [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }
        [[nodiscard]] float minFloat() const override { return bound(false).a; }
        [[nodiscard]] float maxFloat() const override { return bound(true).a; }
    };

    VexaGrid(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaGridCode; }
};

class VexaCheckerBoard : public VexaShaderBlock {
public:
    template <typename Base>
    class Pattern : public Base {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;

    protected:
        [[nodiscard]] Color shade(ShaderContext& context, bool secondary) const;
        // The balanced bound of color1 and color2, channel by channel.
        [[nodiscard]] Color colorsBound(bool upper) const;

        ShaderNode* color1 = nullptr;
        ShaderNode* color2 = nullptr;
        ShaderNode* contrast = nullptr;
    };

    class CheckerBoardNodeColor : public Pattern<VexaColorTexture2dNode> {
    public:
        [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade(context, false); }
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return shade(context, true); }
        [[nodiscard]] Color minColor() const override;
        [[nodiscard]] Color maxColor() const override;
    };

    class CheckerBoardNodeAlpha : public Pattern<VexaFloatTexture2dNode> {
    public:
        [[nodiscard]] float calcFloat(ShaderContext& context) const override { return shade(context, false).a; }
        [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }
        [[nodiscard]] float minFloat() const override { return alphaBound(false); }
        [[nodiscard]] float maxFloat() const override { return alphaBound(true); }

    private:
        [[nodiscard]] float alphaBound(bool upper) const;
    };

    VexaCheckerBoard(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaCheckerBoardCode; }
};

} // namespace kx
