// The separate outputs of a material (colour, diffuse amount, specular
// reflectance, transparency, incandescence, normal, GI factors), asked per
// hit by integrators, lights, photon shaders and bake passes.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"

namespace kx {

class ShaderContext;

// Forty operations in a fixed slot order. The base class is concrete: each
// operation answers a fixed default or forwards to a sibling, which makes a
// plain instance the sample of placeholder materials. Samples are shared by
// all render threads and never change while rendering; `context` is the
// calling thread's context of the hit being shaded.
//
// Per material output: colour outputs have a primary and a secondary
// evaluation and a constancy test; float outputs a primary evaluation and a
// constancy test; the normal a primary and a secondary evaluation.
class ShadingSampleInterface {
public:
    ShadingSampleInterface() = default;
    virtual ~ShadingSampleInterface() = default;
    ShadingSampleInterface(const ShadingSampleInterface&) = delete;
    ShadingSampleInterface& operator=(const ShadingSampleInterface&) = delete;

    // Base: diffuseColor.
    [[nodiscard]] virtual Color color(ShaderContext& context) const;
    // Base: color.
    [[nodiscard]] virtual Color colorSecondary(ShaderContext& context) const;
    [[nodiscard]] virtual bool isColorConstant() const;
    // Base: (0, 0, 0, 1).
    [[nodiscard]] virtual Color diffuseColor(ShaderContext& context) const;
    [[nodiscard]] virtual Color diffuseColorSecondary(ShaderContext& context) const;
    [[nodiscard]] virtual bool isDiffuseColorConstant() const;
    [[nodiscard]] virtual float giDiffuseBoost() const;
    // Base: (0, 0, 0, 1).
    [[nodiscard]] virtual Color incandescence(ShaderContext& context) const;
    [[nodiscard]] virtual Color incandescenceSecondary(ShaderContext& context) const;
    [[nodiscard]] virtual bool isIncandescenceConstant() const;
    [[nodiscard]] virtual float giEmissiveScale() const;
    // Base: (0, 0, 0, 1).
    [[nodiscard]] virtual Color specularReflectance(ShaderContext& context) const;
    [[nodiscard]] virtual Color specularReflectanceSecondary(ShaderContext& context) const;
    [[nodiscard]] virtual bool isSpecularReflectanceConstant() const;
    [[nodiscard]] virtual float giSpecularScale() const;
    // Base: (0, 0, 0, 0).
    [[nodiscard]] virtual Color transparency(ShaderContext& context) const;
    [[nodiscard]] virtual Color transparencySecondary(ShaderContext& context) const;
    [[nodiscard]] virtual bool isTransparencyConstant() const;
    // Base: (0, 0, 0, 0).
    [[nodiscard]] virtual Color reflectedColor(ShaderContext& context) const;
    [[nodiscard]] virtual Color reflectedColorSecondary(ShaderContext& context) const;
    [[nodiscard]] virtual bool isReflectedColorConstant() const;
    // Base: 1.
    [[nodiscard]] virtual float diffuse(ShaderContext& context) const;
    [[nodiscard]] virtual bool isDiffuseConstant() const;
    // Base: 1.
    [[nodiscard]] virtual float refractiveIndex(ShaderContext& context) const;
    [[nodiscard]] virtual bool isRefractiveIndexConstant() const;
    // Base: 1.
    [[nodiscard]] virtual float shadowAttenuation(ShaderContext& context) const;
    [[nodiscard]] virtual bool isShadowAttenuationConstant() const;
    // Base: 0.
    [[nodiscard]] virtual float translucenceDepth(ShaderContext& context) const;
    [[nodiscard]] virtual bool isTranslucenceDepthConstant() const;
    // Base: (0, 0, 0, 0).
    [[nodiscard]] virtual Color reflectivityColor(ShaderContext& context) const;
    [[nodiscard]] virtual Color reflectivityColorSecondary(ShaderContext& context) const;
    [[nodiscard]] virtual bool isReflectivityColorConstant() const;
    // Base: the shading normal of the context's hit (see setShadingNormalReader).
    [[nodiscard]] virtual Vec3<float> normal(ShaderContext& context) const;
    [[nodiscard]] virtual Vec3<float> normalSecondary(ShaderContext& context) const;
    // Base: false.
    [[nodiscard]] virtual bool refractions() const;
    // The four GI factors; base: 1.
    [[nodiscard]] virtual float giPrimaryIntensity() const;
    [[nodiscard]] virtual float giPrimarySaturation() const;
    [[nodiscard]] virtual float giSecondaryIntensity() const;
    [[nodiscard]] virtual float giSecondarySaturation() const;
};

// Reads the shading normal of the hit that `context` shades.
using ShadingNormalReader = Vec3<float> (*)(const ShaderContext& context);

// Installs the reader through which the base `normal` reaches the hit; the
// ray-tracing core, which owns the context's layout, installs it once before
// rendering starts. Until then the base `normal` answers (0, 0, 0).
void setShadingNormalReader(ShadingNormalReader reader);

} // namespace kx
