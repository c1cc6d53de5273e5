// The settings of a displacement shader that geometry building reads: the
// displacement method and the pre-tessellation controls.
#pragma once

#include "shading/interfaces/DisplacementShaderInterface.h"

#include <cstdint>

namespace kx {

// One record per displacement shader, with the host's defaults.
struct DisplacementSettings {
    static constexpr int32_t kRenderTime = 0;      // displaced while rays are traced
    static constexpr int32_t kPreTessellation = 1; // displaced into the mesh beforehand

    int32_t method = kPreTessellation; // "kxrDisplacementMethod"
    bool smoothBaseMesh = false;       // "kxrSmoothBaseMesh": add the curved point-normal offset
    int32_t ptMaxSubdivs = 2;          // "kxrPTMaxSubdivs": levels of splitting per triangle
    float ptEdgeLength = 0.001f;       // "kxrPTEdgeLength": edges shorter than this are not split
    float ptEdgeHeight = 0.0f;         // "kxrPTEdgeHeight": splits adding less height are undone
    bool dispNormals = true;           // "kxrDispNormals": smooth the displaced mesh's normals
    float dispNormalsThreshold = 180.0f; // "kxrDispNormalsThreshold": their smoothing angle, degrees
    bool autoBounds = true;            // "kxrAutoBounds"
    float lowerBound = 0.0f;           // "kxrLowerBound"
    float upperBound = 1.0f;           // "kxrUpperBound"
};

// Mixed into the displacement shader implementations that read these
// settings from their host node; read while geometry is built.
class DisplacementSettingsInterface {
public:
    [[nodiscard]] virtual const DisplacementSettings& getDisplacementSettings() const = 0;

protected:
    ~DisplacementSettingsInterface() = default;
};

// The settings `shader` carries, or the defaults for a shader that carries
// none.
inline DisplacementSettings displacementSettingsOf(const DisplacementShaderInterface& shader) {
    // A cross-cast: the settings live beside the shader interface in the
    // implementation, not in the interface every shader implements.
    const auto* carrier = dynamic_cast<const DisplacementSettingsInterface*>(&shader);
    return carrier ? carrier->getDisplacementSettings() : DisplacementSettings();
}

} // namespace kx
