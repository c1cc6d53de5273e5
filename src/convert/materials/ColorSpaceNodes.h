// The colour-space and sampling utility blocks: RGB and HSV conversions,
// luminance, the luminance of the light reaching a surface, and the
// sampler-info node, whose outputs are the base block's own. The output
// classes live in the source file.
#pragma once

#include "convert/VexaShaderBlock.h"

namespace kx {

// Built on the host's main thread; read by every render thread at once.
class VexaRGBToHSV : public VexaShaderBlock {
public:
    VexaRGBToHSV(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 26; }
    class OutputNode;
};

class VexaHSVToRGB : public VexaShaderBlock {
public:
    VexaHSVToRGB(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 25; }
    class OutputNode;
};

class VexaLuminance : public VexaShaderBlock {
public:
    VexaLuminance(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 27; }
    class OutputNode;
};

// "outValue" walks the lights reaching the hit, with their shadows, at every
// evaluation; its bounds are fixed to [0, 10].
class VexaSurfaceLuminance : public VexaShaderBlock {
public:
    VexaSurfaceLuminance(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 31; }
    class OutValueNode;
};

// Publishes nothing of its own: "facingRatio", "flippedNormal" and the other
// outputs networks read are the pass-through outputs of its implicit inputs.
class VexaSamplerInfo : public VexaShaderBlock {
public:
    using VexaShaderBlock::VexaShaderBlock;
    [[nodiscard]] int getTypeCode() const override { return 21; }
};

} // namespace kx
