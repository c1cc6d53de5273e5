// The surface shader of the placeholder material.
#pragma once

#include "shading/interfaces/SurfaceShaderInterface.h"

namespace kx {

// Shades, lets through and shadows as opaque black (0, 0, 0, 1). The material
// converter gives it a plain ShadingSampleInterface, so that callers asking
// the placeholder for its outputs get the sample's defaults.
class DummySurfaceShader : public SurfaceShaderInterface {
public:
    using SurfaceShaderInterface::SurfaceShaderInterface;

    void shade(ShaderContext& context, Color& out) const override;
    void transparency(ShaderContext& context, Color& out) const override;
    void shadowPass(ShaderContext& context, Color& out) const override;
};

} // namespace kx
