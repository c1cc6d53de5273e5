/*
 * Supplies four small calculations to a shading network: a coat factor, a scaling by a conversion
 * factor, the current frame as a time, and the distance between two transformed points. Each
 * constructor registers one output node under its plug name. That node's init links the inputs,
 * prepare fixes what can be read ahead of rendering, and the calc methods then run per shading
 * point. Linking stops at the first input that fails, so a calc method tests only the pointer
 * linked last to know that the whole set is present; keep that order when adding inputs.
 */
#include "convert/materials/SmallUtilityNodes.h"

#include "config/RenderSettings.h"
#include "convert/ShaderLinkContext.h"
#include "convert/materials/SurfaceShaderNode.h"
#include "core/Log.h"
#include "shading/ShaderBlock.h"

#include <cmath>
#include <memory>

namespace kx {

bool matrixIsIdentity(const Mtx4<float>& m) {
    for (int i = 0; i < 16; ++i) {
        // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, whether it is stored by rows
        // or by columns.
        const float expected = i % 5 == 0 ? 1.0f : 0.0f;
        // Written so that a NaN element fails the test.
        if (!(std::fabs(m.m[i] - expected) <= 1e-6f)) return false;
    }
    return true;
}

VexaClearCoat::VexaClearCoat(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outValue", std::make_unique<OutputNode>());
}

bool VexaClearCoat::OutputNode::init(ShaderBlock& block) {
    index = linkFloatInput("index", block);
    if (!index) return false;
    scale = linkFloatInput("scale", block);
    if (!scale) return false;
    bias = linkFloatInput("bias", block);
    if (!bias) return false;
    normal = linkVec3Input("normalWorld", block);
    if (!normal) return false;
    direction = linkVec3Input("rayDirectionWorld", block);
    return direction != nullptr;
}

float VexaClearCoat::OutputNode::calcFloat(ShaderContext& context) const {
    if (!direction) return 0.0f;
    const Vec3<float> D = direction->evalVec3(context);
    const Vec3<float> N = normal->evalVec3(context);
    const float n = index->calcFloat(context);
    // Reflectance at normal incidence for an index n against 1: n = 1.5 gives 0.25 / 6.25 = 0.04.
    const float R0 = (1.0f - n) * (1.0f - n) / ((1.0f + n) * (1.0f + n));
    const float c = D.x * N.x + D.y * N.y + D.z * N.z;
    const float s = scale->calcFloat(context);
    const float b = bias->calcFloat(context);
    // With index 1.5, scale 1 and bias 0, a cosine of 1 gives 0.04 * 2 = 0.08 and a cosine of 0
    // gives 0.04 * 16.4 = 0.656. The result is not clamped.
    return b + s * R0 * (2.0f + 15.0f * (1.0f - R0) * std::pow(1.0f - c, 2.0f));
}

VexaUnitConversion::VexaUnitConversion(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("output", std::make_unique<OutputNode>());
}

VexaUnitConversion::OutputNode::OutputNode() : ShaderNode(ShaderType(ShaderTypeVoid)) {}

bool VexaUnitConversion::OutputNode::init(ShaderBlock& block) {
    factor = linkFloatInput("conversionFactor", block);
    if (!factor) return false;
    input = linkInput("input", ShaderType(ShaderTypeVoid), block);
    return input != nullptr;
}

float VexaUnitConversion::OutputNode::calcFloat(ShaderContext& context) const {
    if (!input) return 0.0f;
    return input->calcFloat(context) * factor->calcFloat(context);
}
int VexaUnitConversion::OutputNode::calcInt(ShaderContext& context) const {
    if (!input) return 0;
    // The product is formed in float and then truncated toward zero: 3 * 0.5 gives 1, and -3 * 0.5
    // gives -1.
    return static_cast<int>(factor->calcFloat(context) * static_cast<float>(input->calcInt(context)));
}
Color VexaUnitConversion::OutputNode::calcColor(ShaderContext& context) const {
    if (!input) return Color(0, 0, 0, 0);
    const Color c = input->calcColor(context);
    const float f = factor->calcFloat(context);
    return Color(c.r * f, c.g * f, c.b * f, c.a * f);
}
Vec2<float> VexaUnitConversion::OutputNode::calcVec2(ShaderContext& context) const {
    if (!input) return Vec2<float>(0, 0);
    const Vec2<float> v = input->calcVec2(context);
    const float f = factor->calcFloat(context);
    return Vec2<float>(v.x * f, v.y * f);
}
Vec3<float> VexaUnitConversion::OutputNode::calcVec3(ShaderContext& context) const {
    if (!input) return Vec3<float>(0, 0, 0);
    const Vec3<float> v = input->calcVec3(context);
    const float f = factor->calcFloat(context);
    return Vec3<float>(v.x * f, v.y * f, v.z * f);
}

VexaTime::VexaTime(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outTime", std::make_unique<OutputNode>());
}

bool VexaTime::OutputNode::prepare(ShaderLinkContext& context) {
    if (!context.renderSettings) {
        printMessage(ERROR, kChannelShading, "No render settings to read the frame and fps of %s from",
                     context.blockName.c_str());
        return false;
    }
    const RenderSettingsBase& settings = *context.renderSettings;
    // At 24 fps a frame is 6000 / 24 = 250 units, so frame 10 evaluates to 2500. Both numbers are
    // copied here, so a change of frame or rate shows only after another prepare.
    const float fps = settings.fps.get();
    // No frame rate gives time 0 rather than an infinite factor.
    unitsPerFrame = fps != 0.0f ? 6000.0f / fps : 0.0f;
    frame = settings.frame.get();
    return true;
}

VexaDistanceBetween::VexaDistanceBetween(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("distance", std::make_unique<OutputNode>());
}

bool VexaDistanceBetween::OutputNode::init(ShaderBlock& block) {
    first.point = linkVec3Input("point1", block);
    if (!first.point) return false;
    second.point = linkVec3Input("point2", block);
    if (!second.point) return false;
    first.matrix = linkMatrixInput("inMatrix1", block);
    if (!first.matrix) return false;
    second.matrix = linkMatrixInput("inMatrix2", block);
    return second.matrix != nullptr;
}

void VexaDistanceBetween::OutputNode::cache(Placed& placed) {
    // Both flags are set afresh on each call, so preparing again after the matrix input has
    // changed cannot leave a stale identity or cached matrix in use.
    placed.identity = false;
    placed.constant = placed.matrix && placed.matrix->isConstant();
    if (!placed.constant) return;
    // A constant matrix does not depend on the shading point, so the shared empty context is
    // enough to read it.
    placed.cached = placed.matrix->evalMatrix(linkTimeContext());
    // Every element is compared: a rotation about (1, 1, 1) keeps that point
    // but is no identity.
    placed.identity = matrixIsIdentity(placed.cached);
}

bool VexaDistanceBetween::OutputNode::prepare(ShaderLinkContext&) {
    cache(first);
    cache(second);
    return true;
}

Vec3<float> VexaDistanceBetween::OutputNode::place(const Placed& placed, ShaderContext& context) {
    const Vec3<float> p = placed.point->evalVec3(context);
    // The identity flag is set only for a constant matrix, so a varying one is evaluated at every
    // point even when it happens to be the identity there.
    if (placed.identity) return p;
    return mtx4TransformPoint(placed.constant ? placed.cached : placed.matrix->evalMatrix(context), p);
}

float VexaDistanceBetween::OutputNode::calcFloat(ShaderContext& context) const {
    if (!second.matrix) return 0.0f;
    const Vec3<float> d = place(first, context) - place(second, context);
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

} // namespace kx
