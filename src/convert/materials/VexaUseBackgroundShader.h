// The block of the host's useBackground node (46): what lies behind the
// surface, darkened where it receives shadows, plus a mirror reflection, with
// the shadow amount as alpha; for compositing objects into a background.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "shading/ShaderNode.h"

namespace kx {

inline constexpr int kVexaUseBackgroundShaderCode = 46;

class VexaUseBackgroundShader : public VexaShaderBlock {
public:
    VexaUseBackgroundShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaUseBackgroundShaderCode; }

    // Only camera rays see anything: every other ray, the background's own
    // image-plane ray included, gets (0, 0, 0, 0).
    class UseBackgroundColorNode : public ColorNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return calcColor(context); }
        [[nodiscard]] Color minColor() const override { return Color(0, 0, 0, 0); }
        [[nodiscard]] Color maxColor() const override { return Color(1, 1, 1, 1); }

    private:
        ShaderNode* specularColor = nullptr;
        ShaderNode* reflectivity = nullptr;
        ShaderNode* reflectionLimit = nullptr;
        ShaderNode* shadowMask = nullptr;
        ShaderNode* normal = nullptr;
        ShaderNode* point = nullptr;
        ShaderNode* rayDirection = nullptr;
    };
};

} // namespace kx
