// The host's ramp material (code 45): colour, transparency, incandescence,
// specular colour, reflectivity, specular roll-off and environment are ramps
// read at the facing angle, the light angle or the brightness, with a light
// loop, highlight and transmission of its own.
#pragma once

#include "convert/VexaRampAttribute.h"
#include "convert/VexaShaderBlock.h"
#include "convert/materials/VexaReflectiveNode.h"

#include <memory>

namespace kx {

inline constexpr int kVexaRampShaderCode = 45;

class VexaRampShader : public VexaShaderBlock {
public:
    VexaRampShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaRampShaderCode; }

    // Linked once on the translating thread, then read-only on the render
    // threads; its secondary form is the primary one.
    class RampColorNode final : public ColorNode {
    public:
        // The 35 inputs in their order, the two limits read once and the
        // reflection environment of a connected reflectedColor.
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] bool prepare(ShaderLinkContext& context) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;

        // Adds what is seen through the surface at facing value `a` to
        // `transmitted` (passed black), writes `alpha` and returns the
        // opacity factor of the diffuse sum.
        Color transmit(ShaderContext& context, float a, int mode, Color& transmitted, float& alpha) const;

        [[nodiscard]] int getReflectionLimit() const { return reflectionLimit; }
        [[nodiscard]] int getRefractionLimit() const { return refractionLimit; }
        [[nodiscard]] const CustomEnvironmentShader* getReflectionEnvironment() const { return environment.get(); }

    private:
        bool linked = false;
        ShaderNode* ambientColor = nullptr;
        ShaderNode* chromaticAberration = nullptr;
        ShaderNode* colorInput = nullptr;
        ShaderNode* diffuse = nullptr;
        ShaderNode* eccentricity = nullptr;
        ShaderNode* forwardScatter = nullptr;
        ShaderNode* glowIntensity = nullptr;
        ShaderNode* hideSource = nullptr;
        ShaderNode* refractiveIndex = nullptr;
        ShaderNode* lightAbsorbance = nullptr;
        ShaderNode* normal = nullptr;
        ShaderNode* point = nullptr;
        ShaderNode* rayDepth = nullptr;
        ShaderNode* rayDirection = nullptr;
        ShaderNode* rayOrigin = nullptr;
        ShaderNode* reflectedColor = nullptr;
        ShaderNode* reflectionSpecularity = nullptr;
        ShaderNode* refractions = nullptr;
        ShaderNode* specularGlow = nullptr;
        ShaderNode* specularity = nullptr;
        ShaderNode* surfaceThickness = nullptr;
        ShaderNode* translucence = nullptr;
        ShaderNode* translucenceDepth = nullptr;
        ShaderNode* translucenceFocus = nullptr;
        ShaderNode* matteOpacityMode = nullptr;
        ShaderNode* matteOpacity = nullptr;
        ShaderNode* reflectionLimitInput = nullptr;
        ShaderNode* refractionLimitInput = nullptr;
        VexaColorRampAttribute color;
        VexaColorRampAttribute environmentRamp;
        VexaColorRampAttribute incandescence;
        VexaFloatRampAttribute reflectivity;
        VexaColorRampAttribute specularColor;
        VexaFloatRampAttribute specularRollOff;
        VexaColorRampAttribute transparency;
        int32_t reflectionLimit = 0;
        int32_t refractionLimit = 0;
        std::unique_ptr<CustomEnvironmentShader> environment;
    };
};

// "outTransparency" of the ramp material: the transparency ramp at -(D . N).
class VexaRampTransparencyNode final : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override;
    [[nodiscard]] bool prepare(ShaderLinkContext& context) override;
    [[nodiscard]] bool isConstant() const override { return false; }
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;

private:
    ShaderNode* normal = nullptr;
    ShaderNode* rayDirection = nullptr;
    VexaColorRampAttribute transparency;
};

// "shadowPass" of the ramp material: the shadow density of the lights facing
// the point in alpha, seen through where the ramp is transparent. Changes
// only the shadow bit of the calling sample's context, restored on return.
class VexaRampShadowPassNode final : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override;
    [[nodiscard]] bool prepare(ShaderLinkContext& context) override;
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;

private:
    ShaderNode* rayDirection = nullptr;
    ShaderNode* point = nullptr;
    ShaderNode* normal = nullptr;
    VexaColorRampAttribute transparency;
};

} // namespace kx
