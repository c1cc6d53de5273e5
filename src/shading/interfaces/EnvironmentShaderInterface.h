// Colours the rays that leave the scene.
#pragma once

#include "core/Color.h"
#include "shading/interfaces/ShaderInterfaceBase.h"

namespace kx {

class ShaderContext;

// Held by cameras per ray type and by rays that carry their own environment;
// owned by the material converter. Called from every render thread.
class EnvironmentShaderInterface : public ShaderInterfaceBase {
public:
    using ShaderInterfaceBase::ShaderInterfaceBase;

    // The colour seen along the context's ray.
    [[nodiscard]] virtual Color environmentColor(ShaderContext& context) const = 0;
};

} // namespace kx
