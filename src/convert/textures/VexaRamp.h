// The ramp texture: a colour read from an unsorted list of (position,
// colour) entries along a coordinate formed from (u, v) in one of nine ways,
// the neighbouring entries blended by one of seven curves; (u, v) disturbed
// beforehand by value noise and sine waves, the result shifted afterwards in
// hue, saturation and value by noise. Every lookup scans the entries and
// evaluates their positions for the sample, so connected entries vary.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/textures/VexaTexture2dNode.h"

#include <vector>

namespace kx {

inline constexpr int kVexaRampCode = 15;

class VexaRamp : public VexaShaderBlock {
public:
    // Which evaluations a calc slot reads through the Secondary slots.
    struct Slots {
        bool secondaryCoordinate = false; // uvCoord and defaultColor
        bool secondarySettings = false;   // type, interpolation and the ten floats
        bool secondaryEntries = false;    // the entry colours
        bool secondaryBalance = false;
    };

    template <typename Base>
    class RampInputs : public Base {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;

    protected:
        // The balanced ramp colour, alpha its luminance; the default colour
        // with luminance alpha at the no-UV marker.
        [[nodiscard]] Color shade(ShaderContext& context, const Slots& slots) const;
        // Red, green and blue at x from the two neighbouring entries.
        [[nodiscard]] Color lookup(ShaderContext& context, float x, int interpolation, bool secondary) const;

        ShaderNode* type = nullptr;
        ShaderNode* interpolation = nullptr;
        ShaderNode* uWave = nullptr;
        ShaderNode* vWave = nullptr;
        ShaderNode* noise = nullptr;
        ShaderNode* noiseFreq = nullptr;
        ShaderNode* hueNoise = nullptr;
        ShaderNode* satNoise = nullptr;
        ShaderNode* valNoise = nullptr;
        ShaderNode* hueNoiseFreq = nullptr;
        ShaderNode* satNoiseFreq = nullptr;
        ShaderNode* valNoiseFreq = nullptr;
        // In array order, borrowed from the block's input channel.
        std::vector<ShaderNode*> positions;
        std::vector<ShaderNode*> colors;
    };

    class RampNodeColor : public RampInputs<VexaColorTexture2dNode> {
    public:
        [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade(context, {}); }
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override {
            return shade(context, {.secondaryCoordinate = true, .secondaryEntries = true});
        }
        // Over the entry colours only, alpha 0 (1 for the upper bound).
        [[nodiscard]] Color minColor() const override;
        [[nodiscard]] Color maxColor() const override;
    };

    class RampNodeAlpha : public RampInputs<VexaFloatTexture2dNode> {
    public:
        [[nodiscard]] float calcFloat(ShaderContext& context) const override { return shade(context, {}).a; }
        [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override {
            return shade(context, {.secondaryCoordinate = true, .secondarySettings = true, .secondaryBalance = true}).a;
        }
        [[nodiscard]] float minFloat() const override { return 0.0f; }
        [[nodiscard]] float maxFloat() const override { return 1.0f; }
    };

    VexaRamp(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaRampCode; }
};

// The blend weight of interpolation kind `kind` at t in (0, 1); `s` is the
// upper minus the lower entry, summed over red, green and blue.
[[nodiscard]] float rampBlendWeight(int kind, float t, float s);

// A ramp coordinate outside [0, 1] wrapped into it (1 stays 1); a
// non-finite one reads as 0.
[[nodiscard]] float wrapRampCoordinate(float x);

} // namespace kx
