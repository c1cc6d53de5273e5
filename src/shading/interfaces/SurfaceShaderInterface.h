// The shader that colours hits of a material, and owns the material's
// shading sample.
#pragma once

#include "core/Color.h"
#include "shading/interfaces/ShaderInterfaceBase.h"
#include "shading/interfaces/ShadingSampleInterface.h"

#include <memory>

namespace kx {

class ShaderContext;

// Reached from a hit's material; called from every render thread. The
// converter that builds it sets the four flags from the material's constant
// outputs before rendering.
class SurfaceShaderInterface : public ShaderInterfaceBase {
public:
    // Takes ownership of `sample`.
    SurfaceShaderInterface(std::string name, std::unique_ptr<ShadingSampleInterface> sample);
    ~SurfaceShaderInterface() override;

    // The material's colour at the context's hit, times the ray's weight.
    virtual void shade(ShaderContext& context, Color& out) const = 0;
    // Its transparency times the ray's weight; (0, 0, 0, 0) without one.
    virtual void transparency(ShaderContext& context, Color& out) const = 0;
    // Its shadow-pass colour times the ray's weight; (0, 0, 0, 0) without one.
    virtual void shadowPass(ShaderContext& context, Color& out) const = 0;

    // False when the colour is constant with luminance below 0.001.
    bool colorNonBlack = true;
    // False when neither reflection nor transparency can contribute.
    bool spawnsSecondaryRays = true;
    // True when the material has no transparency and no translucence.
    bool opaque = false;
    // True when the shading normal comes from a network.
    bool normalMapped = false;
    std::unique_ptr<ShadingSampleInterface> sample;
};

} // namespace kx
