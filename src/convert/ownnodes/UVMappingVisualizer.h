// The UV mapping visualiser: the texel density of the hit primitive's UV
// layout (texels of a map of mapSize per unit of world length) as a grey
// ramp from minTexels (black) to maxTexels (white).
#pragma once

#include "convert/VexaShaderBlock.h"

namespace kx {

// Built on the host's main thread; read by every render thread at once.
class UVMappingVisualizer : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 105;
    UVMappingVisualizer(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class OutputNode;
};

} // namespace kx
