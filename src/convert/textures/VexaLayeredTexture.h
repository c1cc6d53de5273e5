// The block of the host's layeredTexture node (17): texture layers blended
// from the bottom of the stack (the last "inputs" element) to the top
// (element 0) with one of thirteen blend modes, offered as a colour, an alpha
// and a transparency.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "core/Color.h"
#include "shading/ShaderNode.h"

#include <vector>

namespace kx {

inline constexpr int kVexaLayeredTextureCode = 17;

// Blends layer colour L with alpha a onto the accumulated colour D and alpha
// q: 1 over, 2 in, 3 out, 4 add, 5 subtract, 6 multiply, 7 difference, 8
// lighten, 9 darken, 10 saturate, 11 desaturate, 12 illuminate; 0 and any
// other value replace. Nothing is clamped.
void layeredTextureBlend(const Color& L, float a, Color& D, float& q, int mode);

class VexaLayeredTexture : public VexaShaderBlock {
public:
    VexaLayeredTexture(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaLayeredTextureCode; }

    // The stack every output node links for itself: one entry per "inputs"
    // element. Each init appends the elements again.
    class LayerStack {
    public:
        [[nodiscard]] bool link(ShaderBlock& block);
        [[nodiscard]] bool empty() const { return colors.empty(); }
        // Blends the visible layers bottom to top into D and q (passed 0).
        template <bool Secondary>
        void blend(ShaderContext& context, Color& D, float& q) const;
        // The alpha of the result: the luminance of D with alphaIsLuminance,
        // else q.
        [[nodiscard]] float alphaOf(ShaderContext& context, const Color& D, float q) const;

    private:
        std::vector<ShaderNode*> colors;
        std::vector<ShaderNode*> alphas;
        std::vector<ShaderNode*> modes;
        std::vector<ShaderNode*> visible;
        ShaderNode* alphaIsLuminance = nullptr;
    };

    // D; (0.5, 0.5, 0.5, 0.5) for an empty stack.
    class LayeredNode : public ColorNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override { return stack.link(block); }
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;
        [[nodiscard]] Color minColor() const override { return Color(0, 0, 0, 0); }
        [[nodiscard]] Color maxColor() const override { return Color(1, 1, 1, 1); }

    private:
        template <bool Secondary>
        [[nodiscard]] Color shade(ShaderContext& context) const;
        LayerStack stack;
    };

    // The alpha of the result; 0.5 for an empty stack.
    class LayeredAlphaNode : public FloatNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override { return stack.link(block); }
        [[nodiscard]] float calcFloat(ShaderContext& context) const override;
        [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }
        [[nodiscard]] float minFloat() const override { return 0.0f; }
        [[nodiscard]] float maxFloat() const override { return 1.0f; }

    private:
        LayerStack stack;
    };

    // 1 - alpha in every channel; (0.5, 0.5, 0.5, 0.5) for an empty stack.
    class LayeredTransparencyNode : public ColorNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override { return stack.link(block); }
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;

    private:
        template <bool Secondary>
        [[nodiscard]] Color shade(ShaderContext& context) const;
        LayerStack stack;
    };
};

} // namespace kx
