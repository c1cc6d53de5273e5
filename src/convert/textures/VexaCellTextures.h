// The cell textures: leather and granite (cells and creases from two billow
// spot patterns, one deciding cell or crease, the other weighting each cell)
// and rock (two colours mixed across a lattice of grains whose corners draw
// from a fixed table). Each block publishes "outColor" and "outAlpha".
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/textures/VexaTexture3dNode.h"

namespace kx {

inline constexpr int kVexaLeatherCode = 64;
inline constexpr int kVexaGraniteCode = 63;
inline constexpr int kVexaRockCode = 67;

// The 100 grain values of the rock texture, in [0, 1).
extern const float rockGrainValues[100];

// The rock's parabolic wave of period 1 between -1 and 1.
[[nodiscard]] float rockWave(float x);
// The table index of a corner's hash `t`, in 0 to 99.
[[nodiscard]] int rockGrainIndex(double t);
// The grain value of the lattice corner (x, y, z).
[[nodiscard]] float rockCornerValue(float x, float y, float z);

// The colour output of leather and granite: the cell inputs both read (each
// links them in its own order), colour bounds (0, 0, 0, 0) and (1, 1, 1, 1);
// the Secondary colour is calcColor.
class VexaCellTextureNode : public VexaColorTexture3dNode {
public:
    [[nodiscard]] Color minColor() const override { return Color(0, 0, 0, 0); }
    [[nodiscard]] Color maxColor() const override { return Color(1, 1, 1, 1); }

protected:
    // Cells and creases at q: `inside`(cell weight) within a cell, dimmed by
    // the cell value without creases, else `between`(); luminance alpha.
    template <typename Inside, typename Between>
    [[nodiscard]] Color cellColorAt(ShaderContext& context, const Vec3<float>& q, Inside inside,
                                    Between between) const;

    ShaderNode* cellSize = nullptr;
    ShaderNode* density = nullptr;
    ShaderNode* spottyness = nullptr;
    ShaderNode* randomness = nullptr;
    ShaderNode* threshold = nullptr; // linked, not read
    ShaderNode* creases = nullptr;
};

class VexaLeather : public VexaShaderBlock {
public:
    class LeatherNode : public VexaCellTextureNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;

    private:
        ShaderNode* cellColor = nullptr;
        ShaderNode* creaseColor = nullptr;
    };
    using LeatherFloatNode = VexaTexture3dAlphaNode;

    VexaLeather(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaLeatherCode; }
};

class VexaGranite : public VexaShaderBlock {
public:
    class GraniteNode : public VexaCellTextureNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;

    private:
        ShaderNode* color1 = nullptr;
        ShaderNode* color2 = nullptr;
        ShaderNode* color3 = nullptr;
        ShaderNode* fillerColor = nullptr;
        ShaderNode* mixRatio = nullptr; // linked, not read
    };
    using GraniteFloatNode = VexaTexture3dAlphaNode;

    VexaGranite(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaGraniteCode; }
};

class VexaRock : public VexaShaderBlock {
public:
    // Colour bounds from the balanced bounds of its two colours; its
    // Secondary colour is calcColor.
    class RockNode : public VexaColorTexture3dNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color minColor() const override { return balancedBoundOf({color1, color2}, false, false); }
        [[nodiscard]] Color maxColor() const override { return balancedBoundOf({color1, color2}, true, false); }

    private:
        ShaderNode* color1 = nullptr;
        ShaderNode* color2 = nullptr;
        ShaderNode* grainSize = nullptr;
        ShaderNode* diffusion = nullptr;
        ShaderNode* mixRatio = nullptr;
    };
    using RockFloatNode = VexaBalancedAlphaNode;

    VexaRock(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaRockCode; }
};

} // namespace kx
