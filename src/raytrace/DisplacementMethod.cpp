#include "raytrace/DisplacementMethod.h"

#include "shading/interfaces/DisplacementShaderInterface.h"

namespace kx {

bool usesRenderTimeDisplacement(const DisplacementShaderInterface* shader) {
    // A cross-cast: the method lives beside the shader interface in the
    // implementation, not in the interface every shader implements.
    const auto* method = dynamic_cast<const DisplacementMethodInterface*>(shader);
    return method && method->getDisplacementMethod() == DisplacementMethodInterface::kRenderTime;
}

} // namespace kx
