// The block of the host's layeredShader node (44): material layers composited
// front to back, the layer materials shaded without tracing through their
// own surfaces, and one transparency ray for the whole stack.
#pragma once

#include "convert/NodeTypeTable.h"
#include "convert/VexaShaderBlock.h"
#include "shading/ShaderNode.h"

#include <vector>

namespace kx {

// The code the surface interface already tells apart (its layers are
// normal-mapped).
inline constexpr int kVexaLayeredShaderCode = kLayeredShaderBlockCode;

class VexaLayeredShader : public VexaShaderBlock {
public:
    VexaLayeredShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaLayeredShaderCode; }

    // The layers of the "inputs" array, element 0 in front: colour,
    // transparency and the third member (kept, not read). Filled by the
    // first init only.
    struct Layers {
        std::vector<ShaderNode*> colors;
        std::vector<ShaderNode*> transparencies;
        std::vector<ShaderNode*> thirds;
        ShaderNode* compositingFlag = nullptr;

        [[nodiscard]] bool link(ShaderBlock& block);
    };

    // Layer colours weighted by the transmission of the layers in front
    // (and, with compositingFlag, by their own opacity), plus what is seen
    // through the stack; alpha from the matte-opacity mode.
    class LayeredColorNode : public ColorNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;

    private:
        template <bool Secondary>
        [[nodiscard]] Color shade(ShaderContext& context) const;
        Layers layers;
        ShaderNode* matteOpacityMode = nullptr;
        ShaderNode* matteOpacity = nullptr;
    };

    // The product of the layer transparencies.
    class LayeredTransparencyNode : public ColorNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] bool isConstant() const override { return false; }
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;

    private:
        template <bool Secondary>
        [[nodiscard]] Color shade(ShaderContext& context) const;
        Layers layers;
    };
};

} // namespace kx
