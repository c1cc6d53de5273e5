// The shadow mask: the lit fraction of the lights reaching the hit, as a
// blend from minColor (shadowed) to maxColor (lit), with an optional fade
// of lights near the terminator.
#pragma once

#include "convert/VexaShaderBlock.h"

namespace kx {

// Built on the host's main thread; read by every render thread at once.
// Publishes "outColor", then the shared "shadowPass".
class ShadowMask : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 104;
    ShadowMask(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class OutColorNode;
};

} // namespace kx
