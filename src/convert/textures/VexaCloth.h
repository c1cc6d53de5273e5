// The cloth texture: woven threads, four quarters per cell, each with one
// thread crossing over the other in a curved profile that fades into the
// gap colour; the coordinate disturbed by value noise and sine waves, the
// widths varied per thread and the brightness along it.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/textures/VexaTexture2dNode.h"

namespace kx {

inline constexpr int kVexaClothCode = 7;

class VexaCloth : public VexaShaderBlock {
public:
    template <typename Base>
    class ClothInputs : public Base {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;

    protected:
        // The cloth colour, alpha its luminance, balanced; the default colour
        // at the no-UV marker. The Secondary form has straight, even threads.
        [[nodiscard]] Color shade(ShaderContext& context, bool secondary) const;
        // The balanced bounds of the three colours, per channel.
        [[nodiscard]] Color bound(bool upper, bool alphaFromLuminance) const;

        ShaderNode* gapColor = nullptr;
        ShaderNode* uColor = nullptr;
        ShaderNode* vColor = nullptr;
        ShaderNode* uWidth = nullptr;
        ShaderNode* vWidth = nullptr;
        ShaderNode* uWave = nullptr;
        ShaderNode* vWave = nullptr;
        ShaderNode* randomness = nullptr;
        ShaderNode* widthSpread = nullptr;
        ShaderNode* brightSpread = nullptr;
    };

    class ClothNodeColor : public ClothInputs<VexaColorTexture2dNode> {
    public:
        [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade(context, false); }
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return shade(context, true); }
        [[nodiscard]] Color minColor() const override { return bound(false, false); }
        [[nodiscard]] Color maxColor() const override { return bound(true, false); }
    };

    class ClothNodeAlpha : public ClothInputs<VexaFloatTexture2dNode> {
    public:
        [[nodiscard]] float calcFloat(ShaderContext& context) const override { return shade(context, false).a; }
        [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }
        [[nodiscard]] float minFloat() const override { return bound(false, true).a; }
        [[nodiscard]] float maxFloat() const override { return bound(true, true).a; }
    };

    VexaCloth(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaClothCode; }
};

// The thread weight G at quarter coordinates (P, Q) of thread widths W1, W2,
// and whether the thread is the crossing one (the first branch): G = 0 is gap.
struct ClothProfile {
    float weight = 0.0f;
    bool crossing = false;
};
[[nodiscard]] ClothProfile clothProfile(float p, float q, float w1, float w2);

} // namespace kx
