// The shading sample of a converted material: its separate outputs (colour,
// diffuse amount, specular reflectance, transparency, incandescence, normal,
// GI factors) evaluated from the nodes of the material's shader block.
#pragma once

#include "shading/interfaces/ShadingSampleInterface.h"

namespace kx {

class ShaderBlock;
class ShaderNode;

// The output nodes behind a shading sample, borrowed from the material's
// shader block, and the material's seven GI factors. Embedded in and filled
// by the surface shader; read-only while rendering. A null node selects the
// sample's default for that output.
struct ShadingSampleData {
    ShaderNode* color = nullptr;          // colour
    ShaderNode* transparency = nullptr;   // colour
    ShaderNode* specularColor = nullptr;  // colour
    ShaderNode* reflectivity = nullptr;   // float
    ShaderNode* diffuse = nullptr;        // float
    ShaderNode* refractiveIndex = nullptr;
    ShaderNode* shadowAttenuation = nullptr;
    ShaderNode* translucenceDepth = nullptr;
    ShaderNode* normal = nullptr;         // Vec3, world space
    ShaderNode* reflectedColor = nullptr; // colour
    ShaderNode* refractions = nullptr;    // bool
    ShaderNode* incandescence = nullptr;  // colour
    float giPrimaryIntensity = 1.0f;
    float giPrimarySaturation = 1.0f;
    float giSecondaryIntensity = 1.0f;
    float giSecondarySaturation = 1.0f;
    float giDiffuseBoost = 1.0f;
    float giSpecularScale = 1.0f;
    float giEmissiveScale = 1.0f;

    // Fills the record from a linked material block. "color",
    // "transparency", "specularColor", "reflectivity" and "diffuse" take the
    // input of that name when it is compatible with Color (Float for the last
    // two), else the outputs "colorOverride", "transparencyOverride",
    // "specularOverride", "reflectivityOverride" and "diffuseOverride"; the
    // other nodes are the inputs of their names ("normalWorld" for the
    // normal); the factors are the constant inputs "kxrGI..." and stay 1.0
    // when missing or not constant. Called on the translating thread.
    void fill(const ShaderBlock& block);
};

// Answers the shading-sample operations from a data record (borrowed; null
// answers every operation with its default). Shared by all render threads;
// each evaluation pushes a bit on the caller's evalNesting (and, for the
// secondary operations, sets its secondary flag) around the node
// evaluation and leaves both as it found them.
class ShadingSample : public ShadingSampleInterface {
public:
    explicit ShadingSample(const ShadingSampleData* data) : data(data) {}

    // Missing node: (0, 0, 0, 0).
    [[nodiscard]] Color color(ShaderContext& context) const override;
    [[nodiscard]] Color colorSecondary(ShaderContext& context) const override;
    [[nodiscard]] bool isColorConstant() const override;
    // Colour times diffuse amount, all four channels; (0, 0, 0, 0) when
    // either node is missing.
    [[nodiscard]] Color diffuseColor(ShaderContext& context) const override;
    [[nodiscard]] Color diffuseColorSecondary(ShaderContext& context) const override;
    [[nodiscard]] bool isDiffuseColorConstant() const override;
    [[nodiscard]] float giDiffuseBoost() const override;
    [[nodiscard]] Color incandescence(ShaderContext& context) const override;
    [[nodiscard]] Color incandescenceSecondary(ShaderContext& context) const override;
    [[nodiscard]] bool isIncandescenceConstant() const override;
    [[nodiscard]] float giEmissiveScale() const override;
    // Specular colour times reflectivity; (0, 0, 0, 0) when either is missing.
    [[nodiscard]] Color specularReflectance(ShaderContext& context) const override;
    [[nodiscard]] Color specularReflectanceSecondary(ShaderContext& context) const override;
    [[nodiscard]] bool isSpecularReflectanceConstant() const override;
    [[nodiscard]] float giSpecularScale() const override;
    [[nodiscard]] Color transparency(ShaderContext& context) const override;
    [[nodiscard]] Color transparencySecondary(ShaderContext& context) const override;
    [[nodiscard]] bool isTransparencyConstant() const override;
    [[nodiscard]] Color reflectedColor(ShaderContext& context) const override;
    [[nodiscard]] Color reflectedColorSecondary(ShaderContext& context) const override;
    [[nodiscard]] bool isReflectedColorConstant() const override;
    // Missing node: 0.
    [[nodiscard]] float diffuse(ShaderContext& context) const override;
    [[nodiscard]] bool isDiffuseConstant() const override;
    [[nodiscard]] float refractiveIndex(ShaderContext& context) const override;
    [[nodiscard]] bool isRefractiveIndexConstant() const override;
    [[nodiscard]] float shadowAttenuation(ShaderContext& context) const override;
    [[nodiscard]] bool isShadowAttenuationConstant() const override;
    [[nodiscard]] float translucenceDepth(ShaderContext& context) const override;
    [[nodiscard]] bool isTranslucenceDepthConstant() const override;
    // Reflectivity in all four channels; needs the colour node as well.
    [[nodiscard]] Color reflectivityColor(ShaderContext& context) const override;
    [[nodiscard]] Color reflectivityColorSecondary(ShaderContext& context) const override;
    [[nodiscard]] bool isReflectivityColorConstant() const override;
    // Missing node: the shading normal of the context's hit ((0, 0, 0)
    // without one).
    [[nodiscard]] Vec3<float> normal(ShaderContext& context) const override;
    [[nodiscard]] Vec3<float> normalSecondary(ShaderContext& context) const override;
    // Evaluated against the shared zero context, never a caller's; false
    // without the node.
    [[nodiscard]] bool refractions() const override;
    // The record's factors; 1 without a record.
    [[nodiscard]] float giPrimaryIntensity() const override;
    [[nodiscard]] float giPrimarySaturation() const override;
    [[nodiscard]] float giSecondaryIntensity() const override;
    [[nodiscard]] float giSecondarySaturation() const override;

    [[nodiscard]] const ShadingSampleData* getData() const { return data; }

private:
    const ShadingSampleData* data;
};

} // namespace kx
