/*
 * Shades a ramp in one pass. The shade method takes the (u, v) pair, disturbs and wraps it, forms
 * one or two ramp coordinates, and has lookup blend the neighbouring entries with the weight from
 * rampBlendWeight; the corner blend alone reads the entries directly. Colour noise, luminance
 * alpha and colour balance follow in that order. The colour and alpha nodes share this path and
 * differ in the Slots they pass. A successful init must come first, since the input pointers start
 * as null.
 */
#include "convert/textures/VexaRamp.h"

#include "convert/CompoundArrayInput.h"
#include "convert/textures/TextureNoise.h"
#include "convert/textures/VexaTexture3dNode.h"
#include "raytrace/ShaderContext.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kx {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;

Color rgb(const Color& c) { return Color(c.r, c.g, c.b, 0.0f); }

} // namespace

// Each curve runs from 0 at t = 0 to 1 at t = 1, so the blend meets both entries. At t = 0.25 kind
// 2 gives 0.0625 and kind 3 gives 0.4375. Kind 0 has no case because lookup returns the lower
// entry before calling.
float rampBlendWeight(int kind, float t, float s) {
    switch (kind) {
    case 1: return t;
    case 2: return t * t;
    case 3: return 1.0f - (1.0f - t) * (1.0f - t);
    case 4: return (std::cos((t + 1.0f) * kPi) + 1.0f) * 0.5f;
    // Leans towards the brighter entry, judged by s: at t = 0.5 the weight is about 0.707 if the
    // upper one is brighter, else 0.293. The default case tests the opposite sign and leans
    // towards the darker one.
    case 5: return s > 0.0f ? std::sin(t * kHalfPi) : 1.0f + std::sin((t - 1.0f) * kHalfPi);
    default: return s < 0.0f ? std::sin(t * kHalfPi) : 1.0f + std::sin((t - 1.0f) * kHalfPi);
    }
}

float wrapRampCoordinate(float x) {
    // Must come first: infinity minus its floor would be NaN, and a NaN matches no entry in
    // lookup.
    if (!std::isfinite(x)) return 0.0f;
    if (x > 1.0f || x < 0.0f) x -= std::floor(x);
    return x;
}

VexaRamp::VexaRamp(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<RampNodeColor>());
    addNode("outAlpha", std::make_unique<RampNodeAlpha>());
}

template <typename Base>
bool VexaRamp::RampInputs<Base>::init(ShaderBlock& block) {
    if (!VexaTexture2dNode::init(block)) return false;
    InputLinker link(block);
    link(type, ShaderNode::linkIntInput, "type")(interpolation, ShaderNode::linkIntInput, "interpolation");
    if (!link.ok()) return false;
    // Moved into the members only after the last link check, so a failed init leaves both lists as
    // they were. One index serves both in lookup, so they must stay equally long and in the same
    // order.
    std::vector<ShaderNode*> p, c;
    if (!linkCompoundArray("colorEntryList", {ShaderTypeFloat, ShaderTypeColor}, block, {&p, &c})) return false;
    link(uWave, ShaderNode::linkFloatInput, "uWave")(vWave, ShaderNode::linkFloatInput, "vWave");
    link(noise, ShaderNode::linkFloatInput, "noise")(noiseFreq, ShaderNode::linkFloatInput, "noiseFreq");
    link(hueNoise, ShaderNode::linkFloatInput, "hueNoise")(satNoise, ShaderNode::linkFloatInput, "satNoise");
    link(valNoise, ShaderNode::linkFloatInput, "valNoise")(hueNoiseFreq, ShaderNode::linkFloatInput,
                                                           "hueNoiseFreq");
    link(satNoiseFreq, ShaderNode::linkFloatInput, "satNoiseFreq")(valNoiseFreq, ShaderNode::linkFloatInput,
                                                                   "valNoiseFreq");
    if (!link.ok()) return false;
    positions = std::move(p);
    colors = std::move(c);
    return true;
}

template <typename Base>
Color VexaRamp::RampInputs<Base>::lookup(ShaderContext& context, float x, int kind, bool secondary) const {
    auto colour = [&](size_t i) {
        return rgb(secondary ? colors[i]->evalColorSecondary(context) : colors[i]->evalColor(context));
    };
    if (colors.empty()) return Color(0, 0, 0, 0);
    if (colors.size() == 1) return colour(0);
    // The list is not sorted: the first entry in list order wins among equal
    // positions on both sides.
    float lowerAt = -1.0f, upperAt = 2.0f;
    Color lower, upper;
    for (size_t i = 0; i < colors.size(); ++i) {
        // Clamping keeps positions inside [0, 1], so the starting marks -1 and 2 can only mean
        // that no neighbour was found.
        const float p = std::clamp(positions[i]->calcFloat(context), 0.0f, 1.0f);
        if (p <= x && p > lowerAt) {
            lowerAt = p;
            lower = colour(i);
        }
        // Not an else: an entry exactly at x becomes both neighbours, which the equality test
        // below catches before the division.
        if (p >= x && p < upperAt) {
            upperAt = p;
            upper = colour(i);
        }
    }
    if (lowerAt == -1.0f) return upperAt == 2.0f ? Color(0, 0, 0, 0) : upper;
    if (upperAt == 2.0f || upperAt == lowerAt || kind == 0) return lower;
    // Between entries at 0.2 and 0.6, x = 0.3 gives t = 0.25.
    const float t = (x - lowerAt) / (upperAt - lowerAt);
    const float s = (upper.r - lower.r) + (upper.g - lower.g) + (upper.b - lower.b);
    const float w = rampBlendWeight(kind, t, s);
    return Color(lower.r + (upper.r - lower.r) * w, lower.g + (upper.g - lower.g) * w,
                 lower.b + (upper.b - lower.b) * w, 0.0f);
}

template <typename Base>
Color VexaRamp::RampInputs<Base>::shade(ShaderContext& context, const Slots& slots) const {
    const Vec2<float> uv =
        slots.secondaryCoordinate ? this->uvCoord->evalVec2Secondary(context) : this->uvCoord->evalVec2(context);
    if (isNoUV(uv)) return this->defaultColorNoUV(context, slots.secondaryCoordinate);
    auto number = [&](const ShaderNode* n) {
        return slots.secondarySettings ? n->calcFloatSecondary(context) : n->calcFloat(context);
    };
    auto whole = [&](const ShaderNode* n) {
        return slots.secondarySettings ? n->calcIntSecondary(context) : n->calcInt(context);
    };
    const int kind = whole(type);
    const int curve = whole(interpolation);
    const float waveU = number(uWave), waveV = number(vWave), amount = number(noise), frequency = number(noiseFreq);
    const float hueAmount = number(hueNoise), satAmount = number(satNoise), valAmount = number(valNoise);
    const float hueFrequency = number(hueNoiseFreq), satFrequency = number(satNoiseFreq);
    const float valFrequency = number(valNoiseFreq);

    float u = uv.x, v = uv.y;
    if (amount > 0.0f) {
        const float n = noise2(frequency * u, frequency * v) * amount;
        u += n;
        v += n;
    }
    // Both waves read these copies, so the change to v does not feed into the wave that moves u.
    const float u1 = u, v1 = v;
    if (waveV > 0.0f) v += waveV * std::sin(kTwoPi * u1);
    if (waveU > 0.0f) u -= waveU * std::sin(kTwoPi * v1);
    // Evaluated after the waves but before wrapping; with wrapped coordinates the colour noise
    // would repeat with every tile of the ramp.
    auto colourNoise = [&](float a, float f) { return a > 0.0f ? noise2(f * u, f * v) * a : 0.0f; };
    const float nh = colourNoise(hueAmount, hueFrequency);
    const float ns = colourNoise(satAmount, satFrequency);
    const float nv = colourNoise(valAmount, valFrequency);
    u = wrapRampCoordinate(u);
    v = wrapRampCoordinate(v);

    const bool sec = slots.secondaryEntries;
    auto at = [&](float x) { return lookup(context, x, curve, sec); };
    float du = u - 0.5f, dv = v - 0.5f;
    Color c;
    switch (kind) {
    case 0: c = at(v); break;
    case 1: c = at(u); break;
    case 2: c = at((u + v) * 0.5f); break;
    // The angle, from -pi to pi, is scaled by 1 / (2 pi) and shifted into 0 to 1: du > 0 with dv =
    // 0 gives 0.75. The centre has no angle and reads the ramp's start.
    case 3: c = du == 0.0f && dv == 0.0f ? at(0.0f) : at(std::atan2(du, dv) * 0.15915494f + 0.5f); break;
    case 4: {
        // Brings a corner, 0.5 away on both axes, to a distance just under 1, so the coordinate
        // stays within the ramp.
        du *= 1.414f;
        dv *= 1.414f;
        const float r2 = du * du + dv * dv;
        c = at(r2 == 0.0f ? 0.0f : std::sqrt(r2));
        break;
    }
    case 5: c = at(2.0f * std::max(std::fabs(du), std::fabs(dv))); break;
    case 6: {
        const Color a = at(2.0f * std::fabs(dv)), b = at(2.0f * std::fabs(du));
        c = Color(a.r * b.r, a.g * b.g, a.b * b.b, 0.0f);
        break;
    }
    case 7: {
        // The first four entries at the corners; positions play no part.
        const float weights[4] = {(1.0f - u) * (1.0f - v), u * (1.0f - v), (1.0f - u) * v, u * v};
        c = Color(0, 0, 0, 0);
        // The four weights sum to 1, but with fewer entries the absent corners add nothing: a lone
        // entry counts only a quarter at u = v = 0.5.
        for (size_t i = 0; i < std::min<size_t>(colors.size(), 4); ++i) {
            const Color e = sec ? colors[i]->evalColorSecondary(context) : colors[i]->evalColor(context);
            c = Color(c.r + e.r * weights[i], c.g + e.g * weights[i], c.b + e.b * weights[i], 0.0f);
        }
        break;
    }
    default: {
        const Color a = at(2.0f * std::fabs(dv)), b = at(2.0f * std::fabs(du));
        c = Color((a.r + b.r) * 0.5f, (a.g + b.g) * 0.5f, (a.b + b.b) * 0.5f, 0.0f);
        break;
    }
    }

    if (hueAmount > 0.0f || satAmount > 0.0f || valAmount > 0.0f) {
        Color hsv = colorToHsv(c);
        // Hue is in degrees, so noise of 0.1 turns it by 36: from 350 it goes to 386 and is
        // brought back to 26 below.
        hsv.r += nh * 360.0f;
        hsv.g += ns;
        hsv.b += nv;
        // One correction only: a hue still outside [0, 360] gives black.
        if (hsv.r > 360.0f) hsv.r -= 360.0f;
        else if (hsv.r < 0.0f) hsv.r += 360.0f;
        hsv.g = std::clamp(hsv.g, 0.0f, 1.0f);
        hsv.b = std::clamp(hsv.b, 0.0f, 1.0f);
        c = colorFromHsv(hsv);
    }
    c.a = c.luminance();
    if (slots.secondaryBalance) this->applyColorBalanceSecondary(context, c);
    else this->applyColorBalance(context, c);
    return c;
}

// The header's inline methods call these member templates, whose bodies are only here, so each
// Base in use needs its own instantiation or linking fails.
template class VexaRamp::RampInputs<VexaColorTexture2dNode>;
template class VexaRamp::RampInputs<VexaFloatTexture2dNode>;

// Bounds are taken per channel, so the result need not be any entry's colour: pure red and pure
// green give black here and yellow in maxColor. The empty list is answered first, or the extreme
// starting value would be returned.
Color VexaRamp::RampNodeColor::minColor() const {
    if (colors.empty()) return Color(0, 0, 0, 0);
    Color c(3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 0.0f);
    for (const ShaderNode* entry : colors) {
        const Color b = colorBound(*entry, false);
        c = Color(std::min(c.r, b.r), std::min(c.g, b.g), std::min(c.b, b.b), 0.0f);
    }
    return c;
}

Color VexaRamp::RampNodeColor::maxColor() const {
    if (colors.empty()) return Color(0, 0, 0, 1);
    Color c(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f, 1.0f);
    for (const ShaderNode* entry : colors) {
        const Color b = colorBound(*entry, true);
        c = Color(std::max(c.r, b.r), std::max(c.g, b.g), std::max(c.b, b.b), 1.0f);
    }
    return c;
}

} // namespace kx
