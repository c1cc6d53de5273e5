// The block of the host's place2dTexture node (10): the surface coordinate
// placed into a 2D texture's own square ("outUV": noise, frame rotation,
// coverage with translation and wrapping, repetition, stagger, mirroring, UV
// rotation; the no-UV marker outside the placed texture) and the footprint
// scaled to it ("outUvFilterSize").
#pragma once

#include "convert/VexaShaderBlock.h"
#include "shading/ShaderNode.h"

namespace kx {

inline constexpr int kVexaPlace2DTextureCode = 10;

// repeat / coverage per axis, repeat × 1000000 below a coverage of 1e-6
// (formed in double): the factor by which placement widens a footprint.
[[nodiscard]] Vec2<float> placementFootprintScale(const Vec2<float>& repeat, const Vec2<float>& coverage);

class VexaPlace2DTexture : public VexaShaderBlock {
public:
    VexaPlace2DTexture(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaPlace2DTextureCode; }

    class Place2DNode : public Vec2Node {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] bool isConstant() const override;
        [[nodiscard]] Vec2<float> calcVec2(ShaderContext& context) const override;

    private:
        ShaderNode* uvCoord = nullptr;
        ShaderNode* coverage = nullptr;
        ShaderNode* translateFrame = nullptr;
        ShaderNode* rotateFrame = nullptr;
        ShaderNode* mirrorU = nullptr;
        ShaderNode* mirrorV = nullptr;
        ShaderNode* stagger = nullptr;
        ShaderNode* wrapU = nullptr;
        ShaderNode* wrapV = nullptr;
        ShaderNode* repeatUV = nullptr;
        ShaderNode* offset = nullptr;
        ShaderNode* rotateUV = nullptr;
        ShaderNode* noiseUV = nullptr;
    };

    // uvFilterSize × placementFootprintScale(repeatUV, coverage).
    class OutUvFilterSizeNode : public Vec2Node {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] bool isConstant() const override;
        [[nodiscard]] Vec2<float> calcVec2(ShaderContext& context) const override;

    private:
        ShaderNode* uvFilterSize = nullptr;
        ShaderNode* coverage = nullptr;
        ShaderNode* repeatUV = nullptr;
    };
};

} // namespace kx
