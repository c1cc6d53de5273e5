// The blocks of the host's bump2d (14) and bump3d (49) nodes: a scalar
// height's slope along the two surface tangents, estimated by central
// differences, tilts the input normal. The 2D bump moves the texture
// coordinate the height sees, the 3D bump the hit position. Each offers
// "outNormal" (camera space) and "outNormalWorld" (world space).
#pragma once

#include "convert/VexaShaderBlock.h"
#include "shading/ShaderNode.h"

namespace kx {

inline constexpr int kVexaBump2dCode = 14;
inline constexpr int kVexaBump3dCode = 49;

class VexaBump2d : public VexaShaderBlock {
public:
    VexaBump2d(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaBump2dCode; }

    // Changes the shading context's UV offset for its four height samples
    // and puts back the offset it found, so a bump inside another lookup
    // leaves the outer state alone.
    class BumpNode : public Vec3Node {
    public:
        explicit BumpNode(bool world) : world(world) {}
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override { return bump<false>(context); }
        [[nodiscard]] Vec3<float> calcVec3Secondary(ShaderContext& context) const override {
            return bump<true>(context);
        }

    private:
        template <bool Secondary>
        [[nodiscard]] Vec3<float> bump(ShaderContext& context) const;

        ShaderNode* bumpValue = nullptr;
        ShaderNode* bumpDepth = nullptr;
        ShaderNode* normal = nullptr;
        ShaderNode* tangentU = nullptr;
        ShaderNode* tangentV = nullptr;
        ShaderNode* uvCoord = nullptr;
        ShaderNode* uvFilterSize = nullptr;
        ShaderNode* bumpFilter = nullptr;
        ShaderNode* bumpFilterOffset = nullptr;
        ShaderNode* provide3dInfo = nullptr;
        ShaderNode* adjustEdges = nullptr;
        bool world;
    };
};

class VexaBump3d : public VexaShaderBlock {
public:
    VexaBump3d(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaBump3dCode; }

    // Moves the context's hit position for its four height samples and puts
    // back the position it found.
    class BumpNode : public Vec3Node {
    public:
        explicit BumpNode(bool world) : world(world) {}
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;

    private:
        ShaderNode* bumpValue = nullptr;
        ShaderNode* bumpDepth = nullptr;
        ShaderNode* normal = nullptr;
        ShaderNode* tangentU = nullptr;
        ShaderNode* tangentV = nullptr;
        ShaderNode* pixelAngle = nullptr;
        ShaderNode* bumpFilter = nullptr;
        ShaderNode* bumpFilterOffset = nullptr;
        ShaderNode* pointWorld = nullptr;
        ShaderNode* rayOrigin = nullptr;
        ShaderNode* rayDistance = nullptr;
        bool world;
    };
};

} // namespace kx
