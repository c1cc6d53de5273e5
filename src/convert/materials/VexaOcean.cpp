/*
 * Evaluates a wave field at a texture coordinate and turns its height and foam into a colour, an
 * alpha or a foam value. Each output node owns a set of wave inputs: init links them after the 2D
 * base's, prepare precomputes the three ramps, and each evaluation then builds a fresh wave record
 * from the current sample. Colour and alpha share the same raw colour and balance steps, while
 * foam skips both.
 */
#include "convert/materials/VexaOcean.h"

#include "raytrace/ShaderContext.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kx {

// Linking stops at the first input that fails, and those after it keep their null pointers, so a
// false result means the set must not be evaluated.
bool OceanTextureInputs::link(ShaderBlock& block) {
    return (time = ShaderNode::linkFloatInput("time", block)) &&
           (scale = ShaderNode::linkFloatInput("scale", block)) &&
           (windUV = ShaderNode::linkVec2Input("windUV", block)) &&
           (observerSpeed = ShaderNode::linkFloatInput("observerSpeed", block)) &&
           (waveDirSpread = ShaderNode::linkFloatInput("waveDirSpread", block)) &&
           (numFrequencies = ShaderNode::linkFloatInput("numFrequencies", block)) &&
           (waveLengthMin = ShaderNode::linkFloatInput("waveLengthMin", block)) &&
           (waveLengthMax = ShaderNode::linkFloatInput("waveLengthMax", block)) &&
           waveHeight.link("waveHeight", block) && waveTurbulence.link("waveTurbulence", block) &&
           wavePeaking.link("wavePeaking", block) &&
           (foamEmission = ShaderNode::linkFloatInput("foamEmission", block)) &&
           (foamThreshold = ShaderNode::linkFloatInput("foamThreshold", block)) &&
           (colorMode = ShaderNode::linkIntInput("colorMode", block));
}

bool OceanTextureInputs::prepare() {
    return waveHeight.precompute() && waveTurbulence.precompute() && wavePeaking.precompute();
}

OceanWaves OceanTextureInputs::waves(ShaderContext& context) const {
    OceanWaves w;
    w.scale = scale->calcFloat(context);
    const Vec2<float> wind = windUV->evalVec2(context);
    w.windU = wind.x;
    w.windV = wind.y;
    w.observerSpeed = observerSpeed->calcFloat(context);
    w.waveDirSpread = waveDirSpread->calcFloat(context);
    w.numFrequencies = numFrequencies->calcFloat(context);
    w.waveLengthMin = waveLengthMin->calcFloat(context);
    w.waveLengthMax = waveLengthMax->calcFloat(context);
    // The record points at the ramps held by this object rather than owning them, so it must not
    // outlive these inputs.
    w.waveHeight = &waveHeight;
    w.waveTurbulence = &waveTurbulence;
    w.wavePeaking = &wavePeaking;
    w.foamEmission = foamEmission->calcFloat(context);
    w.foamThreshold = foamThreshold->calcFloat(context);
    // Comes after the fields are filled, because it works on the record as it stands.
    w.prepare();
    return w;
}

float OceanTextureInputs::grey(ShaderContext& context, float height) const {
    const float longest = std::max(waveLengthMin->calcFloat(context), waveLengthMax->calcFloat(context));
    // Height 0.1, scale 1 and a longest wave of 4 give 0.1 * 2 / 4 + 0.5 = 0.55. Nothing is
    // clamped: height 4 would give 2.5.
    const float g = height * 2.0f * scale->calcFloat(context) / longest + 0.5f;
    // Both wavelengths 0 would divide by 0: the sea level's grey instead.
    return std::isfinite(g) ? g : 0.5f;
}

Color oceanModeColor(int mode, float g, float f) {
    switch (mode) {
    case 0: return Color(g, g, g, 0);
    case 1: return Color(f, f, f, 0);
    // Foam covers the water tint as f rises: g = 0.5 and f = 0.2 give red 0.2, green 0.4 and blue
    // 0.44, and f = 1 gives white whatever g is.
    case 2: return Color(f, g * 0.5f * (1.0f - f) + f, float(double(g) * 0.6 * (1.0 - double(f)) + f), 0);
    default: return Color(0, 0, 0, 0);
    }
}

namespace {

struct OceanSample {
    float height = 0.0f;
    float foam = 0.0f;
};

OceanSample sampleAt(const OceanTextureInputs& inputs, ShaderContext& context, const Vec2<float>& uv, bool foam) {
    const OceanWaves waves = inputs.waves(context);
    OceanSample s;
    // A null foam pointer tells evaluate that foam is not wanted, and s.foam then keeps its 0.
    waves.evaluate(context, uv.x, uv.y, inputs.timeOf(context), s.height, foam ? &s.foam : nullptr);
    return s;
}

// The raw colour of the colour and alpha outputs before the balance.
Color rawOceanColor(const OceanTextureInputs& inputs, ShaderContext& context, const Vec2<float>& uv,
                    bool alphaIsLuminance) {
    const int mode = inputs.colorModeOf(context);
    // Mode 0 shows height alone, so foam is requested for the other modes only.
    const OceanSample s = sampleAt(inputs, context, uv, mode != 0);
    Color c = oceanModeColor(mode, inputs.grey(context, s.height), s.foam);
    // Replaces the alpha of 0 from oceanModeColor; without the luminance option it is the wave
    // height itself, not the grey made from it.
    c.a = alphaIsLuminance ? c.luminance() : s.height;
    return c;
}

} // namespace

VexaOcean::VexaOcean(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<OceanNodeColor>());
    addNode("outAlpha", std::make_unique<OceanNodeAlpha>());
    addNode("outFoam", std::make_unique<OceanNodeFoam>());
}

bool VexaOcean::OceanNodeColor::init(ShaderBlock& block) {
    return VexaTexture2dNode::init(block) && inputs.link(block);
}

Color VexaOcean::OceanNodeColor::shade(ShaderContext& context) const {
    const Vec2<float> uv = uvCoord->evalVec2(context);
    // Tested before the waves are built, so a sample without coordinates costs no wave evaluation
    // and its default colour bypasses the balance here.
    if (isNoUV(uv)) return defaultColorNoUV(context, false);
    Color c = rawOceanColor(inputs, context, uv, alphaIsLuminance->calcBool(context));
    applyColorBalance(context, c);
    return c;
}

Color VexaOcean::OceanNodeColor::calcColor(ShaderContext& context) const { return shade(context); }

Color VexaOcean::OceanNodeColor::minColor() const {
    // Estimated from the height ramp alone, without scale, wavelengths or foam: a largest entry of
    // 0.6 gives 0.2 here and 0.8 in maxColor, before the balance.
    const float h = (1.0f - maxRampEntryValue(inputs.heightRamp())) * 0.5f;
    Color bound(h, h, h, 1.0f);
    colorBalanceMin(bound, false, false);
    return bound;
}

Color VexaOcean::OceanNodeColor::maxColor() const {
    const float h = (maxRampEntryValue(inputs.heightRamp()) + 1.0f) * 0.5f;
    Color bound(h, h, h, 1.0f);
    colorBalanceMax(bound, false, false);
    return bound;
}

bool VexaOcean::OceanNodeAlpha::init(ShaderBlock& block) {
    return VexaTexture2dNode::init(block) && inputs.link(block);
}

float VexaOcean::OceanNodeAlpha::calcFloat(ShaderContext& context) const {
    const Vec2<float> uv = uvCoord->evalVec2(context);
    if (isNoUV(uv)) return defaultColorNoUV(context, false).a;
    // The whole colour is built even though one channel is returned, since alpha may come from its
    // luminance. These steps mirror OceanNodeColor::shade, and a change to one belongs in both.
    Color c = rawOceanColor(inputs, context, uv, alphaIsLuminance->calcBool(context));
    applyColorBalance(context, c);
    return c.a;
}

bool VexaOcean::OceanNodeFoam::init(ShaderBlock& block) {
    return VexaTexture2dNode::init(block) && inputs.link(block);
}

float VexaOcean::OceanNodeFoam::calcFloat(ShaderContext& context) const {
    const Vec2<float> uv = uvCoord->evalVec2(context);
    if (isNoUV(uv)) return defaultColorNoUV(context, false).a;
    // Foam is requested whatever the colour mode, and returned without the colour balance.
    return sampleAt(inputs, context, uv, true).foam;
}

} // namespace kx
