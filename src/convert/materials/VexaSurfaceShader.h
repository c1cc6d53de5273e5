// The blocks of the host nodes that act as a material, or as a material's
// displacement, without the material light loop: surfaceShader (43),
// displacementShader (42) and shadingMap (47).
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/materials/SurfaceShaderNode.h"
#include "shading/StructuralNodes.h"

namespace kx {

inline constexpr int kVexaDisplacementShaderCode = 42;
inline constexpr int kVexaSurfaceShaderCode = 43;
inline constexpr int kVexaShaderMapCode = 47;

// The bounds of an input: its value on the link-time context when it is
// constant, its own bounds otherwise.
[[nodiscard]] Color inputMinColor(const ShaderNode& input);
[[nodiscard]] Color inputMaxColor(const ShaderNode& input);
[[nodiscard]] float inputMinFloat(const ShaderNode& input);
[[nodiscard]] float inputMaxFloat(const ShaderNode& input);

// Passes "outColor" through with what is seen through "outTransparency"
// added; alpha is the luminance of "outMatteOpacity" plus the seen alpha.
class VexaSurfaceShader : public VexaShaderBlock {
public:
    VexaSurfaceShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaSurfaceShaderCode; }

    // Carries the material base's fields but links only its own four inputs
    // and runs no light loop.
    class SurfaceColorNode : public SurfaceShaderNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;
        [[nodiscard]] Color minColor() const override;
        [[nodiscard]] Color maxColor() const override;

    private:
        template <bool Secondary>
        [[nodiscard]] Color shade(ShaderContext& context) const;
        ShaderNode* color = nullptr;
        ShaderNode* transparency = nullptr;
        ShaderNode* glow = nullptr; // linked so that a missing one fails, never read
        ShaderNode* matteOpacity = nullptr;
    };
};

// "displacement" times "kxrDisplacementScale" (1 when the node has none).
class VexaDisplacementShader : public VexaShaderBlock {
public:
    VexaDisplacementShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaDisplacementShaderCode; }

    class DisplacementFloatNode : public DisplacementShaderNode {
    public:
        [[nodiscard]] float calcFloat(ShaderContext& context) const override;
        [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }
        // The displacement's bounds times the scale read at link time, in
        // order whatever the scale's sign.
        [[nodiscard]] float minFloat() const override;
        [[nodiscard]] float maxFloat() const override;
    };
};

// The coordinate a shading map reads from colour c: code 0 hue / 360, 1
// saturation, 2 value, 3 red, 4 green, 5 blue, 6 luminance, any other 0.
[[nodiscard]] float shaderMapCoordinate(const Color& c, int code);

// Looks "shadingMapColor" up at the coordinate the two map functions make of
// "color", with the alpha of "color".
class VexaShaderMap : public VexaShaderBlock {
public:
    VexaShaderMap(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaShaderMapCode; }

    // Sets the context's UV offset so that the network below sees the mapped
    // coordinate as its "uvCoord", and puts the earlier offset back after.
    class ShaderMapColor : public ColorNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;
        [[nodiscard]] Color minColor() const override;
        [[nodiscard]] Color maxColor() const override;

    private:
        template <bool Secondary>
        [[nodiscard]] Color shade(ShaderContext& context) const;
        ShaderNode* mapFunctionU = nullptr;
        ShaderNode* mapFunctionV = nullptr;
        ShaderNode* color = nullptr;
        ShaderNode* mapColor = nullptr;
    };

    // "transparency" with alpha 1; the secondary form is the primary one.
    class ShaderMapTransparency : public ColorNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return calcColor(context); }
        [[nodiscard]] Color minColor() const override;
        [[nodiscard]] Color maxColor() const override;

    private:
        ShaderNode* transparency = nullptr;
    };
};

} // namespace kx
