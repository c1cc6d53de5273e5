// The rippled solid textures: marble (veins across a rippled y) and cloud
// (a density that mixes two colours and, against a threshold that changes
// from an object's centre to its silhouette, makes the alpha). Both sum
// octaves of the lattice value noise, as many as the sample's footprint
// allows, with a fractional last octave so that detail fades in.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/textures/VexaTexture3dNode.h"

namespace kx {

inline constexpr int kVexaCloudCode = 55;
// The table code under which the marble block is made; the block itself
// answers the plain block's code, as the host's does.
inline constexpr int kVexaMarbleTableCode = 54;

// The octave depth of a footprint of width `w` > 0, limited to `depth`
// (x below, then y above).
[[nodiscard]] float footprintOctaves(float w, const Vec2<float>& depth);

// The width of a footprint of `size` seen at `facing` (|view · normal|):
// offset + filter × size / facing, at least 1e-8; 1e10 when the facing is
// too small to estimate it.
[[nodiscard]] float footprintWidth(float offset, float filter, float size, float facing);

// The octave offsets of the rippled sum: none, 0.5 on every octave, or grown
// by (0.1, 0.03, 0.13) before each one.
enum class RippleOffsets { None, Half, Growing };

// Octaves of noise3f at q scaled by ripples / 32 and doubled per octave, the
// first weighted `amplitude`, each next one `ratio` times the last: floor(Ω)
// full octaves and one weighted Ω - floor(Ω).
[[nodiscard]] float rippledOctaveSum(const Vec3<float>& q, const Vec3<float>& ripples, float omega, float amplitude,
                                     float ratio, RippleOffsets offsets);

class VexaMarble : public VexaShaderBlock {
public:
    class MarbleNode : public VexaColorTexture3dNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        // The mean colour of the vein profile: no placement, no balance.
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;
        [[nodiscard]] Color minColor() const override {
            return balancedBoundOf({veinColor, fillerColor}, false, true);
        }
        [[nodiscard]] Color maxColor() const override {
            return balancedBoundOf({veinColor, fillerColor}, true, true);
        }

    private:
        ShaderNode* fillerColor = nullptr;
        ShaderNode* veinColor = nullptr;
        ShaderNode* veinWidth = nullptr;
        ShaderNode* diffusion = nullptr;
        ShaderNode* contrast = nullptr;
        ShaderNode* ripples = nullptr;
        ShaderNode* depth = nullptr;
        ShaderNode* amplitude = nullptr;
        ShaderNode* ratio = nullptr;
        ShaderNode* pixelAngle = nullptr;
        ShaderNode* rayDirection = nullptr;
        ShaderNode* rayDistance = nullptr;
    };
    using MarbleFloatNode = VexaTexture3dAlphaNode;

    VexaMarble(const VFnDependencyNode& node, float gammaExponent);
};

// Colour bounds: the balanced black and white; Secondary colour is calcColor.
class VexaCloud : public VexaShaderBlock {
public:
    class CloudNode : public VexaColorTexture3dNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color minColor() const override { return balancedUnitBound(false); }
        [[nodiscard]] Color maxColor() const override { return balancedUnitBound(true); }

    private:
        ShaderNode* color1 = nullptr;
        ShaderNode* color2 = nullptr;
        ShaderNode* contrast = nullptr;
        ShaderNode* softEdges = nullptr;
        ShaderNode* transpRange = nullptr;
        ShaderNode* centerThresh = nullptr;
        ShaderNode* edgeThresh = nullptr;
        ShaderNode* ripples = nullptr;
        ShaderNode* depth = nullptr;
        ShaderNode* amplitude = nullptr;
        ShaderNode* ratio = nullptr;
        ShaderNode* pixelAngle = nullptr;
        ShaderNode* rayDirection = nullptr;
        ShaderNode* rayDistance = nullptr; // linked, not read
    };
    using CloudFloatNode = VexaTexture3dAlphaNode;

    VexaCloud(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaCloudCode; }
};

} // namespace kx
