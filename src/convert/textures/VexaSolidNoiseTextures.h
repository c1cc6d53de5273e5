// The solid noise textures: volume noise (one of the multi-octave noise
// kinds), solid fractal (lattice value noise with a bias curve and as many
// octaves as the footprint allows) and brownian (gradient noise with a
// spectral weight). Each block publishes its grey colour as "outColor" and
// that colour's alpha as "outAlpha".
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/textures/VexaTexture3dNode.h"

namespace kx {

inline constexpr int kVexaVolumeNoiseCode = 62;
inline constexpr int kVexaSolidFractalCode = 61;
inline constexpr int kVexaBrownianCode = 19;

class VexaVolumeNoise : public VexaShaderBlock {
public:
    class VolumeNoiseNode : public VexaColorTexture3dNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        // As calcColor, with the Secondary default colour outside the cube.
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;
        [[nodiscard]] Color minColor() const override;
        [[nodiscard]] Color maxColor() const override;

    private:
        [[nodiscard]] float value(ShaderContext& context, const Vec3<float>& q) const;

        ShaderNode* amplitude = nullptr;
        ShaderNode* ratio = nullptr;
        ShaderNode* threshold = nullptr;
        ShaderNode* scale = nullptr;
        ShaderNode* origin = nullptr;
        ShaderNode* depthMax = nullptr;
        ShaderNode* frequency = nullptr;
        ShaderNode* frequencyRatio = nullptr;
        ShaderNode* inflection = nullptr;
        ShaderNode* time = nullptr;
        ShaderNode* noiseType = nullptr;
        ShaderNode* density = nullptr;
        ShaderNode* spottyness = nullptr;
        ShaderNode* sizeRand = nullptr;
        ShaderNode* randomness = nullptr;
        ShaderNode* falloff = nullptr;
        ShaderNode* numWaves = nullptr;
        ShaderNode* implode = nullptr;
        ShaderNode* implodeCenter = nullptr;
    };
    using VolumeNoiseFloatNode = VexaTexture3dAlphaNode;

    VexaVolumeNoise(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaVolumeNoiseCode; }
};

class VexaSolidFractal : public VexaShaderBlock {
public:
    class SolidFractalNode : public VexaColorTexture3dNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        // One octave, with Secondary steering inputs and default colour.
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;
        [[nodiscard]] Color minColor() const override;
        [[nodiscard]] Color maxColor() const override;

    private:
        template <bool Secondary>
        [[nodiscard]] float value(ShaderContext& context, const Vec3<float>& q, const Mtx4<float>& placement) const;

        ShaderNode* amplitude = nullptr;
        ShaderNode* ratio = nullptr;
        ShaderNode* threshold = nullptr;
        ShaderNode* ripples = nullptr;
        ShaderNode* depth = nullptr;
        ShaderNode* frequencyRatio = nullptr;
        ShaderNode* bias = nullptr;
        ShaderNode* inflection = nullptr;
        ShaderNode* animated = nullptr;
        ShaderNode* timeRatio = nullptr;
        ShaderNode* time = nullptr;
        ShaderNode* pixelAngle = nullptr;
        ShaderNode* rayDirection = nullptr;
        ShaderNode* rayDistance = nullptr;
    };
    using SolidFractalFloatNode = VexaTexture3dAlphaNode;

    VexaSolidFractal(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaSolidFractalCode; }
};

class VexaBrownian : public VexaShaderBlock {
public:
    // Its Secondary colour is calcColor and its colour bounds the widest.
    class BrownianNode : public VexaColorTexture3dNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;

        // The lower bound of "increment", which bounds the alpha.
        [[nodiscard]] float incrementLowerBound() const;

    private:
        [[nodiscard]] float value(ShaderContext& context, const Vec3<float>& q, const Mtx4<float>& placement) const;

        ShaderNode* lacunarity = nullptr;
        ShaderNode* increment = nullptr;
        ShaderNode* octaves = nullptr;
        ShaderNode* weight3d = nullptr;
        ShaderNode* pixelAngle = nullptr;
        ShaderNode* rayDirectionWorld = nullptr;
        ShaderNode* rayDistance = nullptr;
    };
    // Linked and prepared through the colour node; its bounds follow
    // "increment" through the colour node's balance.
    class BrownianNodeAlpha : public VexaFloatTexture3dNode {
    public:
        explicit BrownianNodeAlpha(BrownianNode& colorNode) : colorNode(colorNode) {}
        [[nodiscard]] bool init(ShaderBlock& block) override { return colorNode.init(block); }
        [[nodiscard]] bool prepare(ShaderLinkContext& context) override { return colorNode.prepare(context); }
        [[nodiscard]] float calcFloat(ShaderContext& context) const override;
        [[nodiscard]] float minFloat() const override;
        [[nodiscard]] float maxFloat() const override;

    private:
        BrownianNode& colorNode;
    };

    VexaBrownian(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaBrownianCode; }
};

} // namespace kx
