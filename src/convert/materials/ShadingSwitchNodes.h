// The shading switches: singleShadingSwitch (82), doubleShadingSwitch (81)
// and tripleShadingSwitch (80) give each connected shape the value of its
// own "input" element and every other instance "default". Which element
// belongs to which shape is asked of the host once, while linking.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/materials/UtilityBounds.h"
#include "shading/ShaderNode.h"

#include <map>
#include <string>
#include <vector>

namespace kx {

inline constexpr int kVexaTripleSwitchCode = 80;
inline constexpr int kVexaDoubleSwitchCode = 81;
inline constexpr int kVexaSingleSwitchCode = 82;

// Appends to `shapes` the long names of the shapes of host type `shapeType`
// connected to `nodeName`.input, in the host's order. A name that could
// change the command is refused with an ERROR and gives no shapes; false
// when the connections could not be listed.
bool listShapeConnections(const std::string& nodeName, const std::string& shapeType,
                          std::vector<std::string>& shapes);

// What one switch value type needs: its typed base, its link, its
// evaluation and its bounds.
template <typename T>
struct SwitchValue;

template <>
struct SwitchValue<float> {
    using Base = FloatNode;
};
template <>
struct SwitchValue<Vec2<float>> {
    using Base = Vec2Node;
};
template <>
struct SwitchValue<Vec3<float>> {
    using Base = Vec3Node;
};

// The shared part of the three switch outputs. Instances are named by the
// long (DAG path) name of their shape, which is what the map is keyed by.
template <typename T>
class ShadingSwitchNode : public SwitchValue<T>::Base {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override;

protected:
    [[nodiscard]] T pick(ShaderContext& context, bool secondary) const;
    // Over every element that a shape reaches and "default", which the
    // unmapped instances get.
    [[nodiscard]] T lower() const { return bound(BoundSide::Lower); }
    [[nodiscard]] T upper() const { return bound(BoundSide::Upper); }

private:
    [[nodiscard]] T bound(BoundSide side) const;
    [[nodiscard]] const ShaderNode* chosen(const ShaderContext& context) const;
    std::map<std::string, ShaderNode*> entries; // nodes owned by the block's channels
    ShaderNode* fallback = nullptr;
};

class VexaSingleSwitch : public VexaShaderBlock {
public:
    VexaSingleSwitch(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaSingleSwitchCode; }

    class SwitchNode : public ShadingSwitchNode<float> {
    public:
        [[nodiscard]] float calcFloat(ShaderContext& context) const override { return pick(context, false); }
        [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return pick(context, true); }
        [[nodiscard]] float minFloat() const override { return lower(); }
        [[nodiscard]] float maxFloat() const override { return upper(); }
        [[nodiscard]] bool isConstant() const override { return false; }
    };
};

class VexaDoubleSwitch : public VexaShaderBlock {
public:
    VexaDoubleSwitch(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaDoubleSwitchCode; }

    class SwitchNode : public ShadingSwitchNode<Vec2<float>> {
    public:
        [[nodiscard]] Vec2<float> calcVec2(ShaderContext& context) const override { return pick(context, false); }
        [[nodiscard]] Vec2<float> calcVec2Secondary(ShaderContext& context) const override {
            return pick(context, true);
        }
        [[nodiscard]] Vec2<float> minVec2() const override { return lower(); }
        [[nodiscard]] Vec2<float> maxVec2() const override { return upper(); }
        [[nodiscard]] bool isConstant() const override { return false; }
    };
};

class VexaTripleSwitch : public VexaShaderBlock {
public:
    VexaTripleSwitch(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaTripleSwitchCode; }

    class SwitchNode : public ShadingSwitchNode<Vec3<float>> {
    public:
        [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override { return pick(context, false); }
        [[nodiscard]] Vec3<float> calcVec3Secondary(ShaderContext& context) const override {
            return pick(context, true);
        }
        [[nodiscard]] Vec3<float> minVec3() const override { return lower(); }
        [[nodiscard]] Vec3<float> maxVec3() const override { return upper(); }
        [[nodiscard]] bool isConstant() const override { return false; }
    };
};

extern template class ShadingSwitchNode<float>;
extern template class ShadingSwitchNode<Vec2<float>>;
extern template class ShadingSwitchNode<Vec3<float>>;

} // namespace kx
