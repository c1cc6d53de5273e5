// The colour-node base of the host's reflective materials: specular colour,
// reflectivity, reflected colour and the glossy-reflection settings, with
// the mirror or glossy reflection the materials add to their colour.
#pragma once

#include "convert/materials/SurfaceShaderNode.h"
#include "shading/interfaces/EnvironmentShaderInterface.h"

#include <memory>
#include <string>

namespace kx {

// Importance sampling of a reflection lobe: a unit direction and its colour
// weight for a point (u, v) of the unit square.
class ImportanceSampler {
public:
    virtual ~ImportanceSampler() = default;
    virtual void sample(Vec3<float>& direction, Color& weight, float u, float v) const = 0;
};

// The anisotropic Phong half-vector lobe about N with exponents eu along U
// and ew along W, seen from E (towards the viewer). Lives on the stack of
// one reflection.
class GenericReflectionSampler final : public ImportanceSampler {
public:
    GenericReflectionSampler(float eu, float ew, const Color& base, const Vec3<float>& E, const Vec3<float>& N,
                             const Vec3<float>& U, const Vec3<float>& W, bool schlick);
    // Black below the surface; otherwise white, or the Schlick term of the
    // base colour with the flag.
    void sample(Vec3<float>& direction, Color& weight, float u, float v) const override;

private:
    float eu;
    float ew;
    Color base;
    Vec3<float> E;
    Vec3<float> U;
    Vec3<float> W;
    Vec3<float> N;
    bool schlick;
};

// Makes a material's reflectedColor network what its reflection rays see
// when they leave the scene. The node is borrowed from the material's block.
class CustomEnvironmentShader final : public EnvironmentShaderInterface {
public:
    CustomEnvironmentShader(const ShaderNode& reflectedColor, std::string name);
    // The network at the hit's UV cancelled (uvOffset := -UV), times the
    // ray's filter colour, alpha 1.
    [[nodiscard]] Color environmentColor(ShaderContext& context) const override;
    [[nodiscard]] Color getColor(ShaderContext& context) const { return environmentColor(context); }

private:
    const ShaderNode* reflectedColor;
};

class VexaReflectiveNode : public SurfaceShaderNode {
public:
    VexaReflectiveNode() = default;
    ~VexaReflectiveNode() override;

    // The shared inputs, then the reflective ones, the glossy settings read
    // once and the reflection environment made for a connected
    // reflectedColor; false at the first failed link.
    [[nodiscard]] bool init(ShaderBlock& block) override;

    // Glossy or mirror reflection about N weighted by `weight`.
    [[nodiscard]] Color reflect(ShaderContext& context, const Vec3<float>& N, const Color& weight) const;
    // The mirror reflection, with a reflection limit of at most 1.
    [[nodiscard]] Color reflectSecondary(ShaderContext& context, const Vec3<float>& N, const Color& weight) const;

    [[nodiscard]] bool glossyOn() const { return glossy; }
    [[nodiscard]] bool glossyAnisotropic() const { return glossyAniso; }
    [[nodiscard]] int getGlossyCap() const { return glossyCap; }
    [[nodiscard]] int getReflectionLimit() const { return reflectionLimit; }
    [[nodiscard]] const CustomEnvironmentShader* getReflectionEnvironment() const { return environment.get(); }

protected:
    ShaderNode* specularColor = nullptr;
    ShaderNode* reflectivity = nullptr;
    ShaderNode* reflectedColor = nullptr;
    ShaderNode* reflectionSpecularity = nullptr;

private:
    ShaderNode* glossySharpness = nullptr;
    ShaderNode* glossyAngle = nullptr;
    ShaderNode* glossySpreadX = nullptr;
    ShaderNode* glossySpreadY = nullptr;
    int32_t reflectionLimit = 0;
    bool glossy = false;
    int32_t glossyCap = 0;
    bool glossyAniso = false;
    std::unique_ptr<CustomEnvironmentShader> environment;
};

// The number of glossy samples for a lobe of luminance weight `lambda` and
// ray cap `cap`: at least 1.
[[nodiscard]] int glossySampleCount(float lambda, double cap);

} // namespace kx
