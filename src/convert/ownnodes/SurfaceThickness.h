// Surface thickness: the mean distance to the first hits of a few rays cast
// from the hit into a cone, capped at a maximum distance.
#pragma once

#include "convert/VexaShaderBlock.h"

namespace kx {

// Built on the host's main thread; read by every render thread at once.
// "outThickness" is grey (t, t, t, 1).
class SurfaceThickness : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 97;
    SurfaceThickness(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class SurfaceThicknessNode;
};

} // namespace kx
