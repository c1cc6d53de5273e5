// The "normalWorld" input of every host block: it follows the block's
// "normalCamera" input, so that a network perturbing the camera-space normal
// (a bump node) perturbs the world-space normal too.
#pragma once

#include "shading/ShaderChannel.h"
#include "shading/ShaderNode.h"

#include <memory>

namespace kx {

// Made when the block links, after its other channels exist. Read-only
// while rendering.
class VexaNormalProxyNode : public Vec3Node {
public:
    // Unconnected "normalCamera": the block's "normalWorldIntersection".
    // Connected to an output that has a "World" twin on its block: that twin.
    // Otherwise "normalCamera" turned to world space by "matrixEyeToWorld".
    explicit VexaNormalProxyNode(ShaderBlock& block);

    [[nodiscard]] bool hasSource() const { return source != nullptr; }
    // The world normal, transformed as a direction and not normalised.
    [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;
    [[nodiscard]] Vec3<float> calcVec3Secondary(ShaderContext& context) const override;

    // 0 while "normalCamera" is the plain implicit normal, else 1.
    int perturbed = 0;

private:
    [[nodiscard]] Vec3<float> toWorld(const Vec3<float>& normal, ShaderContext& context) const;

    ShaderNode* source = nullptr;     // borrowed
    ShaderNode* eyeToWorld = nullptr; // borrowed; null when the source is in world space
};

class VexaNormalProxyChannel : public ShaderChannel {
public:
    // Named "normalWorld", typed Vec3, for the block that holds it.
    explicit VexaNormalProxyChannel(ShaderBlock& block);
    ~VexaNormalProxyChannel() override;

    [[nodiscard]] ShaderNode* getNode() const override { return node.get(); }
    // Makes the node anew; false when it found no source (the link error
    // names the input).
    [[nodiscard]] bool init(ShaderBlock& block) override;
    void accept(ShaderVisitor&) override {}

    [[nodiscard]] const VexaNormalProxyNode* getProxyNode() const { return node.get(); }

private:
    ShaderBlock& block;
    std::unique_ptr<VexaNormalProxyNode> node;
};

} // namespace kx
