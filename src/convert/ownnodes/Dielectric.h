// The plug-in's clear refracting material (glass, water): Fresnel-weighted
// reflection and refraction, Beer absorption inside and outside the object
// and a Phong highlight from the lights.
#pragma once

#include "convert/VexaShaderBlock.h"

namespace kx {

// Built on the host's main thread; read by every render thread at once.
class DielectricMaterialShader : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 94;
    DielectricMaterialShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class DielectricMaterialOutColorNode;
    class DielectricMaterialOutTransparencyNode;
};

// The unpolarised Fresnel reflectance for a ray in a medium of index etaI
// entering one of etaT at incidence cosine cosI (transmission cosine
// cosT). 1 at grazing incidence and wherever the indices leave no defined
// transmission (an index that is not positive).
[[nodiscard]] float dielectricFresnel(float etaI, float etaT, float cosI, float cosT);

// The Fresnel reflectance of a unit direction D meeting unit normal N from
// a medium of etaI into one of etaT; past the critical angle 1.
[[nodiscard]] float dielectricReflectance(const Vec3<float>& D, const Vec3<float>& N, float etaI, float etaT);

// The refracted unit direction of D through N from etaI into etaT; the
// mirror direction under total internal reflection or without a defined
// transmission.
[[nodiscard]] Vec3<float> dielectricRefract(const Vec3<float>& D, const Vec3<float>& N, float etaI, float etaT);

// a^d per channel for the attenuation colour a (the fraction kept per unit
// length) along distance d; 0 where a channel is below 1e-6; alpha 1.
[[nodiscard]] Color beerTransmission(const Color& a, float d);

} // namespace kx
