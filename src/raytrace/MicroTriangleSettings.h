// The render-time displacement controls of a displacement shader: how fine
// the lattice of micro-triangles that a ray walks may become.
#pragma once

#include <cstdint>

namespace kx {

class DisplacementShaderInterface;

// The host's defaults.
struct MicroTriangleSettings {
    int32_t maxTriangles = 100; // "kxrMTMaxTriangles": the largest lattice size
    bool lod = true;            // "kxrMTLod": choose the size from the ray footprint
    float lodMultiplier = 1.5f; // "kxrMTLodMultiplier"
};

// Mixed into the displacement shader implementations that read these
// settings from their host node; read on every render thread.
class MicroTriangleSettingsInterface {
public:
    [[nodiscard]] virtual const MicroTriangleSettings& getMicroTriangleSettings() const = 0;

protected:
    ~MicroTriangleSettingsInterface() = default;
};

// The settings `shader` carries; the defaults for null or a shader that
// carries none.
[[nodiscard]] MicroTriangleSettings microTriangleSettingsOf(const DisplacementShaderInterface* shader);

} // namespace kx
