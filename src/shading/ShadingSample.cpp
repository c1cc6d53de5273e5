/*
 * Answers a material's shading values for one sample by evaluating nodes that were looked up
 * beforehand. A fill call gathers the node pointers and the constant global illumination factors
 * from a block; the accessors then pick a field and hand it to a few shared helpers. Those helpers
 * replace absent data or nodes by fixed values and run the evaluations they make inside a nesting
 * level of the caller's context. The constancy queries follow the same substitution rules, so they
 * agree with what the evaluations return.
 */
#include "shading/ShadingSample.h"

#include "raytrace/ShaderContext.h"
#include "raytrace/hit/Intersection.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderNode.h"

namespace kx {

namespace {

// The input `name` when its node is compatible with `wanted`, else the
// output `overrideName`.
ShaderNode* inputOrOverride(const ShaderBlock& block, const char* name, int32_t wanted, const char* overrideName) {
    // The input wins over the override output.
    ShaderNode* node = block.getInputNode(name);
    // An incompatible input is passed over silently, unlike in ShaderNode::linkInput, which prints
    // an error.
    if (node && ShaderType(wanted).isCompatible(node->getType())) return node;
    // The output's type is not checked. A null answer is stored as it is, and the accessors treat
    // it as an absent node.
    return block.getOutputNode(overrideName);
}

// The factor is written only after a successful read, so a block without the input leaves the
// value already there. Filling the same data again from such a block therefore keeps the earlier
// factor and does not return to a default.
void readFactor(const ShaderBlock& block, const char* name, float& factor) {
    float value = 0.0f;
    if (block.getConstantFloat(name, value, true)) factor = value;
}

// Runs one material evaluation inside the context's nesting register and,
// for secondary evaluations, with the secondary flag set; both are put back
// afterwards so nested evaluations see their caller's state again.
template <typename Eval>
auto nested(ShaderContext& context, bool secondary, Eval eval) {
    // The old value is saved, not assumed to be 0, because this evaluation may itself run inside a
    // secondary one.
    const uint8_t savedSecondary = context.secondary;
    context.pushEvalNesting();
    // The flag is only ever raised here. A primary evaluation started while it is already 1 keeps
    // it at 1, so nodes further down still see that they serve a secondary evaluation.
    if (secondary) context.secondary = 1;
    // The result is held in a local so that the context can be put back before returning; the
    // callable must therefore return a value.
    auto value = eval();
    context.popEvalNesting();
    context.secondary = savedSecondary;
    return value;
}

// The member pointer selects the node, which lets one helper serve every plain colour of the
// material.
Color colorOf(const ShadingSampleData* data, ShaderNode* ShadingSampleData::*field, ShaderContext& context,
              bool secondary) {
    const ShaderNode* node = data ? data->*field : nullptr;
    // Leaves before the nesting level is pushed, so an absent node does not touch the context.
    if (!node) return colorBlack;
    return nested(context, secondary, [&] {
        // The secondary choice acts twice: this call picks the twin on the node itself, while the
        // flag set by nested is visible to whatever the node evaluates in turn.
        return secondary ? node->evalColorSecondary(context) : node->evalColor(context);
    });
}

// Has no secondary form: the primary operation is called, and the context's flag stays as the
// caller left it.
float floatOf(const ShadingSampleData* data, ShaderNode* ShadingSampleData::*field, ShaderContext& context) {
    const ShaderNode* node = data ? data->*field : nullptr;
    if (!node) return 0.0f;
    return nested(context, false, [&] { return node->calcFloat(context); });
}

// Colour times float in all four channels, the float evaluated first.
Color productOf(const ShadingSampleData* data, ShaderNode* ShadingSampleData::*colorField,
                ShaderNode* ShadingSampleData::*floatField, ShaderContext& context, bool secondary) {
    const ShaderNode* colorNode = data ? data->*colorField : nullptr;
    const ShaderNode* floatNode = data ? data->*floatField : nullptr;
    // Both factors are needed. With one missing the product is black and the other is not
    // evaluated.
    if (!colorNode || !floatNode) return colorBlack;
    // Both nodes run inside a single nesting level and under the same secondary flag.
    return nested(context, secondary, [&] {
        const float f = secondary ? floatNode->calcFloatSecondary(context) : floatNode->calcFloat(context);
        const Color c = secondary ? colorNode->evalColorSecondary(context) : colorNode->evalColor(context);
        // For example, colour (0.8, 0.4, 0.2, 1) with float 0.5 gives (0.4, 0.2, 0.1, 0.5).
        return colorScale(c, f);
    });
}

// A missing node counts as constant because colorOf and floatOf then answer a fixed value, black
// or 0, for every sample.
bool constantOf(const ShadingSampleData* data, ShaderNode* ShadingSampleData::*field) {
    const ShaderNode* node = data ? data->*field : nullptr;
    return !node || node->isConstant();
}

// True when either node is missing.
bool bothConstant(const ShadingSampleData* data, ShaderNode* ShadingSampleData::*a, ShaderNode* ShadingSampleData::*b) {
    const ShaderNode* x = data ? data->*a : nullptr;
    const ShaderNode* y = data ? data->*b : nullptr;
    // Matches productOf: a varying colour with no diffuse node is still constant, since the
    // product is black at every sample.
    return !x || !y || (x->isConstant() && y->isConstant());
}

// Without a normal node the normal of the hit surface is used, and without a hit a default vector.
// Neither fallback evaluates a node, so no nesting level is pushed.
Vec3<float> normalOf(const ShadingSampleData* data, ShaderContext& context, bool secondary) {
    const ShaderNode* node = data ? data->normal : nullptr;
    if (!node) return context.intersection ? context.intersection->normal : Vec3<float>();
    return nested(context, secondary, [&] {
        return secondary ? node->evalVec3Secondary(context) : node->evalVec3(context);
    });
}

using D = ShadingSampleData;

} // namespace

// Stores borrowed pointers: the nodes stay with their block or channel and must outlive this data.
// Run it before the data is sampled, and again if the block's inputs come to be served by other
// nodes.
void ShadingSampleData::fill(const ShaderBlock& block) {
    color = inputOrOverride(block, "color", ShaderTypeColor, "colorOverride");
    transparency = inputOrOverride(block, "transparency", ShaderTypeColor, "transparencyOverride");
    specularColor = inputOrOverride(block, "specularColor", ShaderTypeColor, "specularOverride");
    reflectivity = inputOrOverride(block, "reflectivity", ShaderTypeFloat, "reflectivityOverride");
    diffuse = inputOrOverride(block, "diffuse", ShaderTypeFloat, "diffuseOverride");
    // From here on the inputs are taken without a type check or an override output. A missing one
    // stays null; one of a type that cannot deliver the requested value prints a type error when
    // evaluated and gives the node's default.
    refractiveIndex = block.getInputNode("refractiveIndex");
    shadowAttenuation = block.getInputNode("shadowAttenuation");
    translucenceDepth = block.getInputNode("translucenceDepth");
    // The field is filled from the world space input, so the value can stand in for the
    // intersection's normal in normalOf.
    normal = block.getInputNode("normalWorld");
    reflectedColor = block.getInputNode("reflectedColor");
    refractions = block.getInputNode("refractions");
    incandescence = block.getInputNode("incandescence");
    // The factors are read once as plain floats, so their accessors need no context and do no
    // evaluation.
    readFactor(block, "kxrGIPrimaryIntensity", giPrimaryIntensity);
    readFactor(block, "kxrGIPrimarySaturation", giPrimarySaturation);
    readFactor(block, "kxrGISecondaryIntensity", giSecondaryIntensity);
    readFactor(block, "kxrGISecondarySaturation", giSecondarySaturation);
    readFactor(block, "kxrGIDiffuseBoost", giDiffuseBoost);
    readFactor(block, "kxrGISpecularScale", giSpecularScale);
    readFactor(block, "kxrGIEmissiveScale", giEmissiveScale);
}

Color ShadingSample::color(ShaderContext& context) const { return colorOf(data, &D::color, context, false); }
Color ShadingSample::colorSecondary(ShaderContext& context) const { return colorOf(data, &D::color, context, true); }
bool ShadingSample::isColorConstant() const { return constantOf(data, &D::color); }

// Black when either the colour or the diffuse node is missing, even if the other has a value.
Color ShadingSample::diffuseColor(ShaderContext& context) const {
    return productOf(data, &D::color, &D::diffuse, context, false);
}
Color ShadingSample::diffuseColorSecondary(ShaderContext& context) const {
    return productOf(data, &D::color, &D::diffuse, context, true);
}
bool ShadingSample::isDiffuseColorConstant() const { return bothConstant(data, &D::color, &D::diffuse); }
// Only reported: diffuseColor does not multiply it in, so a caller that wants the boost applies
// it. Without data it is the neutral 1.
float ShadingSample::giDiffuseBoost() const { return data ? data->giDiffuseBoost : 1.0f; }

Color ShadingSample::incandescence(ShaderContext& context) const {
    return colorOf(data, &D::incandescence, context, false);
}
Color ShadingSample::incandescenceSecondary(ShaderContext& context) const {
    return colorOf(data, &D::incandescence, context, true);
}
bool ShadingSample::isIncandescenceConstant() const { return constantOf(data, &D::incandescence); }
// Like the diffuse boost, this is not applied by the incandescence accessors.
float ShadingSample::giEmissiveScale() const { return data ? data->giEmissiveScale : 1.0f; }

Color ShadingSample::specularReflectance(ShaderContext& context) const {
    return productOf(data, &D::specularColor, &D::reflectivity, context, false);
}
Color ShadingSample::specularReflectanceSecondary(ShaderContext& context) const {
    return productOf(data, &D::specularColor, &D::reflectivity, context, true);
}
// Needs both nodes constant when both exist; a fixed specular colour with a varying reflectivity
// answers false.
bool ShadingSample::isSpecularReflectanceConstant() const {
    return bothConstant(data, &D::specularColor, &D::reflectivity);
}
// Kept apart from specularReflectance, which returns the unscaled product.
float ShadingSample::giSpecularScale() const { return data ? data->giSpecularScale : 1.0f; }

Color ShadingSample::transparency(ShaderContext& context) const {
    return colorOf(data, &D::transparency, context, false);
}
Color ShadingSample::transparencySecondary(ShaderContext& context) const {
    return colorOf(data, &D::transparency, context, true);
}
bool ShadingSample::isTransparencyConstant() const { return constantOf(data, &D::transparency); }

Color ShadingSample::reflectedColor(ShaderContext& context) const {
    return colorOf(data, &D::reflectedColor, context, false);
}
Color ShadingSample::reflectedColorSecondary(ShaderContext& context) const {
    return colorOf(data, &D::reflectedColor, context, true);
}
bool ShadingSample::isReflectedColorConstant() const { return constantOf(data, &D::reflectedColor); }

// The factor alone, without the colour: it can be nonzero for a material whose diffuseColor is
// black for want of a colour node.
float ShadingSample::diffuse(ShaderContext& context) const { return floatOf(data, &D::diffuse, context); }
bool ShadingSample::isDiffuseConstant() const { return constantOf(data, &D::diffuse); }
// A material without this node answers 0, not 1, so a caller that divides by the index must expect
// 0.
float ShadingSample::refractiveIndex(ShaderContext& context) const {
    return floatOf(data, &D::refractiveIndex, context);
}
bool ShadingSample::isRefractiveIndexConstant() const { return constantOf(data, &D::refractiveIndex); }
float ShadingSample::shadowAttenuation(ShaderContext& context) const {
    return floatOf(data, &D::shadowAttenuation, context);
}
bool ShadingSample::isShadowAttenuationConstant() const { return constantOf(data, &D::shadowAttenuation); }
float ShadingSample::translucenceDepth(ShaderContext& context) const {
    return floatOf(data, &D::translucenceDepth, context);
}
bool ShadingSample::isTranslucenceDepthConstant() const { return constantOf(data, &D::translucenceDepth); }

// Only the reflectivity is evaluated, but without a colour node the
// material has no reflectivity colour.
Color ShadingSample::reflectivityColor(ShaderContext& context) const {
    if (!data || !data->color || !data->reflectivity) return colorBlack;
    const ShaderNode* node = data->reflectivity;
    // A reflectivity of 0.3 scales white by 0.3, giving a grey. The specular colour takes no part,
    // unlike in specularReflectance.
    const float r = nested(context, false, [&] { return node->calcFloat(context); });
    return colorScale(colorWhite, r);
}
Color ShadingSample::reflectivityColorSecondary(ShaderContext& context) const {
    if (!data || !data->color || !data->reflectivity) return colorBlack;
    const ShaderNode* node = data->reflectivity;
    // Passing true raises the secondary flag for the nodes below, to go with the secondary
    // operation called here.
    const float r = nested(context, true, [&] { return node->calcFloatSecondary(context); });
    return colorScale(colorWhite, r);
}
// The colour node's constancy counts as well, so a varying colour with a fixed reflectivity
// answers false, which is the cautious side.
bool ShadingSample::isReflectivityColorConstant() const { return bothConstant(data, &D::color, &D::reflectivity); }

Vec3<float> ShadingSample::normal(ShaderContext& context) const { return normalOf(data, context, false); }
Vec3<float> ShadingSample::normalSecondary(ShaderContext& context) const { return normalOf(data, context, true); }

// Takes no context, so the answer belongs to the whole material and not to a sample.
bool ShadingSample::refractions() const {
    if (!data || !data->refractions) return false;
    // A fresh local context is used, so no caller's nesting or secondary flag is involved and
    // nested is not needed. The node sees the zero context in place of a real hit.
    ShaderContext zero = ShaderContext::makeZeroContext();
    return data->refractions->calcBool(zero);
}

// Without data the four intensity and saturation factors are 1, which leaves a value multiplied by
// them unchanged.
float ShadingSample::giPrimaryIntensity() const { return data ? data->giPrimaryIntensity : 1.0f; }
float ShadingSample::giPrimarySaturation() const { return data ? data->giPrimarySaturation : 1.0f; }
float ShadingSample::giSecondaryIntensity() const { return data ? data->giSecondaryIntensity : 1.0f; }
float ShadingSample::giSecondarySaturation() const { return data ? data->giSecondarySaturation : 1.0f; }

} // namespace kx
