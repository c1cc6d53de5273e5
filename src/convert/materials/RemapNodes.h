// The remapping blocks: a value or colour normalised from an input range,
// looked up in the node's ramps and scaled into an output range. The output
// classes live in the source file.
#pragma once

#include "convert/VexaShaderBlock.h"

namespace kx {

// Built on the host's main thread; the ramps are linked and precomputed with
// the network, then read by every render thread at once.
class VexaRemapValue : public VexaShaderBlock {
public:
    VexaRemapValue(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 37; }
    class OutputColorNode;
    class OutputValueNode;
};

class VexaRemapHSV : public VexaShaderBlock {
public:
    VexaRemapHSV(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 36; }
    class OutputNode;
};

class VexaRemapColor : public VexaShaderBlock {
public:
    VexaRemapColor(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 35; }
    class OutputNode;
};

} // namespace kx
