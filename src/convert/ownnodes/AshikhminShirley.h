// The plug-in's anisotropic material: diffuse plus an Ashikhmin-Shirley
// highlight, with importance-sampled glossy reflections of their own
// exponents, rotation and index, and a per-material reflection environment.
#pragma once

#include "convert/VexaShaderBlock.h"

namespace kx {

// Built on the host's main thread; read by every render thread at once.
class AshikhminShirleyShader : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 93;
    AshikhminShirleyShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class AshColorNode;
    class ColNode;
    class SpecNode;
    class RefNode;
};

// The exponent 10000 / phongExp; an exponent below the node's minimum 0.01
// (only a connection can bring one) counts as 0.01.
[[nodiscard]] float ashikhminExponent(float phongExp);

// The highlight term for unit normal N, view V (towards the viewer), light L,
// tangents U and V' and exponents nu, nv.
[[nodiscard]] float ashikhminHighlight(const Vec3<float>& N, const Vec3<float>& V, const Vec3<float>& L,
                                       const Vec3<float>& U, const Vec3<float>& Vt, float nu, float nv);

// The Fresnel factor of the material for a cosine c >= 0 and index eta; 1
// where the formula has no value (grazing at index 1).
[[nodiscard]] float ashikhminFresnel(float c, float eta);

// The number of glossy rays for a reflection of luminance lambda and a cap
// of maxRays: at least 1.
[[nodiscard]] int ashikhminGlossyRays(float lambda, int maxRays);

} // namespace kx
