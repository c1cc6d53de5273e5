// The mountain texture: snow or rock by a fractal sum of the slopes of 2D
// value noise, as deep as the footprint allows; its alpha is a fractal noise
// whose roughness depends on which of the two the point is.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/textures/VexaTexture2dNode.h"

namespace kx {

inline constexpr int kVexaMountainCode = 16;

class VexaMountain : public VexaShaderBlock {
public:
    // The snow test at a sample, and what the alpha's octave sum reuses.
    struct SnowTest {
        bool snow = true;
        float levels = 0.0f; // L, never negative
        int octaves = 0;     // whole octaves, L truncated
        float amplitude = 0.0f;
    };

    template <typename Base>
    class MountainInputs : public Base {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;

    protected:
        [[nodiscard]] SnowTest snowTest(ShaderContext& context, float u, float v) const;

        ShaderNode* snowColor = nullptr;
        ShaderNode* rockColor = nullptr;
        ShaderNode* amplitude = nullptr;
        ShaderNode* snowRoughness = nullptr;
        ShaderNode* rockRoughness = nullptr;
        ShaderNode* boundary = nullptr;
        ShaderNode* snowAltitude = nullptr;
        ShaderNode* snowDropoff = nullptr;
        ShaderNode* snowSlope = nullptr;
        ShaderNode* depthMax = nullptr;
    };

    class MountainNodeColor : public MountainInputs<VexaColorTexture2dNode> {
    public:
        [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade(context, false); }
        // The colours through their Secondary slots; the test stays primary.
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return shade(context, true); }
        [[nodiscard]] Color minColor() const override { return bound(false); }
        [[nodiscard]] Color maxColor() const override { return bound(true); }

    private:
        [[nodiscard]] Color shade(ShaderContext& context, bool secondary) const;
        [[nodiscard]] Color bound(bool upper) const;
    };

    class MountainNodeAlpha : public MountainInputs<VexaFloatTexture2dNode> {
    public:
        [[nodiscard]] float calcFloat(ShaderContext& context) const override;
        [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }
        [[nodiscard]] float minFloat() const override { return 0.0f; }
        [[nodiscard]] float maxFloat() const override { return 1.0f; }
    };

    VexaMountain(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaMountainCode; }
};

} // namespace kx
