/*
 * Supplies the fallback behaviour that concrete shading nodes inherit. The base class answers
 * unbounded ranges, accepts initialisation and preparation, and meets a calc request it cannot
 * serve with a printed error and a fixed value. Each typed base that carries a value then routes
 * its conversions through its own virtual calc operation, so a derived node that overrides that
 * one operation gets the conversions with it. The link functions are used earlier, during init, to
 * find the input nodes those calc operations will pull from.
 */
#include "shading/ShaderNode.h"

#include "core/Log.h"
#include "shading/ShaderBlock.h"

#include <cfloat>
#include <climits>
#include <cmath>

namespace kx {

namespace {

// The lower bound is -FLT_MAX because FLT_MIN is the smallest positive normal float, not the most
// negative one. Alpha is unbounded too.
constexpr Color kColorLowest{-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
constexpr Color kColorHighest{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};

// Printed on every evaluation that reaches it: a network asking a node for a
// type it does not provide is a converter fault worth seeing per sample.
void typeError(const char* wanted, const ShaderType& type) {
    // The first name is the type the caller asked for, the second the type the node really has, so
    // the message tells both ends of the mismatch.
    printMessage(ERROR, kChannelShading, "Type error, calcing %s from a %s typed stream", wanted,
                 type.toString().c_str());
}

// The text is passed as an argument to "%s", so a percent sign in it is printed and not read as a
// format.
void notImplemented(const char* message) { printMessage(ERROR, kChannelShading, "%s", message); }

// Alpha is dropped, not multiplied in: (0.5, 0.2, 0.1, 0) gives (0.5, 0.2, 0.1).
Vec3<float> rgbOf(const Color& c) { return Vec3<float>(c.r, c.g, c.b); }

} // namespace

int truncateToInt(float value) {
    // NaN has to be caught first: it fails both comparisons below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(value)) return 0;
    // As a float this limit rounds up to 2147483648, so >= catches everything too large for an
    // int. The next float below is 2147483520, which the cast can hold.
    if (value >= 2147483647.0f) return INT_MAX;
    if (value <= -2147483648.0f) return INT_MIN;
    // In range here, so the cast is defined and drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<int>(value);
}

float ShaderNode::minFloat() const { return -FLT_MAX; }
// INT_MIN + 1 keeps the bound negatable.
int ShaderNode::minInt() const { return INT_MIN + 1; }
Color ShaderNode::minColor() const { return kColorLowest; }
Vec2<float> ShaderNode::minVec2() const { return Vec2<float>(-FLT_MAX, -FLT_MAX); }
Vec3<float> ShaderNode::minVec3() const { return Vec3<float>(-FLT_MAX, -FLT_MAX, -FLT_MAX); }
float ShaderNode::maxFloat() const { return FLT_MAX; }
// The mirror of minInt: negating either bound gives the other without overflow.
int ShaderNode::maxInt() const { return INT_MAX; }
Color ShaderNode::maxColor() const { return kColorHighest; }
Vec2<float> ShaderNode::maxVec2() const { return Vec2<float>(FLT_MAX, FLT_MAX); }
Vec3<float> ShaderNode::maxVec3() const { return Vec3<float>(FLT_MAX, FLT_MAX, FLT_MAX); }

// Accepts without looking at the block, so a node that reads no inputs needs no override.
bool ShaderNode::init(ShaderBlock&) { return true; }
bool ShaderNode::prepare(ShaderLinkContext&) { return true; }
// The cautious default: a constant node that does not override this is merely reported as varying,
// while a wrong true would let a changing value pass for a fixed one.
bool ShaderNode::isConstant() const { return false; }

float ShaderNode::calcFloat(ShaderContext&) const {
    typeError("float", type);
    return 0.0f;
}
// The call is virtual, so an overridden primary operation is used. A class with a separate
// secondary value must override every twin that should deliver it, because this default leads back
// to the primary path.
float ShaderNode::calcFloatSecondary(ShaderContext& context) const { return calcFloat(context); }

int ShaderNode::calcInt(ShaderContext&) const {
    typeError("int", type);
    return 0;
}
int ShaderNode::calcIntSecondary(ShaderContext& context) const { return calcInt(context); }

Color ShaderNode::calcColor(ShaderContext&) const {
    typeError("color", type);
    return Color(0, 0, 0, 0);
}
Color ShaderNode::calcColorSecondary(ShaderContext& context) const { return calcColor(context); }

// The default has length 1, so a caller that normalises it does not divide by zero.
Vec2<float> ShaderNode::calcVec2(ShaderContext&) const {
    typeError("Vec2", type);
    return Vec2<float>(1, 0);
}
Vec2<float> ShaderNode::calcVec2Secondary(ShaderContext& context) const { return calcVec2(context); }

Vec3<float> ShaderNode::calcVec3(ShaderContext&) const {
    typeError("Vec3", type);
    return Vec3<float>(1, 0, 0);
}
Vec3<float> ShaderNode::calcVec3Secondary(ShaderContext& context) const { return calcVec3(context); }

// Bool, matrix and string have no secondary twin; secondary evaluations use this same operation.
bool ShaderNode::calcBool(ShaderContext&) const {
    typeError("bool", type);
    return false;
}

// Callers use the value as it comes, so a defined one is returned.
Mtx4<float> ShaderNode::calcMatrix(ShaderContext&) const {
    typeError("Matrix", type);
    return Mtx4<float>();
}

std::string ShaderNode::calcString(ShaderContext&) const {
    typeError("string", type);
    return std::string();
}

// Returns the input's node itself, with no converting wrapper. A caller that links a float and
// later calls calcFloat therefore relies on the node's own conversion.
ShaderNode* ShaderNode::linkInput(const std::string& name, const ShaderType& wanted, ShaderBlock& block) {
    ShaderNode* node = block.getInputNode(name);
    // Tested before the type check, which dereferences the node; the two failures also get
    // different messages.
    if (!node) {
        printMessage(ERROR, kChannelShading, "Link Error: Input %s not found in %s", name.c_str(),
                     block.getName().c_str());
        return nullptr;
    }
    // The wanted type is the one asked and the node's type is the argument. Keep that order;
    // inputOrOverride in the sampling code uses it too.
    if (wanted.isCompatible(node->getType())) return node;
    printMessage(ERROR, kChannelShading, "Link Error: Type mismatch when linking attribute %s in %s (%s to %s)",
                 name.c_str(), block.getName().c_str(), wanted.toString().c_str(),
                 node->getType().toString().c_str());
    return nullptr;
}

// The typed link functions only fix the wanted type. They answer a plain ShaderNode, since
// compatibility is judged by the output type and not by the node's class.
ShaderNode* ShaderNode::linkColorInput(const std::string& name, ShaderBlock& block) {
    return linkInput(name, ShaderType(ShaderTypeColor), block);
}
ShaderNode* ShaderNode::linkBoolInput(const std::string& name, ShaderBlock& block) {
    return linkInput(name, ShaderType(ShaderTypeBool), block);
}
ShaderNode* ShaderNode::linkIntInput(const std::string& name, ShaderBlock& block) {
    return linkInput(name, ShaderType(ShaderTypeInt), block);
}
ShaderNode* ShaderNode::linkFloatInput(const std::string& name, ShaderBlock& block) {
    return linkInput(name, ShaderType(ShaderTypeFloat), block);
}
ShaderNode* ShaderNode::linkVec3Input(const std::string& name, ShaderBlock& block) {
    return linkInput(name, ShaderType(ShaderTypeVec3), block);
}
ShaderNode* ShaderNode::linkVec2Input(const std::string& name, ShaderBlock& block) {
    return linkInput(name, ShaderType(ShaderTypeVec2), block);
}
ShaderNode* ShaderNode::linkStringInput(const std::string& name, ShaderBlock& block) {
    return linkInput(name, ShaderType(ShaderTypeString), block);
}
ShaderNode* ShaderNode::linkMatrixInput(const std::string& name, ShaderBlock& block) {
    return linkInput(name, ShaderType(ShaderTypeMatrix), block);
}

// Colour.

ColorNode::ColorNode() : ShaderNode(ShaderType(ShaderTypeColor)) {}
// Goes through the virtual minColor, so a derived node that narrows its colour bounds narrows
// these as well.
Vec3<float> ColorNode::minVec3() const { return rgbOf(minColor()); }
Vec3<float> ColorNode::maxVec3() const { return rgbOf(maxColor()); }
float ColorNode::calcFloat(ShaderContext& context) const { return calcColor(context).luminance(); }
// The float and Vec3 conversions end here, so a derived node without this override prints the
// message for those requests too.
Color ColorNode::calcColor(ShaderContext&) const {
    notImplemented("calcColor not implemented in Color node");
    return Color(0, 0, 0, 0);
}
Vec3<float> ColorNode::calcVec3(ShaderContext& context) const { return rgbOf(calcColor(context)); }
// Overridden because the inherited twin would call calcVec3 and so deliver the primary colour.
Vec3<float> ColorNode::calcVec3Secondary(ShaderContext& context) const {
    return rgbOf(calcColorSecondary(context));
}

// Float.

FloatNode::FloatNode() : ShaderNode(ShaderType(ShaderTypeFloat)) {}
float FloatNode::calcFloat(ShaderContext&) const {
    notImplemented("calcFloat not implemented in Float node");
    return 0.0f;
}
// Truncation and the bool test can differ: 0.5 gives int 0 but bool true.
int FloatNode::calcInt(ShaderContext& context) const { return truncateToInt(calcFloat(context)); }
bool FloatNode::calcBool(ShaderContext& context) const { return isNonZero(calcFloat(context)); }

// Bool.

BoolNode::BoolNode() : ShaderNode(ShaderType(ShaderTypeBool)) {}
float BoolNode::calcFloat(ShaderContext& context) const { return calcBool(context) ? 1.0f : 0.0f; }
int BoolNode::calcInt(ShaderContext& context) const { return calcBool(context) ? 1 : 0; }
bool BoolNode::calcBool(ShaderContext&) const {
    notImplemented("calcBool not implemented in Bool node");
    return false;
}

// Int.

IntNode::IntNode() : ShaderNode(ShaderType(ShaderTypeInt)) {}
// Integers beyond 16777216 in magnitude may be rounded: 16777217 becomes 16777216.
float IntNode::calcFloat(ShaderContext& context) const { return static_cast<float>(calcInt(context)); }
int IntNode::calcInt(ShaderContext&) const {
    notImplemented("calcInt not implemented in Int node");
    return 0;
}
bool IntNode::calcBool(ShaderContext& context) const { return calcInt(context) != 0; }

// Vec3.

Vec3Node::Vec3Node() : ShaderNode(ShaderType(ShaderTypeVec3)) {}
// Alpha is fixed at 0 here and at 1 in maxColor, a range that holds the 0 alpha written by both
// colour conversions below.
Color Vec3Node::minColor() const {
    const Vec3<float> v = minVec3();
    return Color(v.x, v.y, v.z, 0);
}
Color Vec3Node::maxColor() const {
    const Vec3<float> v = maxVec3();
    return Color(v.x, v.y, v.z, 1);
}
// The sign is lost: (-2, 0, 0) gives 2, and (3, 4, 0) gives 5.
float Vec3Node::calcFloat(ShaderContext& context) const { return calcVec3(context).length(); }
Color Vec3Node::calcColor(ShaderContext& context) const {
    const Vec3<float> v = calcVec3(context);
    return Color(v.x, v.y, v.z, 0);
}
// Pulls the secondary vector; the inherited twin would go through calcColor to the primary one.
Color Vec3Node::calcColorSecondary(ShaderContext& context) const {
    const Vec3<float> v = calcVec3Secondary(context);
    return Color(v.x, v.y, v.z, 0);
}
Vec3<float> Vec3Node::calcVec3(ShaderContext&) const {
    notImplemented("calcVec3 not implemented in Vec3 node");
    return Vec3<float>(1, 0, 0);
}

// Vec2.

Vec2Node::Vec2Node() : ShaderNode(ShaderType(ShaderTypeVec2)) {}
// A node without its own calcVec2 gives 1 here, the length of the default (1, 0), after the
// message.
float Vec2Node::calcFloat(ShaderContext& context) const { return calcVec2(context).length(); }
Vec2<float> Vec2Node::calcVec2(ShaderContext&) const {
    notImplemented("calcVec2 not implemented in Vec2 node");
    return Vec2<float>(1, 0);
}

// String, Void, Matrix.

StringNode::StringNode() : ShaderNode(ShaderType(ShaderTypeString)) {}
// No conversions are offered, so a request for another type falls through to the base class's type
// error.
std::string StringNode::calcString(ShaderContext&) const {
    notImplemented("calcString not implemented in string node");
    return std::string();
}

// Overrides no calc operation, so every calc request to it ends in a type error.
VoidNode::VoidNode() : ShaderNode(ShaderType(ShaderTypeVoid)) {}

MatrixNode::MatrixNode() : ShaderNode(ShaderType(ShaderTypeMatrix)) {}
Mtx4<float> MatrixNode::calcMatrix(ShaderContext&) const {
    notImplemented("calcMatrix not implemented in matrix node");
    return Mtx4<float>();
}

} // namespace kx
