// The outputs every host material block publishes beside "outColor": glow,
// transparency, matte opacity and the shadow pass.
#pragma once

#include "shading/ShaderNode.h"

#include <memory>

namespace kx {

// "outGlowColor": always (0, 0, 0, 0).
class DefaultGlowNode final : public ColorNode {
public:
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;
};

// "outTransparency": the "transparency" input, primary or secondary.
class VexaTransparencyNode final : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override;
    [[nodiscard]] bool isConstant() const override;
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;

private:
    ShaderNode* transparency = nullptr;
};

// "outMatteOpacity": mode 0 black, mode 1 the matte opacity in all four
// channels, any other mode (white - transparency) times it. The
// transparency node is borrowed from the same block.
class VexaMatteOpacityNode final : public ColorNode {
public:
    explicit VexaMatteOpacityNode(const ShaderNode& transparency) : transparencyNode(&transparency) {}
    [[nodiscard]] bool init(ShaderBlock& block) override;
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;

private:
    const ShaderNode* transparencyNode;
    ShaderNode* mode = nullptr;
    ShaderNode* opacity = nullptr;
};

// "shadowPass": black with the shadow density 1 - lit/unlit of the lights
// facing the point in alpha; (0, 0, 0, 0) where no light reaches.
class ShadowPassNode final : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override;
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;

private:
    ShaderNode* point = nullptr;
    ShaderNode* normal = nullptr;
};

// Publishes the shared outputs around a material's colour node, in the
// order the blocks add them: "outMatteOpacity", "outTransparency",
// "outColor", "outGlowColor", "shadowPass".
void addMaterialOutputs(ShaderBlock& block, std::unique_ptr<ShaderNode> colorNode);

} // namespace kx
