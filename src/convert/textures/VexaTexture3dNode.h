// The base of every solid texture output: the nineteen inputs all solid
// textures share, the placement of the sample point in the texture's space,
// the fade towards the default colour near the faces of the placement cube,
// the colour balance and the filter width. A concrete output computes only
// its raw colour at the placed point inside `shadeFrame`.
#pragma once

#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Vec.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderNode.h"

#include <initializer_list>
#include <memory>
#include <string>

namespace kx {

class ShaderContext;
class ShaderLinkContext;

// True when `wrap` is off and any coordinate of the placed point `q` lies
// below -1, above 1 or is NaN.
[[nodiscard]] inline bool outsidePlacementCube(bool wrap, const Vec3<float>& q) {
    if (wrap) return false;
    auto out = [](float c) { return !(c >= -1.0f && c <= 1.0f); };
    return out(q.x) || out(q.y) || out(q.z);
}

// The lower or upper bound of an input for the bound slots: its value on a
// zero context when it is constant, else its own bound slot.
[[nodiscard]] float floatBound(const ShaderNode& input, bool upper);
[[nodiscard]] Color colorBound(const ShaderNode& input, bool upper);

// Links a node's inputs in order; after the first that fails (reported by
// the link operation) it links nothing more.
class InputLinker {
public:
    using LinkOperation = ShaderNode* (*)(const std::string&, ShaderBlock&);
    explicit InputLinker(ShaderBlock& block) : block(block) {}
    InputLinker& operator()(ShaderNode*& slot, LinkOperation link, const char* name) {
        if (linked) linked = (slot = link(name, block)) != nullptr;
        return *this;
    }
    [[nodiscard]] bool ok() const { return linked; }

private:
    ShaderBlock& block;
    bool linked = true;
};

// Links are borrowed from the block and set once by init; the placement
// determinant is written once by prepare. Every other operation only reads,
// from any number of render threads at once.
class VexaTexture3dNode : public ShaderNode {
public:
    explicit VexaTexture3dNode(const ShaderType& type) : ShaderNode(type) {}

    // Links the nineteen base inputs in order; false at the first missing one
    // (the link operation has reported it), leaving the later ones null.
    [[nodiscard]] bool init(ShaderBlock& block) override;
    // Stores the determinant of a constant "placementMatrix". Always true.
    [[nodiscard]] bool prepare(ShaderLinkContext& context) override;

    // World space to placement space: "placementMatrix", after
    // "matrixWorldToObject" when "local" is on.
    [[nodiscard]] Mtx4<float> calcPlacementMatrix(ShaderContext& context) const;
    // The weight of "defaultColor" at the placed point `q` inside the cube,
    // in [0, 1]: 0 deeper than "blend" from every face, 1 on a face.
    [[nodiscard]] float blendWeight(ShaderContext& context, const Vec3<float>& q) const;
    // Invert, gains and offsets, then a mix towards "defaultColor" by
    // `weight` when it is above 0.0001.
    void applyColorBalance(ShaderContext& context, Color& color, float weight) const;
    // A lower (upper) bound of the raw colour turned into one of the
    // balanced colour; the inputs taken as their own bounds.
    void colorBalanceMin(Color& color) const { balanceBound(color, false); }
    void colorBalanceMax(Color& color) const { balanceBound(color, true); }
    // |max(filterSize.x, filterSize.y) × max(filter, 0) + filterOffset|, at
    // least 0.0001.
    [[nodiscard]] float filterWidth(ShaderContext& context) const;
    // The determinant of the upper-left 3 × 3.
    [[nodiscard]] static float determinant3(const Mtx4<float>& m);

    // 0 when "placementMatrix" was not constant at prepare.
    [[nodiscard]] float placementDeterminant() const { return storedDeterminant; }
    // The stored determinant, or that of the placement taken now: of
    // "placementMatrix" alone when "local" is on, else of `placement`.
    [[nodiscard]] float sampleDeterminant(ShaderContext& context, const Mtx4<float>& placement) const;

    // Which slot gives "defaultColor" where the frame answers with it, and
    // whether its alpha becomes its luminance where the blend weight is 1
    // too (outside the cube it always does).
    struct DefaultSlots {
        bool secondaryOutside = false;
        bool secondaryBlended = false;
        bool luminanceBlended = false;
    };

    // The evaluation frame of a colour output: places the sample point,
    // answers "defaultColor" (luminance alpha) outside the cube and as it is
    // where the blend weight reaches 1, else asks `raw`(q, placement) for
    // the raw colour and balances it.
    template <typename Raw>
    [[nodiscard]] Color shadeFrame(ShaderContext& context, Raw&& raw) const {
        // Not a default argument: clang cannot use the slots' member
        // initialisers before the enclosing class is complete.
        return shadeFrame(context, static_cast<Raw&&>(raw), DefaultSlots{});
    }
    template <typename Raw>
    [[nodiscard]] Color shadeFrame(ShaderContext& context, Raw&& raw, DefaultSlots slots) const {
        const Mtx4<float> placement = calcPlacementMatrix(context);
        const Vec3<float> q = mtx4TransformPoint(placement, pointWorld->evalVec3(context));
        const bool wrapped = wrap->calcBool(context);
        if (outsidePlacementCube(wrapped, q)) {
            Color c = defaultColorOf(context, slots.secondaryOutside);
            c.a = c.luminance();
            return c;
        }
        float weight = 0.0f;
        if (!wrapped) {
            weight = blendWeight(context, q);
            if (weight >= 1.0f) {
                Color c = defaultColorOf(context, slots.secondaryBlended);
                if (slots.luminanceBlended) c.a = c.luminance();
                return c;
            }
        }
        Color c = raw(q, placement);
        applyColorBalance(context, c, weight);
        return c;
    }

    // The placement of a normal output: M, the placed point q and the blend
    // weight; false where the frame would answer the default colour
    // (outside the cube, or a weight of 1 with wrap off).
    [[nodiscard]] bool placeInside(ShaderContext& context, Mtx4<float>& placement, Vec3<float>& q,
                                   float& weight) const;

    // The component-wise minimum (maximum) of colour inputs' balanced
    // bounds, with each alpha first replaced by its luminance when asked.
    [[nodiscard]] Color balancedBoundOf(std::initializer_list<const ShaderNode*> inputs, bool upper,
                                        bool luminanceAlpha) const;

    // Balanced black (lower) or white (upper): the bounds of a texture whose
    // raw colour stays within [0, 1].
    [[nodiscard]] Color balancedUnitBound(bool upper) const {
        Color c = upper ? Color(1, 1, 1, 1) : Color(0, 0, 0, 0);
        balanceBound(c, upper);
        return c;
    }

    // The grey raw colour of a value: alpha the value, or its luminance when
    // "alphaIsLuminance" is on.
    [[nodiscard]] Color greyValue(ShaderContext& context, float v) const;

protected:
    ShaderNode* pointObj = nullptr;
    ShaderNode* pointWorld = nullptr;
    ShaderNode* filterSize = nullptr;
    ShaderNode* placementMatrix = nullptr;
    ShaderNode* matrixEyeToWorld = nullptr;
    ShaderNode* filter = nullptr;
    ShaderNode* filterOffset = nullptr;
    ShaderNode* blend = nullptr;
    ShaderNode* local = nullptr;
    ShaderNode* wrap = nullptr;
    ShaderNode* invert = nullptr;
    ShaderNode* alphaIsLuminance = nullptr;
    ShaderNode* colorGain = nullptr;
    ShaderNode* colorOffset = nullptr;
    ShaderNode* alphaGain = nullptr;
    ShaderNode* alphaOffset = nullptr;
    ShaderNode* defaultColor = nullptr;
    ShaderNode* matrixWorldToObject = nullptr;
    ShaderNode* normalWorld = nullptr;
    float storedDeterminant = 0.0f;

private:
    [[nodiscard]] Color defaultColorOf(ShaderContext& context, bool secondary) const;
    void balanceBound(Color& color, bool upper) const;
};

// The typed variants. A calc slot a concrete output does not fill prints its
// "not implemented" message and answers the variant's default.

// Colour, seen as float by luminance and as Vec3 by (r, g, b).
class VexaColorTexture3dNode : public VexaTexture3dNode {
public:
    VexaColorTexture3dNode();
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;
};

// Float, seen as int truncated toward zero and as bool unequal to 0.
class VexaFloatTexture3dNode : public VexaTexture3dNode {
public:
    VexaFloatTexture3dNode();
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] int calcInt(ShaderContext& context) const override;
    [[nodiscard]] bool calcBool(ShaderContext& context) const override;
};

// Vec3, seen as float by length and as colour (x, y, z, 1).
class VexaVec3Texture3dNode : public VexaTexture3dNode {
public:
    VexaVec3Texture3dNode();
    [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;
};

// Vec2, seen as float by length.
class VexaVec2Texture3dNode : public VexaTexture3dNode {
public:
    VexaVec2Texture3dNode();
    [[nodiscard]] Vec2<float> calcVec2(ShaderContext& context) const override;
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
};

// The "outAlpha" of a solid texture: the alpha of its block's colour output
// (borrowed), and the alphas of that output's bounds. It links the base
// inputs for itself without reading them.
class VexaTexture3dAlphaNode : public VexaFloatTexture3dNode {
public:
    explicit VexaTexture3dAlphaNode(const ShaderNode& colorNode) : colorNode(colorNode) {}
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] float minFloat() const override;
    [[nodiscard]] float maxFloat() const override;

protected:
    const ShaderNode& colorNode;
};

// The "outAlpha" of rock and stucco: the alpha of its block's colour output
// (borrowed); its bounds from its own base inputs: gain × c + offset, c
// being 0 (1), or the luminance of the colour output's bound when
// "alphaIsLuminance" is on.
class VexaBalancedAlphaNode : public VexaFloatTexture3dNode {
public:
    explicit VexaBalancedAlphaNode(const ShaderNode& colorNode) : colorNode(colorNode) {}
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] float minFloat() const override { return bound(false); }
    [[nodiscard]] float maxFloat() const override { return bound(true); }

private:
    [[nodiscard]] float bound(bool upper) const;

    const ShaderNode& colorNode;
};

// Publishes a solid texture's colour output as "outColor" and its alpha
// output, made over that colour output, as "outAlpha"; the block owns both.
template <typename ColorOutput, typename AlphaOutput>
void publishTextureOutputs(ShaderBlock& block) {
    auto color = std::make_unique<ColorOutput>();
    auto alpha = std::make_unique<AlphaOutput>(*color);
    block.addNode("outColor", std::move(color));
    block.addNode("outAlpha", std::move(alpha));
}

} // namespace kx
