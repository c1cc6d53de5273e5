// The host's anisotropic material (code 11): highlights and reflection weight
// from a physically based reflectance with a specular and a
// directional-diffuse term over a Gaussian roughness spectrum whose
// correlation lengths differ along the two tangents.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/materials/VexaReflectiveNode.h"

namespace kx {

inline constexpr int kVexaAnisotropicShaderCode = 11;

// The reflectance at the light angles (thetaI, phiI) and view angles
// (thetaR, phiR), in radians, of a surface of height deviation `sigma`,
// correlation lengths tauX and tauY and Fresnel index n.
struct AnisotropicSurface {
    double sigma = 0.0;
    double tauX = 0.0;
    double tauY = 0.0;
    double n = 1.0;
};

// erfc(i / 100) to six decimals, i = 0 .. 400.
[[nodiscard]] float anisoErfcTableEntry(int i);
// erfc of |x| interpolated in the table; 0 from 4 on and for not a number.
[[nodiscard]] float anisoErfc(float x);
// 1 / (1 + Lambda_i + Lambda_r); 0 when an angle lies outside [0, pi/2].
[[nodiscard]] double anisoShadowing(const AnisotropicSurface& s, double thetaI, double phiI, double thetaR,
                                    double phiR);
// The directional-diffuse term; not a number where the model breaks down
// (a zero spread), which callers skip.
[[nodiscard]] double anisoDirectionalDiffuse(const AnisotropicSurface& s, double thetaI, double phiI, double thetaR,
                                             double phiR);
// The mirror term F S exp(-g).
[[nodiscard]] double anisoSpecular(const AnisotropicSurface& s, double thetaI, double phiI, double thetaR, double phiR);
// The Poisson-weighted roughness series at exponent g, with the single term
// at m = g above 20. `vx`, `vy` are the direction terms.
[[nodiscard]] double anisoRoughSum(const AnisotropicSurface& s, double g, double vx, double vy);

class VexaAnisotropicShader : public VexaShaderBlock {
public:
    VexaAnisotropicShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaAnisotropicShaderCode; }

    class AnisotropicColorNode : public VexaReflectiveNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;

        // The diffuse, ambient, incandescence and transmission part, with
        // the lights' shadowed colours.
        [[nodiscard]] Color diffuseColor(ShaderContext& context) const;
        [[nodiscard]] Color diffuseColorSecondary(ShaderContext& context) const;

    private:
        template <bool Secondary> [[nodiscard]] Color shade(ShaderContext& context) const;

        ShaderNode* angle = nullptr;
        ShaderNode* anisotropicReflectivity = nullptr;
        ShaderNode* fresnelRefractiveIndex = nullptr;
        ShaderNode* hideSource = nullptr;
        ShaderNode* roughness = nullptr;
        ShaderNode* rayDepth = nullptr;
        ShaderNode* spreadX = nullptr;
        ShaderNode* spreadY = nullptr;
        ShaderNode* tangentU = nullptr;
        ShaderNode* tangentV = nullptr;
    };
};

} // namespace kx
