// The blocks of the host's four basic materials, lambert (12), phong (1),
// phongE (2) and blinn (3): one shape with the shared outputs, differing in
// the specular term and reflection of their "outColor" node.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/materials/VexaReflectiveNode.h"

namespace kx {

class BlockClassRegistry;

inline constexpr int kVexaLambertShaderCode = 12;
inline constexpr int kVexaPhongShaderCode = 1;
inline constexpr int kVexaPhongEShaderCode = 2;
inline constexpr int kVexaBlinnShaderCode = 3;

// Diffuse only; answers "specularColor" with a constant black channel.
class VexaLambertShader : public VexaShaderBlock {
public:
    VexaLambertShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaLambertShaderCode; }

    // The light loop runs only while colour times opacity is visible
    // (luminance above 0.001).
    class LambertColorNode : public SurfaceShaderNode {
    public:
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;
    };
};

class VexaPhongShader : public VexaShaderBlock {
public:
    VexaPhongShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaPhongShaderCode; }

    // Highlight (R . L)^cosinePower, scaled by reflectionSpecularity on any
    // ray but a camera ray and by the cosine for area lights.
    class PhongColorNode : public VexaReflectiveNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;

    private:
        template <bool Secondary>
        [[nodiscard]] Color shade(ShaderContext& context) const;
        ShaderNode* cosinePower = nullptr;
        ShaderNode* rayDepth = nullptr;
    };
};

class VexaPhongEShader : public VexaShaderBlock {
public:
    VexaPhongEShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaPhongEShaderCode; }

    // A highlight of angular size highlightSize shaped by roughness, in the
    // colour blended towards white by whiteness.
    class PhongEColorNode : public VexaReflectiveNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;

    private:
        template <bool Secondary>
        [[nodiscard]] Color shade(ShaderContext& context) const;
        ShaderNode* roughness = nullptr;
        ShaderNode* highlightSize = nullptr;
        ShaderNode* whiteness = nullptr;
        ShaderNode* rayDepth = nullptr;
    };
};

class VexaBlinnShader : public VexaShaderBlock {
public:
    VexaBlinnShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaBlinnShaderCode; }

    // The Blinn microfacet highlight of eccentricity and specularRollOff; its
    // reflection carries the roll-off's Fresnel factor, and its secondary form
    // uses the primary transmission.
    class BlinnColorNode : public VexaReflectiveNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;

    private:
        template <bool Secondary>
        [[nodiscard]] Color shade(ShaderContext& context) const;
        ShaderNode* eccentricity = nullptr;
        ShaderNode* specularRollOff = nullptr;
    };
};

// The material classes of this library: codes 1, 2, 3, 11, 12 and 42 to 47.
void registerMaterialBlocks(BlockClassRegistry& registry);

} // namespace kx
