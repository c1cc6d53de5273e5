// The solid textures that read or change the surface normal: stucco and
// crater mix colour channels by the filtered fractal noise and tilt the
// normal by its gradient ("outNormalWorld", and "outNormal" in eye space);
// snow lays its colour where the placed normal points up past a threshold.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/textures/VexaTexture3dNode.h"

namespace kx {

inline constexpr int kVexaStuccoCode = 66;
inline constexpr int kVexaSnowCode = 20;
// The table code under which the crater block is made; the block itself
// answers the plain block's code, as the host's does.
inline constexpr int kVexaCraterTableCode = 53;

// The eye-space "outNormal" of stucco and crater: the block's world normal
// (borrowed) through the inverse of "matrixEyeToWorld", not normalised; a
// singular matrix is used as it is.
class VexaEyeNormalNode : public VexaVec3Texture3dNode {
public:
    explicit VexaEyeNormalNode(const ShaderNode& worldNormal) : worldNormal(worldNormal) {}
    [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;

private:
    const ShaderNode& worldNormal;
};

class VexaStucco : public VexaShaderBlock {
public:
    // Its Secondary colour is calcColor.
    class StuccoNode : public VexaColorTexture3dNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        // Both channels times the gain plus the offset, unbalanced otherwise.
        [[nodiscard]] Color minColor() const override { return bound(false); }
        [[nodiscard]] Color maxColor() const override { return bound(true); }

    private:
        [[nodiscard]] Color bound(bool upper) const;

        ShaderNode* channel1 = nullptr;
        ShaderNode* channel2 = nullptr;
        ShaderNode* shaker = nullptr;
    };
    using StuccoFloatNode = VexaBalancedAlphaNode;
    class StuccoWorldNormalNode : public VexaVec3Texture3dNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;

    private:
        ShaderNode* shaker = nullptr; // linked, not read
        ShaderNode* normalMelt = nullptr;
        ShaderNode* normalDepth = nullptr;
    };
    using StuccoNormalNode = VexaEyeNormalNode;

    VexaStucco(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaStuccoCode; }
};

class VexaCrater : public VexaShaderBlock {
public:
    // Colour bounds: the balanced black and white; Secondary colour is
    // calcColor.
    class CraterNode : public VexaColorTexture3dNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color minColor() const override { return balancedUnitBound(false); }
        [[nodiscard]] Color maxColor() const override { return balancedUnitBound(true); }

    private:
        ShaderNode* shaker = nullptr;
        ShaderNode* channel1 = nullptr;
        ShaderNode* channel2 = nullptr;
        ShaderNode* channel3 = nullptr;
        ShaderNode* melt = nullptr;
        ShaderNode* balance = nullptr;
        ShaderNode* frequency = nullptr;
    };
    using CraterFloatNode = VexaTexture3dAlphaNode;
    class CraterNormalWorldNode : public VexaVec3Texture3dNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;

    private:
        ShaderNode* shaker = nullptr;
        ShaderNode* normDepth = nullptr;
        ShaderNode* normMelt = nullptr;
        ShaderNode* melt = nullptr;
        ShaderNode* normBalance = nullptr;
        ShaderNode* normFrequency = nullptr;
    };
    using CraterNormalNode = VexaEyeNormalNode;

    VexaCrater(const VFnDependencyNode& node, float gammaExponent);
};

class VexaSnow : public VexaShaderBlock {
public:
    // Its Secondary colour is calcColor.
    class SnowNode : public VexaColorTexture3dNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade(context, {}); }
        [[nodiscard]] Color minColor() const override;
        [[nodiscard]] Color maxColor() const override;

        // The colour in the frame with the given default-colour answers.
        [[nodiscard]] Color shade(ShaderContext& context, DefaultSlots slots) const;
        // The bounds of the alpha output.
        [[nodiscard]] float alphaBound(bool upper) const;

    private:
        ShaderNode* snowColor = nullptr;
        ShaderNode* surfaceColor = nullptr;
        ShaderNode* threshold = nullptr;
        ShaderNode* depthDecay = nullptr;
        ShaderNode* thickness = nullptr;
    };
    // Computes on its own links (a snow colour of its own): the balanced
    // alpha, and the luminance of "defaultColor" where the frame answers it.
    class AlphaSnowNode : public VexaFloatTexture3dNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override { return own.init(block); }
        [[nodiscard]] bool prepare(ShaderLinkContext& context) override { return own.prepare(context); }
        [[nodiscard]] float calcFloat(ShaderContext& context) const override;
        [[nodiscard]] float minFloat() const override { return own.alphaBound(false); }
        [[nodiscard]] float maxFloat() const override { return own.alphaBound(true); }

    private:
        SnowNode own;
    };

    VexaSnow(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaSnowCode; }
};

} // namespace kx
