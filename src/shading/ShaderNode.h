// Shader nodes: the typed outputs of a shading network, evaluated by pulling
// values through their inputs for one shading sample at a time, and the
// typed bases from which converters derive their nodes.
#pragma once

#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Vec.h"
#include "shading/interfaces/ShaderType.h"

#include <string>

namespace kx {

class ShaderBlock;
class ShaderContext;
// Handed to the post-link pass by the material converter (scene, settings,
// name of the block being prepared); the graph passes it on unread.
class ShaderLinkContext;

// One typed output. Owned by the block that publishes it, or by the channel
// that made it. Built, linked and prepared on the translating thread; then
// the bound and calc operations are called from every render thread at once
// and must not change the node: everything that belongs to one evaluation
// lives in the caller's shader context. No value is cached.
//
// A primary calc operation of a type that the node does not provide prints
// "Type error, calcing <type> from a <node type> typed stream" (ERROR,
// channel 3) on every call and returns its fixed default. The secondary
// twins default to their primary operation.
class ShaderNode {
public:
    // Copies the output type.
    explicit ShaderNode(const ShaderType& type) : type(type) {}
    virtual ~ShaderNode() = default;
    ShaderNode(const ShaderNode&) = delete;
    ShaderNode& operator=(const ShaderNode&) = delete;

    // Smallest and largest value the node can produce for any sample; the
    // defaults say unbounded (-FLT_MAX / FLT_MAX in every component, int
    // bounds -2147483647 and 2147483647).
    [[nodiscard]] virtual float minFloat() const;
    [[nodiscard]] virtual int minInt() const;
    [[nodiscard]] virtual Color minColor() const;
    [[nodiscard]] virtual Vec2<float> minVec2() const;
    [[nodiscard]] virtual Vec3<float> minVec3() const;
    [[nodiscard]] virtual float maxFloat() const;
    [[nodiscard]] virtual int maxInt() const;
    [[nodiscard]] virtual Color maxColor() const;
    [[nodiscard]] virtual Vec2<float> maxVec2() const;
    [[nodiscard]] virtual Vec3<float> maxVec3() const;

    // Called at every link pass with the owning block: resolve inputs by
    // name (link operations below) and answer false when a required one is
    // missing. Base: true.
    [[nodiscard]] virtual bool init(ShaderBlock& block);
    // Called after linking; false reports a failure. Base: true.
    [[nodiscard]] virtual bool prepare(ShaderLinkContext& context);
    // True when the value does not depend on the sample. Base: false.
    [[nodiscard]] virtual bool isConstant() const;

    // Base: type error, 0.
    [[nodiscard]] virtual float calcFloat(ShaderContext& context) const;
    [[nodiscard]] virtual float calcFloatSecondary(ShaderContext& context) const;
    // Base: type error, 0.
    [[nodiscard]] virtual int calcInt(ShaderContext& context) const;
    [[nodiscard]] virtual int calcIntSecondary(ShaderContext& context) const;
    // Base: type error, (0, 0, 0, 0).
    [[nodiscard]] virtual Color calcColor(ShaderContext& context) const;
    [[nodiscard]] virtual Color calcColorSecondary(ShaderContext& context) const;
    // Base: type error, (1, 0).
    [[nodiscard]] virtual Vec2<float> calcVec2(ShaderContext& context) const;
    [[nodiscard]] virtual Vec2<float> calcVec2Secondary(ShaderContext& context) const;
    // Base: type error, (1, 0, 0).
    [[nodiscard]] virtual Vec3<float> calcVec3(ShaderContext& context) const;
    [[nodiscard]] virtual Vec3<float> calcVec3Secondary(ShaderContext& context) const;
    // Base: type error, false.
    [[nodiscard]] virtual bool calcBool(ShaderContext& context) const;
    // Base: type error, the identity.
    [[nodiscard]] virtual Mtx4<float> calcMatrix(ShaderContext& context) const;
    // Base: type error, empty.
    [[nodiscard]] virtual std::string calcString(ShaderContext& context) const;

    [[nodiscard]] const ShaderType& getType() const { return type; }

    // The forms callers outside the node's class use for composite values.
    [[nodiscard]] Color evalColor(ShaderContext& context) const { return calcColor(context); }
    [[nodiscard]] Color evalColorSecondary(ShaderContext& context) const { return calcColorSecondary(context); }
    [[nodiscard]] Vec2<float> evalVec2(ShaderContext& context) const { return calcVec2(context); }
    [[nodiscard]] Vec2<float> evalVec2Secondary(ShaderContext& context) const { return calcVec2Secondary(context); }
    [[nodiscard]] Vec3<float> evalVec3(ShaderContext& context) const { return calcVec3(context); }
    [[nodiscard]] Vec3<float> evalVec3Secondary(ShaderContext& context) const { return calcVec3Secondary(context); }
    [[nodiscard]] Mtx4<float> evalMatrix(ShaderContext& context) const { return calcMatrix(context); }

    // The node behind `block`'s input `name` when `wanted` is compatible
    // with its type; never takes ownership. Prints "Link Error: Input %s not
    // found in %s" or "Link Error: Type mismatch when linking attribute %s in
    // %s (%s to %s)" (ERROR, channel 3) and answers null otherwise. Used
    // inside init.
    [[nodiscard]] static ShaderNode* linkInput(const std::string& name, const ShaderType& wanted, ShaderBlock& block);
    [[nodiscard]] static ShaderNode* linkColorInput(const std::string& name, ShaderBlock& block);
    [[nodiscard]] static ShaderNode* linkBoolInput(const std::string& name, ShaderBlock& block);
    [[nodiscard]] static ShaderNode* linkIntInput(const std::string& name, ShaderBlock& block);
    [[nodiscard]] static ShaderNode* linkFloatInput(const std::string& name, ShaderBlock& block);
    [[nodiscard]] static ShaderNode* linkVec3Input(const std::string& name, ShaderBlock& block);
    [[nodiscard]] static ShaderNode* linkVec2Input(const std::string& name, ShaderBlock& block);
    [[nodiscard]] static ShaderNode* linkStringInput(const std::string& name, ShaderBlock& block);
    [[nodiscard]] static ShaderNode* linkMatrixInput(const std::string& name, ShaderBlock& block);

protected:
    // Only the compound node re-types itself, when its channel grows.
    void setType(const ShaderType& newType) { type = newType; }

private:
    ShaderType type;
};

// A float truncated toward zero, saturated to the int range; NaN gives 0.
[[nodiscard]] int truncateToInt(float value);
// Unequal to 0: 0, -0 and NaN give false.
[[nodiscard]] inline bool isNonZero(float value) { return value < 0.0f || value > 0.0f; }

// The typed bases. Each sets its output type, prints "calc<Type> not
// implemented in <Type> node" (ERROR, channel 3) with its type's default
// when its own calc operation is not overridden, and converts its value to
// the other types listed.

// Converts to float (luminance, alpha ignored) and Vec3 (r, g, b).
class ColorNode : public ShaderNode {
public:
    ColorNode();
    [[nodiscard]] Vec3<float> minVec3() const override;
    [[nodiscard]] Vec3<float> maxVec3() const override;
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;
    [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;
    [[nodiscard]] Vec3<float> calcVec3Secondary(ShaderContext& context) const override;
};

// Converts to int (truncated toward zero) and bool (unequal to 0).
class FloatNode : public ShaderNode {
public:
    FloatNode();
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] int calcInt(ShaderContext& context) const override;
    [[nodiscard]] bool calcBool(ShaderContext& context) const override;
};

// Converts to int and float (1 or 0).
class BoolNode : public ShaderNode {
public:
    BoolNode();
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] int calcInt(ShaderContext& context) const override;
    [[nodiscard]] bool calcBool(ShaderContext& context) const override;
};

// Converts to bool (not 0) and float.
class IntNode : public ShaderNode {
public:
    IntNode();
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] int calcInt(ShaderContext& context) const override;
    [[nodiscard]] bool calcBool(ShaderContext& context) const override;
};

// Converts to float (length) and colour (x, y, z, 0); its colour bounds
// carry alpha 0 below and 1 above.
class Vec3Node : public ShaderNode {
public:
    Vec3Node();
    [[nodiscard]] Color minColor() const override;
    [[nodiscard]] Color maxColor() const override;
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override;
    [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;
};

// Converts to float (length).
class Vec2Node : public ShaderNode {
public:
    Vec2Node();
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] Vec2<float> calcVec2(ShaderContext& context) const override;
};

class StringNode : public ShaderNode {
public:
    StringNode();
    [[nodiscard]] std::string calcString(ShaderContext& context) const override;
};

// Carries no value; every host block publishes one as its "message" output.
class VoidNode : public ShaderNode {
public:
    VoidNode();
};

class MatrixNode : public ShaderNode {
public:
    MatrixNode();
    [[nodiscard]] Mtx4<float> calcMatrix(ShaderContext& context) const override;
};

} // namespace kx
