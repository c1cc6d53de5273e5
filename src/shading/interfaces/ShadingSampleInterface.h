// The separate outputs of a material (colour, diffuse amount, specular
// reflectance, transparency, incandescence, normal, GI factors), asked per
// hit by integrators, lights, photon shaders and bake passes.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"

#include <atomic>

namespace kx {

class ShaderContext;

// Reads the shading normal of the hit that `context` shades.
using ShadingNormalReader = Vec3<float> (*)(const ShaderContext& context);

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
    // `normalReader` is how the base `normal` reaches the hit, whose layout
    // belongs to the ray tracer above this library: its creator passes
    // ShaderContext::readShadingNormal. Samples that override `normal` need
    // none.
    explicit ShadingSampleInterface(ShadingNormalReader normalReader = nullptr) : normalReader(normalReader) {}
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
    // Base: the shading normal of the context's hit, through the reader the
    // sample was built with; without one (0, 0, 0) after an ERROR, once per
    // sample.
    [[nodiscard]] virtual Vec3<float> normal(ShaderContext& context) const;
    [[nodiscard]] virtual Vec3<float> normalSecondary(ShaderContext& context) const;
    // Base: false.
    [[nodiscard]] virtual bool refractions() const;
    // The four GI factors; base: 1.
    [[nodiscard]] virtual float giPrimaryIntensity() const;
    [[nodiscard]] virtual float giPrimarySaturation() const;
    [[nodiscard]] virtual float giSecondaryIntensity() const;
    [[nodiscard]] virtual float giSecondarySaturation() const;

private:
    ShadingNormalReader normalReader;
    mutable std::atomic<bool> missingReaderReported{false};
};


} // namespace kx
