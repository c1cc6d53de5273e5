// The host's "oceanShader": water shaded over the wave field, with trough
// darkening, translucence, highlights, Fresnel-weighted mirror reflection,
// refraction with depth absorption and foam; it also publishes the wave
// height as a displacement and the foam amount.
#pragma once

#include "convert/VexaRampAttribute.h"
#include "convert/VexaShaderBlock.h"
#include "convert/materials/OceanWaves.h"

namespace kx {

inline constexpr int kVexaOceanShaderCode = 48;

// The wave inputs of the nodes that evaluate the field; linked once, then
// read-only.
struct OceanWaveLinks {
    ShaderNode* point = nullptr;
    ShaderNode* time = nullptr;
    ShaderNode* scale = nullptr;
    ShaderNode* windUV = nullptr;
    ShaderNode* observerSpeed = nullptr;
    ShaderNode* waveDirSpread = nullptr;
    ShaderNode* numFrequencies = nullptr;
    ShaderNode* waveLengthMin = nullptr;
    ShaderNode* waveLengthMax = nullptr;
    // Read by neither waves() nor evaluate(); each owning node adds it to the height itself, under
    // its own rule.
    ShaderNode* waveHeightOffset = nullptr;
    ShaderNode* waveSpeed = nullptr;
    // OceanWaves records point at these three ramps, so this object must stay alive and in place
    // while a record is in use.
    VexaFloatRampAttribute waveHeight;
    VexaFloatRampAttribute waveTurbulence;
    VexaFloatRampAttribute wavePeaking;

    // Has to succeed before the first sample is taken. The chain stops at the first ramp that
    // fails to precompute.
    [[nodiscard]] bool prepare() {
        return waveHeight.precompute() && waveTurbulence.precompute() && wavePeaking.precompute();
    }
    // The record of this sample, prepared, without foam settings.
    [[nodiscard]] OceanWaves waves(ShaderContext& context) const;
    // Evaluates at ("pointWorld".x, .z) and time·waveSpeed/6000.
    void evaluate(ShaderContext& context, const OceanWaves& waves, float& height, float* foam) const;
};

// Owns the foam and height node that three of its outputs refer to; the output nodes themselves
// are handed over through addNode.
class VexaOceanShader : public VexaShaderBlock {
public:
    VexaOceanShader(const VFnDependencyNode& node, float gammaExponent);
    ~VexaOceanShader() override;
    [[nodiscard]] int getTypeCode() const override { return kVexaOceanShaderCode; }

    // (foam, height) once per sample for the colour, transparency and foam.
    class OceanFoamAndDisplacementNode final : public Vec2Node {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        // Has no once-only guard, unlike init, so the ramps are precomputed again for each sharing
        // node that is prepared.
        [[nodiscard]] bool prepare(ShaderLinkContext&) override { return waves.prepare(); }
        [[nodiscard]] Vec2<float> calcVec2(ShaderContext& context) const override;
        // Constant zero, so asking for the secondary value does not evaluate the field.
        [[nodiscard]] Vec2<float> calcVec2Secondary(ShaderContext&) const override { return Vec2<float>(0, 0); }
        [[nodiscard]] Vec2<float> minVec2() const override { return Vec2<float>(0, 0); }
        [[nodiscard]] Vec2<float> maxVec2() const override { return Vec2<float>(1, 1); }

    private:
        // Set before linking starts, so a failed attempt also counts as done; `linked` then holds
        // the outcome.
        bool initialised = false;
        bool linked = false;
        OceanWaveLinks waves;
        // The foam inputs stay outside OceanWaveLinks because the displacement node uses that
        // struct too and computes no foam.
        ShaderNode* foamEmission = nullptr;
        ShaderNode* foamThreshold = nullptr;
        ShaderNode* foamOffset = nullptr;
    };

    // The transmission step shared by the colour and transparency nodes.
    struct Transmission {
        // Compared with the ray's refraction count; a ray at or above it is not continued.
        ShaderNode* refractionLimit = nullptr;
        ShaderNode* refractions = nullptr;
        ShaderNode* refractiveIndex = nullptr;
        // Multiplies the distance travelled to give the absorption exponent, so 0 absorbs nothing.
        // The colour node also reads it as the wave scale.
        ShaderNode* scale = nullptr;
        ShaderNode* transparency = nullptr;
        // Writes the transmitted colour and alpha; Tc becomes the factor the
        // water colour is left with; returns that factor.
        Color transmit(ShaderContext& context, Color& Tc, const Vec3<float>& N, int mode, float matteOpacity,
                       Color& transmitted, float& alpha) const;
    };

    // Keeps no state per sample: calcColor is const and sums into locals, so the fields below
    // change only while linking and preparing.
    class OceanColorNode final : public ColorNode {
    public:
        explicit OceanColorNode(OceanFoamAndDisplacementNode& shared) : shared(shared) {}
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] bool prepare(ShaderLinkContext& context) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext&) const override { return Color(0, 0, 0, 0); }
        [[nodiscard]] Color minColor() const override { return Color(0, 0, 0, 0); }
        [[nodiscard]] Color maxColor() const override { return Color(1, 1, 1, 1); }

    private:
        // Not owned: the block's `shared` member has to be alive whenever this node is used.
        OceanFoamAndDisplacementNode& shared;
        Transmission step;
        ShaderNode* normal = nullptr;
        ShaderNode* translucence = nullptr;
        ShaderNode* translucenceDepth = nullptr;
        ShaderNode* waterColor = nullptr;
        ShaderNode* foamColor = nullptr;
        ShaderNode* incandescence = nullptr;
        ShaderNode* diffuse = nullptr;
        ShaderNode* troughShadowing = nullptr;
        ShaderNode* ambientColor = nullptr;
        ShaderNode* pointCamera = nullptr;
        ShaderNode* point = nullptr;
        ShaderNode* rayDirection = nullptr;
        ShaderNode* translucenceFocus = nullptr;
        ShaderNode* reflectivity = nullptr;
        ShaderNode* reflectionLimit = nullptr;
        ShaderNode* rayDepth = nullptr;
        ShaderNode* eccentricity = nullptr;
        ShaderNode* reflectionSpecularity = nullptr;
        ShaderNode* specularColor = nullptr;
        ShaderNode* specularity = nullptr;
        // The two lengths may come in either order; calcColor sorts them before it estimates the
        // wave amplitude.
        ShaderNode* waveLengthMin = nullptr;
        ShaderNode* waveLengthMax = nullptr;
        // 1 replaces the opacity by matteOpacity, 2 multiplies it by that, and other values leave
        // it as the transparency gives it.
        ShaderNode* matteOpacityMode = nullptr;
        ShaderNode* matteOpacity = nullptr;
        VexaColorRampAttribute environment;
        // Linked from the same attribute as the ramp in the shared node, whose links are private.
        // It serves to estimate the wave amplitude for trough darkening, and needs its own
        // precompute.
        VexaFloatRampAttribute waveHeight;
    };

    class OceanTransparencyNode final : public ColorNode {
    public:
        explicit OceanTransparencyNode(OceanFoamAndDisplacementNode& shared) : shared(shared) {}
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] bool prepare(ShaderLinkContext& context) override { return shared.prepare(context); }
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext&) const override { return Color(0, 0, 0, 0); }
        [[nodiscard]] Color minColor() const override { return Color(0, 0, 0, 0); }
        [[nodiscard]] Color maxColor() const override { return Color(1, 1, 1, 1); }

    private:
        OceanFoamAndDisplacementNode& shared;
        Transmission step;
        ShaderNode* normal = nullptr;
    };

    class OceanDisplacementNode final : public FloatNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] bool prepare(ShaderLinkContext&) override { return waves.prepare(); }
        [[nodiscard]] float calcFloat(ShaderContext& context) const override;
        [[nodiscard]] float calcFloatSecondary(ShaderContext&) const override { return 0.0f; }
        [[nodiscard]] float minFloat() const override { return -0.5f; }
        [[nodiscard]] float maxFloat() const override { return 0.5f; }

    private:
        // Belongs to this node alone, so displacement can be evaluated without the shared foam
        // node being linked.
        OceanWaveLinks waves;
    };

    class OceanFoamNode final : public FloatNode {
    public:
        explicit OceanFoamNode(OceanFoamAndDisplacementNode& shared) : shared(shared) {}
        [[nodiscard]] bool init(ShaderBlock& block) override { return shared.init(block); }
        [[nodiscard]] bool prepare(ShaderLinkContext& context) override { return shared.prepare(context); }
        // Runs the full foam and height evaluation and keeps just the foam.
        [[nodiscard]] float calcFloat(ShaderContext& context) const override { return shared.calcVec2(context).x; }
        [[nodiscard]] float calcFloatSecondary(ShaderContext&) const override { return 0.0f; }
        [[nodiscard]] float minFloat() const override { return 0.0f; }
        [[nodiscard]] float maxFloat() const override { return 1.0f; }

    private:
        OceanFoamAndDisplacementNode& shared;
    };

private:
    // The colour, transparency and foam nodes keep plain references to it. As a derived member it
    // is destroyed before the base class part, so a node destructor must not reach through its
    // reference.
    std::unique_ptr<OceanFoamAndDisplacementNode> shared;
};

} // namespace kx
