// The node kinds the shader graph provides itself: constants, pass-through
// and component nodes that publish or override parts of compound values,
// the nodes behind compound and array channels, and the bases of photon and
// displacement shader outputs.
#pragma once

#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Vec.h"
#include "shading/ShaderNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TracedPhoton;

namespace kx {

class ArrayChannel;
class CompoundChannel;
class ShaderChannel;

// The simple type id of the compound values whose components can be
// referenced and overridden: Vec3, Vec2 and Color.
template <typename T>
inline constexpr int32_t kComponentValueTypeId = -1;
template <>
inline constexpr int32_t kComponentValueTypeId<Vec3<float>> = ShaderTypeVec3;
template <>
inline constexpr int32_t kComponentValueTypeId<Vec2<float>> = ShaderTypeVec2;
template <>
inline constexpr int32_t kComponentValueTypeId<Color> = ShaderTypeColor;

// A fixed value; constant and unbounded. The typed base supplies the
// conversions to the other value types.
template <typename Base, typename T>
class ConstantNodeT : public Base {
public:
    explicit ConstantNodeT(T value) : value(std::move(value)) {}
    [[nodiscard]] bool isConstant() const override { return true; }
    [[nodiscard]] const T& getValue() const { return value; }

protected:
    T value;
};

class FloatConstantNode : public ConstantNodeT<FloatNode, float> {
public:
    using ConstantNodeT::ConstantNodeT;
    [[nodiscard]] static std::unique_ptr<FloatConstantNode> create(float value);
    [[nodiscard]] float calcFloat(ShaderContext&) const override { return value; }
};

class IntConstantNode : public ConstantNodeT<IntNode, int> {
public:
    using ConstantNodeT::ConstantNodeT;
    [[nodiscard]] static std::unique_ptr<IntConstantNode> create(int value);
    [[nodiscard]] int calcInt(ShaderContext&) const override { return value; }
};

class BoolConstantNode : public ConstantNodeT<BoolNode, bool> {
public:
    using ConstantNodeT::ConstantNodeT;
    [[nodiscard]] static std::unique_ptr<BoolConstantNode> create(bool value);
    [[nodiscard]] bool calcBool(ShaderContext&) const override { return value; }
};

class ColorConstantNode : public ConstantNodeT<ColorNode, Color> {
public:
    using ConstantNodeT::ConstantNodeT;
    [[nodiscard]] static std::unique_ptr<ColorConstantNode> create(const Color& value);
    [[nodiscard]] Color calcColor(ShaderContext&) const override { return value; }
};

class Vec2ConstantNode : public ConstantNodeT<Vec2Node, Vec2<float>> {
public:
    using ConstantNodeT::ConstantNodeT;
    [[nodiscard]] static std::unique_ptr<Vec2ConstantNode> create(const Vec2<float>& value);
    [[nodiscard]] Vec2<float> calcVec2(ShaderContext&) const override { return value; }
};

class Vec3ConstantNode : public ConstantNodeT<Vec3Node, Vec3<float>> {
public:
    using ConstantNodeT::ConstantNodeT;
    [[nodiscard]] static std::unique_ptr<Vec3ConstantNode> create(const Vec3<float>& value);
    [[nodiscard]] Vec3<float> calcVec3(ShaderContext&) const override { return value; }
};

class StringConstantNode : public ConstantNodeT<StringNode, std::string> {
public:
    using ConstantNodeT::ConstantNodeT;
    [[nodiscard]] static std::unique_ptr<StringConstantNode> create(std::string value);
    [[nodiscard]] std::string calcString(ShaderContext&) const override { return value; }
};

class MatrixConstantNode : public ConstantNodeT<MatrixNode, Mtx4<float>> {
public:
    using ConstantNodeT::ConstantNodeT;
    [[nodiscard]] static std::unique_ptr<MatrixConstantNode> create(const Mtx4<float>& value);
    [[nodiscard]] Mtx4<float> calcMatrix(ShaderContext&) const override { return value; }
};

// Carries no value.
class VoidConstantNode : public VoidNode {
public:
    [[nodiscard]] static std::unique_ptr<VoidConstantNode> create();
    [[nodiscard]] bool isConstant() const override { return true; }
};

// Publishes one of its block's inputs as an output of the same name. The
// float bounds, constancy and primary calc operations forward to the input's
// node; the secondary twins reach it through its primary operations.
// Without that node the operations answer the type-error defaults.
class PropagationNode : public ShaderNode {
public:
    PropagationNode(const ShaderType& type, std::string inputName);

    // Takes the node of the input; true also when there is none.
    [[nodiscard]] bool init(ShaderBlock& block) override;

    [[nodiscard]] float minFloat() const override;
    [[nodiscard]] float maxFloat() const override;
    [[nodiscard]] bool isConstant() const override;
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] int calcInt(ShaderContext& context) const override;
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;
    [[nodiscard]] Vec2<float> calcVec2(ShaderContext& context) const override;
    [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;
    [[nodiscard]] bool calcBool(ShaderContext& context) const override;
    [[nodiscard]] Mtx4<float> calcMatrix(ShaderContext& context) const override;
    [[nodiscard]] std::string calcString(ShaderContext& context) const override;

    [[nodiscard]] const ShaderNode* getSource() const { return source; }
    [[nodiscard]] const std::string& getInputName() const { return inputName; }

private:
    std::string inputName;
    ShaderNode* source = nullptr; // borrowed, set by init
};

// A Float output holding component `index` of its block's output
// `parentOutputName`, of type T (Vec3, Vec2 or Color). Only the float
// operations are its own; without the parent they answer the type-error
// defaults.
template <typename T>
class ChildReferenceNode : public ShaderNode {
public:
    ChildReferenceNode(std::string parentOutputName, int index);

    // Takes the parent output; true also when there is none.
    [[nodiscard]] bool init(ShaderBlock& block) override;

    // The parent's bounds of the component; unbounded for Vec2 parents.
    [[nodiscard]] float minFloat() const override;
    [[nodiscard]] float maxFloat() const override;
    [[nodiscard]] bool isConstant() const override;
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override;

    [[nodiscard]] const std::string& getParentOutputName() const { return parentOutputName; }

private:
    std::string parentOutputName;
    int index;
    ShaderNode* parent = nullptr; // borrowed, set by init
};

using Vec3ChildReferenceNode = ChildReferenceNode<Vec3<float>>;
using Vec2ChildReferenceNode = ChildReferenceNode<Vec2<float>>;
using ColorChildReferenceNode = ChildReferenceNode<Color>;

// A value of type T (Vec3, Vec2 or Color) read from the input `baseName`
// with component `index` replaced by the float of the input `overrideName`.
// Colour overrides also answer Vec3 (r, g, b) and their colour bounds; Vec3
// overrides also answer colours (x, y, z, 0). Every other operation is the
// type-error default, as is every operation before init has found both
// inputs.
template <typename T>
class OverrideNode : public ShaderNode {
public:
    OverrideNode(std::string baseName, std::string overrideName, int index);

    // Takes both inputs' nodes; false (silently) unless both exist.
    [[nodiscard]] bool init(ShaderBlock& block) override;
    [[nodiscard]] bool isConstant() const override;

    [[nodiscard]] Color minColor() const override;
    [[nodiscard]] Color maxColor() const override;
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;
    [[nodiscard]] Vec2<float> calcVec2(ShaderContext& context) const override;
    [[nodiscard]] Vec2<float> calcVec2Secondary(ShaderContext& context) const override;
    [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;
    [[nodiscard]] Vec3<float> calcVec3Secondary(ShaderContext& context) const override;

    [[nodiscard]] const std::string& getBaseName() const { return baseName; }
    [[nodiscard]] const std::string& getOverrideName() const { return overrideName; }

private:
    std::string baseName;
    std::string overrideName;
    int index;
    ShaderNode* base = nullptr;         // borrowed, set by init
    ShaderNode* overrideNode = nullptr; // borrowed, set by init
};

using Vec3OverrideNode = OverrideNode<Vec3<float>>;
using Vec2OverrideNode = OverrideNode<Vec2<float>>;
using ColorOverrideNode = OverrideNode<Color>;

// The borrowed nodes of a compound or array channel's members, collected
// again at every link pass. The calc operations are the type-error
// defaults: consumers read the listed nodes one by one.
class MemberListNode : public ShaderNode {
public:
    using ShaderNode::ShaderNode;

    // True when every listed node is constant (also for none).
    [[nodiscard]] bool isConstant() const override;
    // Prepares the listed nodes in order; false at the first failure.
    [[nodiscard]] bool prepare(ShaderLinkContext& context) override;

    [[nodiscard]] size_t size() const { return nodes.size(); }

protected:
    // Lists the members' nodes in order, up to the first member without one.
    void collect(const std::vector<ShaderChannel*>& members);
    // Unchecked: callers stay below size().
    [[nodiscard]] ShaderNode* at(size_t index) const { return nodes[index]; }

private:
    std::vector<ShaderNode*> nodes;
};

// The node of a compound channel; typed like the channel's compound.
class CompoundNode : public MemberListNode {
public:
    explicit CompoundNode(CompoundChannel& channel);

    // Re-types the node from its channel and collects the members' nodes;
    // the channel calls it in every link pass.
    void refresh();
    // Unchecked: callers stay below size().
    [[nodiscard]] ShaderNode* getMember(size_t index) const { return at(index); }

private:
    CompoundChannel& channel;
};

// The node of an array channel; typed like the channel at construction.
class ArrayNode : public MemberListNode {
public:
    explicit ArrayNode(ArrayChannel& channel);

    // Collects the elements' nodes; the channel calls it in every link pass.
    void refresh();
    // Unchecked: callers stay below size().
    [[nodiscard]] ShaderNode* getElement(size_t index) const { return at(index); }

private:
    ArrayChannel& channel;
};

// Base of the outputs of photon-shader blocks; typed Int.
class PhotonShaderNode : public ShaderNode {
public:
    PhotonShaderNode();

    // Handles `photon` at the context's hit; returns how many photons were
    // stored. Called from every photon-emitter thread.
    [[nodiscard]] virtual int shadePhoton(ShaderContext& context, TracedPhoton& photon) const = 0;
    // The node's flag byte; 1 unless a subclass changes it.
    [[nodiscard]] virtual uint8_t hasSpecularTransport() const { return flags; }

protected:
    uint8_t flags = 1;
};

// Base of the outputs of displacement blocks: resolves the "displacement"
// and "kxrDisplacementScale" inputs; subclasses compute the displacement
// from the two.
class DisplacementShaderNode : public FloatNode {
public:
    DisplacementShaderNode() = default;

    // False without a float "displacement" input. A missing scale input is
    // reported by the link operation and replaced by the constant 1.0.
    [[nodiscard]] bool init(ShaderBlock& block) override;

protected:
    ShaderNode* displacement = nullptr; // borrowed, set by init
    ShaderNode* scale = nullptr;        // borrowed or defaultScale, set by init

private:
    std::unique_ptr<FloatConstantNode> defaultScale; // made by the first init that needs it
};

extern template class ChildReferenceNode<Vec3<float>>;
extern template class ChildReferenceNode<Vec2<float>>;
extern template class ChildReferenceNode<Color>;
extern template class OverrideNode<Vec3<float>>;
extern template class OverrideNode<Vec2<float>>;
extern template class OverrideNode<Color>;

} // namespace kx
