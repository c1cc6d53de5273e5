// The environments this subsystem supplies itself: one colour in every
// direction, and a latitude-longitude image around the scene.
#pragma once

#include "core/Color.h"
#include "shading/interfaces/EnvironmentShaderInterface.h"

#include <string>

namespace kx {

class KXTexture;

// One colour for every ray that leaves the scene. Made by the bake sample
// generators for the bake background and by the material converter.
class ConstantEnvironmentShader : public EnvironmentShaderInterface {
public:
    // Stores `color` with r, g and b raised to 1/gamma (alpha unchanged); a
    // gamma that is not above 0 stores the colour unchanged.
    ConstantEnvironmentShader(const Color& color, float gamma, std::string name);

    // The stored colour times the weight of the context's ray (which must be
    // set), component-wise.
    [[nodiscard]] Color environmentColor(ShaderContext& context) const override;

    [[nodiscard]] const Color& getColor() const { return color; }

private:
    Color color; // gamma-corrected
};

// A latitude-longitude image looked up by the direction of the ray that
// leaves the scene. Made by the material converter from the image-based
// lighting settings.
class IBLEnvironmentShader : public EnvironmentShaderInterface {
public:
    // `texture` is borrowed and may be null (the environment is then black);
    // `rotationDegrees` turns the image about the up axis; `swapUpAxis`
    // takes y instead of z as the up axis. A gamma that is not above 0
    // leaves 8-bit texels unchanged.
    IBLEnvironmentShader(const KXTexture* texture, bool swapUpAxis, float rotationDegrees, float filterWidth,
                         std::string name, float gamma);

    // The texel colour along the direction of the context's ray (which must
    // be set), with alpha 0, times the ray's weight. A final-gather ray looks
    // up with a footprint of at least 0.005 (or the filter width when
    // larger); every other ray with 0.001.
    [[nodiscard]] Color environmentColor(ShaderContext& context) const override;

    [[nodiscard]] float getRotation() const { return rotation; } // radians

private:
    const KXTexture* texture;
    float gamma;
    float filterWidth;
    float rotation; // radians
    bool swapUpAxis;
};

} // namespace kx
