#include "raytrace/DisplacementRayOffset.h"

#include "shading/interfaces/DisplacementShaderInterface.h"

namespace kx {

float displacementRayOffset(const DisplacementShaderInterface* shader) {
    // A cross-cast, as for the displacement method: the offset is a setting
    // of the implementation, not of every displacement shader.
    const auto* offset = dynamic_cast<const DisplacementRayOffsetInterface*>(shader);
    return offset ? offset->getMaxRayOffset() : 0.0f;
}

} // namespace kx
