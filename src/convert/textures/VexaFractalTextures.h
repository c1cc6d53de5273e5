// The 2D noise textures: fractal (lattice value noise summed over as many
// octaves as the footprint allows, with a bias curve, a fold and an optional
// time dimension) and noise (one of the multi-octave volume-noise kinds in
// its 2D form). Each block publishes its grey value as "outColor" and that
// value's alpha as "outAlpha".
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/textures/VexaTexture2dNode.h"

#include <cstdint>

namespace kx {

inline constexpr int kVexaFractalCode = 8;
inline constexpr int kVexaNoiseCode = 6;

class VexaFractal : public VexaShaderBlock {
public:
    // The inputs both outputs link, and the grey value they share.
    template <typename Base>
    class FractalInputs : public Base {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;

    protected:
        // The raw grey value at the sample: the default colour at the no-UV
        // marker is the caller's. The Secondary form ignores the footprint
        // and the time and reads the amplitude through its Secondary slot.
        template <bool Secondary>
        [[nodiscard]] float value(ShaderContext& context, float u, float v) const;
        [[nodiscard]] float bound(bool upper) const;

        ShaderNode* amplitude = nullptr;
        ShaderNode* ratio = nullptr;
        ShaderNode* threshold = nullptr;
        ShaderNode* levelMin = nullptr;
        ShaderNode* levelMax = nullptr;
        ShaderNode* frequencyRatio = nullptr;
        ShaderNode* bias = nullptr;
        ShaderNode* inflection = nullptr;
        ShaderNode* animated = nullptr;
        ShaderNode* timeRatio = nullptr;
        ShaderNode* time = nullptr;
    };

    class FractalNodeColor : public FractalInputs<VexaColorTexture2dNode> {
    public:
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;
        [[nodiscard]] Color minColor() const override;
        [[nodiscard]] Color maxColor() const override;
    };

    class FractalNodeAlpha : public FractalInputs<VexaFloatTexture2dNode> {
    public:
        [[nodiscard]] float calcFloat(ShaderContext& context) const override;
        [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }
        [[nodiscard]] float minFloat() const override;
        [[nodiscard]] float maxFloat() const override;
    };

    VexaFractal(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaFractalCode; }
};

class VexaNoise : public VexaShaderBlock {
public:
    template <typename Base>
    class NoiseInputs : public Base {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;

    protected:
        // The chosen volume-noise kind's 2D value with `octaves` octaves.
        [[nodiscard]] float value(ShaderContext& context, float u, float v, int16_t octaves) const;
        // The grey value with alpha (luminance when asked), balanced.
        [[nodiscard]] Color shade(ShaderContext& context, bool secondary) const;

        ShaderNode* amplitude = nullptr;
        ShaderNode* ratio = nullptr;
        ShaderNode* threshold = nullptr;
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

    class NoiseNodeColor : public NoiseInputs<VexaColorTexture2dNode> {
    public:
        [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade(context, false); }
        // One octave whatever "depthMax" says.
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return shade(context, true); }
        [[nodiscard]] Color minColor() const override;
        [[nodiscard]] Color maxColor() const override;
    };

    class NoiseNodeAlpha : public NoiseInputs<VexaFloatTexture2dNode> {
    public:
        [[nodiscard]] float calcFloat(ShaderContext& context) const override { return shade(context, false).a; }
        [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }
        [[nodiscard]] float minFloat() const override { return 0.0f; }
        [[nodiscard]] float maxFloat() const override { return 1.0f; }
    };

    VexaNoise(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaNoiseCode; }
};

} // namespace kx
