// Four small one-output blocks: clearCoat (79), unitConversion and its two
// time variants (52, reporting the host block's code), time (51, reporting
// the host block's code) and distanceBetween (50).
#pragma once

#include "convert/VexaShaderBlock.h"
#include "shading/ShaderNode.h"

namespace kx {

inline constexpr int kVexaClearCoatCode = 79;
inline constexpr int kVexaDistanceBetweenCode = 50;

// True when every element is within 1e-6 of the identity's; NaN is not.
[[nodiscard]] bool matrixIsIdentity(const Mtx4<float>& m);

// A Fresnel-style coat factor from "index" and the cosine between the ray and
// the normal (neither normalised).
class VexaClearCoat : public VexaShaderBlock {
public:
    VexaClearCoat(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaClearCoatCode; }

    class OutputNode : public FloatNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] float calcFloat(ShaderContext& context) const override;

    private:
        ShaderNode* index = nullptr;
        ShaderNode* scale = nullptr;
        ShaderNode* bias = nullptr;
        ShaderNode* normal = nullptr;
        ShaderNode* direction = nullptr;
    };
};

// "input" of any type times "conversionFactor"; the output is Void-typed so
// that it can feed an input of any type.
class VexaUnitConversion : public VexaShaderBlock {
public:
    VexaUnitConversion(const VFnDependencyNode& node, float gammaExponent);

    class OutputNode : public ShaderNode {
    public:
        OutputNode();
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] float calcFloat(ShaderContext& context) const override;
        [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }
        [[nodiscard]] int calcInt(ShaderContext& context) const override;
        [[nodiscard]] int calcIntSecondary(ShaderContext& context) const override { return calcInt(context); }
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return calcColor(context); }
        [[nodiscard]] Vec2<float> calcVec2(ShaderContext& context) const override;
        [[nodiscard]] Vec2<float> calcVec2Secondary(ShaderContext& context) const override {
            return calcVec2(context);
        }
        [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;
        [[nodiscard]] Vec3<float> calcVec3Secondary(ShaderContext& context) const override {
            return calcVec3(context);
        }

    private:
        ShaderNode* factor = nullptr;
        ShaderNode* input = nullptr;
    };
};

// The frame being rendered in units of 1/6000 second, fixed when the network
// is prepared (1 before that).
class VexaTime : public VexaShaderBlock {
public:
    VexaTime(const VFnDependencyNode& node, float gammaExponent);

    class OutputNode : public FloatNode {
    public:
        [[nodiscard]] bool prepare(ShaderLinkContext& context) override;
        [[nodiscard]] float calcFloat(ShaderContext&) const override { return frame * unitsPerFrame; }
        [[nodiscard]] float minFloat() const override { return frame * unitsPerFrame; }
        [[nodiscard]] float maxFloat() const override { return frame * unitsPerFrame; }

    private:
        float frame = 1.0f;
        float unitsPerFrame = 1.0f;
    };
};

// |M1 point1 - M2 point2|; a constant matrix is read once when prepared and
// skipped when it is the identity.
class VexaDistanceBetween : public VexaShaderBlock {
public:
    VexaDistanceBetween(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaDistanceBetweenCode; }

    class OutputNode : public FloatNode {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] bool prepare(ShaderLinkContext& context) override;
        [[nodiscard]] float calcFloat(ShaderContext& context) const override;

    private:
        struct Placed {
            ShaderNode* point = nullptr;
            ShaderNode* matrix = nullptr;
            Mtx4<float> cached;
            bool constant = false;
            bool identity = false;
        };
        static void cache(Placed& placed);
        [[nodiscard]] static Vec3<float> place(const Placed& placed, ShaderContext& context);
        Placed first;
        Placed second;
    };
};

} // namespace kx
