// The bulge and stencil textures. Bulge: one soft square bump per texture
// tile. Stencil: its image, blended towards the default colour where a
// colour key matches, where the mask asks for it and near the edges of the
// texture square.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/textures/VexaTexture2dNode.h"

namespace kx {

inline constexpr int kVexaBulgeCode = 41;
inline constexpr int kVexaStencilCode = 39;

// The bump at (u, v) for the widths a = 1 − uWidth and b = 1 − vWidth: 1 at
// the tile's centre, 0 at and beyond the edge of the a × b square around it.
// A square without width (a or b not above 0) gives 0 everywhere.
[[nodiscard]] float bulgeShape(float u, float v, float uWidth, float vWidth);

class VexaBulge : public VexaShaderBlock {
public:
    template <typename Base>
    class Pattern : public Base {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;

    protected:
        // The balanced colour of (s, s, s, alpha) at the sample; alpha is
        // s, or for the colour output 0 (the luminance with
        // alphaIsLuminance). The default colour without texture coordinate.
        [[nodiscard]] Color shade(ShaderContext& context, bool shapeAlpha) const;
        [[nodiscard]] Color bound(bool upper) const;

        ShaderNode* uWidth = nullptr;
        ShaderNode* vWidth = nullptr;
    };

    class BulgeNodeColor : public Pattern<VexaColorTexture2dNode> {
    public:
        [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade(context, false); }
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return calcColor(context); }
        [[nodiscard]] Color minColor() const override { return bound(false); }
        [[nodiscard]] Color maxColor() const override { return bound(true); }
    };

    class BulgeNodeAlpha : public Pattern<VexaFloatTexture2dNode> {
    public:
        [[nodiscard]] float calcFloat(ShaderContext& context) const override { return shade(context, true).a; }
        [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }
        [[nodiscard]] float minFloat() const override { return bound(false).a; }
        [[nodiscard]] float maxFloat() const override { return bound(true).a; }
    };

    VexaBulge(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaBulgeCode; }
};

class VexaStencil : public VexaShaderBlock {
public:
    template <typename Base>
    class Pattern : public Base {
    public:
        // The stencil's ten inputs first, then the base's.
        [[nodiscard]] bool init(ShaderBlock& block) override;

        // The blend towards the default colour: the mask plus the key match
        // (at most 1), plus the edge term, which may take it above 1.
        [[nodiscard]] float stencilKey(ShaderContext& context, const Color& image, float m,
                                       const Vec2<float>& uv) const;

    protected:
        [[nodiscard]] bool linkStencilInputs(ShaderBlock& block);
        // The output's colour; with `alphaOutput` a key of 1 or more
        // answers the key itself in alpha.
        [[nodiscard]] Color shade(ShaderContext& context, bool secondary, bool alphaOutput) const;
        [[nodiscard]] Color bound(bool upper) const;

        ShaderNode* image = nullptr;
        ShaderNode* edgeBlend = nullptr;
        ShaderNode* mask = nullptr;
        ShaderNode* keyMasking = nullptr;
        ShaderNode* positiveKey = nullptr;
        ShaderNode* colorKey = nullptr;
        ShaderNode* hueRange = nullptr;
        ShaderNode* saturationRange = nullptr;
        ShaderNode* valueRange = nullptr;
        ShaderNode* threshold = nullptr;
    };

    class ColorOutputNode : public Pattern<VexaColorTexture2dNode> {
    public:
        [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade(context, false, false); }
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override {
            return shade(context, true, false);
        }
        [[nodiscard]] Color minColor() const override { return bound(false); }
        [[nodiscard]] Color maxColor() const override { return bound(true); }
    };

    class AlphaOutputNode : public Pattern<VexaFloatTexture2dNode> {
    public:
        [[nodiscard]] float calcFloat(ShaderContext& context) const override { return shade(context, false, true).a; }
        [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }
        [[nodiscard]] float minFloat() const override { return bound(false).a; }
        [[nodiscard]] float maxFloat() const override { return bound(true).a; }
    };

    VexaStencil(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaStencilCode; }
};

} // namespace kx
