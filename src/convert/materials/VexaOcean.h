// The host's "ocean" texture: the wave field shown in texture space as grey
// heights, foam, or foam over water, on the shared 2D texture base.
#pragma once

#include "convert/VexaRampAttribute.h"
#include "convert/VexaShaderBlock.h"
#include "convert/materials/OceanWaves.h"
#include "convert/textures/VexaTexture2dNode.h"

namespace kx {

inline constexpr int kVexaOceanCode = 9;

// The texture's colour (alpha 0) for colour mode 0 (grey g), 1 (foam f) or 2
// (foam over water); any other mode gives black rather than nothing.
[[nodiscard]] Color oceanModeColor(int mode, float g, float f);

// The fourteen wave inputs every output of the texture links after the 2D
// base's; linked once, then read-only.
class OceanTextureInputs {
public:
    [[nodiscard]] bool link(ShaderBlock& block);
    [[nodiscard]] bool prepare();
    // A prepared wave record of this sample's inputs.
    [[nodiscard]] OceanWaves waves(ShaderContext& context) const;
    [[nodiscard]] float timeOf(ShaderContext& context) const { return time->calcFloat(context); }
    [[nodiscard]] int colorModeOf(ShaderContext& context) const { return colorMode->calcInt(context); }
    // h·2·scale / max(waveLengthMin, waveLengthMax) + 0.5 over the raw
    // inputs; 0.5 where that quotient is not finite.
    [[nodiscard]] float grey(ShaderContext& context, float height) const;
    [[nodiscard]] const VexaFloatRampAttribute& heightRamp() const { return waveHeight; }

private:
    ShaderNode* time = nullptr;
    ShaderNode* scale = nullptr;
    ShaderNode* windUV = nullptr;
    ShaderNode* observerSpeed = nullptr;
    ShaderNode* waveDirSpread = nullptr;
    ShaderNode* numFrequencies = nullptr;
    ShaderNode* waveLengthMin = nullptr;
    ShaderNode* waveLengthMax = nullptr;
    VexaFloatRampAttribute waveHeight;
    VexaFloatRampAttribute waveTurbulence;
    VexaFloatRampAttribute wavePeaking;
    ShaderNode* foamEmission = nullptr;
    ShaderNode* foamThreshold = nullptr;
    ShaderNode* colorMode = nullptr;
};

class VexaOcean : public VexaShaderBlock {
public:
    VexaOcean(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaOceanCode; }

    class OceanNodeColor final : public VexaColorTexture2dNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] bool prepare(ShaderLinkContext&) override { return inputs.prepare(); }
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color minColor() const override;
        [[nodiscard]] Color maxColor() const override;
        // The balanced colour; the alpha output reads its alpha.
        [[nodiscard]] Color shade(ShaderContext& context) const;

    private:
        OceanTextureInputs inputs;
    };

    class OceanNodeAlpha final : public VexaFloatTexture2dNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] bool prepare(ShaderLinkContext&) override { return inputs.prepare(); }
        [[nodiscard]] float calcFloat(ShaderContext& context) const override;
        [[nodiscard]] float minFloat() const override { return 0.0f; }
        [[nodiscard]] float maxFloat() const override { return 1.0f; }

    private:
        OceanTextureInputs inputs;
    };

    class OceanNodeFoam final : public VexaFloatTexture2dNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] bool prepare(ShaderLinkContext&) override { return inputs.prepare(); }
        [[nodiscard]] float calcFloat(ShaderContext& context) const override;

    private:
        OceanTextureInputs inputs;
    };
};

} // namespace kx
