// The block of a host image plane: its "outColor" shows the plane's source
// texture in the plane's display mode, composited over what lies behind.
#pragma once

#include "convert/VexaShaderBlock.h"

namespace kx {

inline constexpr int kVexaImagePlaneShaderCode = 90;

class VexaImagePlaneShader : public VexaShaderBlock {
public:
    // Publishes "outColor" and, as transparent black constants,
    // "outTransparency", "outMatteOpacity", "colorOverride" and
    // "transparencyOverride".
    VexaImagePlaneShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaImagePlaneShaderCode; }

    // Display modes: 1, 2 the colour, opaque; 3 the colour times the source
    // texture's alpha over what lies behind; 4 its luminance likewise; 5 the
    // alpha as grey; any other mode transparent black. Modes 3 to 5 need a
    // file texture made for the plane (a block named with "kxrTexFile") and
    // show as mode 2 without one.
    class OutputNode : public ColorNode {
    public:
        // False when "sourceTexture" cannot be linked or "displayMode" is not
        // a constant.
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;

        [[nodiscard]] int getDisplayMode() const { return displayMode; }

    private:
        ShaderNode* sourceTexture = nullptr; // borrowed
        ShaderNode* alpha = nullptr;         // borrowed; the texture's "outAlpha"
        int displayMode = 0;
    };
};

} // namespace kx
