/*
 * Shades woven cloth for a colour and an alpha output that share one template. shade disturbs the
 * UV, finds the quarter of the weave cell it falls in, asks clothProfile for the thread weight
 * there and blends thread over gap by it. bound gives the matching limits from the three colours
 * without sampling the weave.
 */
#include "convert/textures/VexaCloth.h"

#include "convert/textures/RandomTables.h"
#include "convert/textures/TextureNoise.h"
#include "convert/textures/VexaTexture3dNode.h"
#include "raytrace/ShaderContext.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kx {

namespace {

constexpr float kTwoPi = 6.2831855f;

// floor makes negative coordinates wrap instead of mirror: -0.25 gives 0.75, so the weave runs on
// across 0.
float frac(float x) { return x - std::floor(x); }

// trunc(x) as a table index; a coordinate too large for an index (or not a
// number) reads entry 0, so no disturbance can take the lookup out of range.
int tableIndex(float x) {
    // 2147483520 is the largest float below 2^31, so the cast stays defined.
    if (!(std::fabs(x) < 2147483520.0f)) return 0;
    return static_cast<int>(x);
}

// A coordinate the waves or the noise made non-finite reads as 0.
float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

} // namespace

// Both threads use an elliptic falloff. With p = q = 0.25 and both widths 0.5, the crossing thread
// is at its centre and the weight is 1.
ClothProfile clothProfile(float p, float q, float w1, float w2) {
    ClothProfile profile;
    float e;
    if (q <= w2) {
        const float a = (q - w2 * 0.5f) / (w2 * 0.5f);
        const float b = p - w1 * 0.5f;
        e = a * a + b * b;
        profile.crossing = true;
    } else if (p > w1) {
        // Beside both threads: the default weight of 0 means gap.
        return profile;
    } else {
        // The lower thread is centred at q = 1 + w2 / 2, inside the next quarter, where it becomes
        // the crossing one. Its falloff there continues this one, so the weight does not jump at
        // the border.
        const float a = q - 1.0f - w2 * 0.5f;
        const float b = (p - w1 * 0.5f) / (w1 * 0.5f);
        e = a * a + b * b;
    }
    // Leaves a weight of 0.25 at the edge of a thread's centre line, where e is 1, so a thread
    // ends in a visible rim.
    e *= 0.75f;
    // Also the gap for a NaN profile (a zero width).
    if (!(e < 1.0f)) return ClothProfile{};
    profile.weight = 1.0f - e;
    return profile;
}

VexaCloth::VexaCloth(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<ClothNodeColor>());
    addNode("outAlpha", std::make_unique<ClothNodeAlpha>());
}

template <typename Base>
bool VexaCloth::ClothInputs<Base>::init(ShaderBlock& block) {
    if (!VexaTexture2dNode::init(block)) return false;
    InputLinker link(block);
    link(gapColor, ShaderNode::linkColorInput, "gapColor")(uColor, ShaderNode::linkColorInput, "uColor");
    link(vColor, ShaderNode::linkColorInput, "vColor")(uWidth, ShaderNode::linkFloatInput, "uWidth");
    link(vWidth, ShaderNode::linkFloatInput, "vWidth")(uWave, ShaderNode::linkFloatInput, "uWave");
    link(vWave, ShaderNode::linkFloatInput, "vWave")(randomness, ShaderNode::linkFloatInput, "randomness");
    link(widthSpread, ShaderNode::linkFloatInput, "widthSpread")(brightSpread, ShaderNode::linkFloatInput,
                                                                 "brightSpread");
    return link.ok();
}

template <typename Base>
Color VexaCloth::ClothInputs<Base>::shade(ShaderContext& context, bool secondary) const {
    const Vec2<float> uv = this->uvCoord->evalVec2(context);
    // Leaves before the cloth inputs are evaluated.
    if (isNoUV(uv)) return this->defaultColorNoUV(context, secondary);
    auto colour = [&](const ShaderNode* n) { return secondary ? n->evalColorSecondary(context) : n->evalColor(context); };
    auto amount = [&](const ShaderNode* n) { return secondary ? n->calcFloatSecondary(context) : n->calcFloat(context); };
    const Color gap = colour(gapColor);
    const Color threadU = colour(uColor);
    const Color threadV = colour(vColor);
    const float bright = amount(brightSpread);
    // The Secondary form has straight threads of even width.
    const float spread = secondary ? 0.0f : widthSpread->calcFloat(context);
    const float noise = secondary ? 0.0f : randomness->calcFloat(context);
    const float waveV = secondary ? 0.0f : vWave->calcFloat(context);
    const float waveU = secondary ? 0.0f : uWave->calcFloat(context);
    float w2v = amount(vWidth);
    float w1u = amount(uWidth);

    float u = uv.x, v = uv.y;
    if (noise > 0.0f) {
        // Both offsets are sampled before either coordinate moves, and at different frequencies
        // (1/23 for v, 1/22 and 1/24 for u), so they do not follow each other.
        const float dv = noise2(u * 0.04347826f, v * 0.04347826f);
        const float du = noise2(u * 0.045454547f, v * 0.041666668f);
        v += dv * noise;
        u += du * noise;
    }
    // Each wave reads the other coordinate as it was before the waves; without the copies the u
    // wave would bend along the already shifted v.
    const float u1 = u, v1 = v;
    if (waveV != 0.0f) v += std::sin(kTwoPi * u1) * waveV;
    if (waveU != 0.0f) u -= std::sin(kTwoPi * v1) * waveU;
    u = finiteOrZero(u);
    v = finiteOrZero(v);
    const float fu = frac(u), fv = frac(v);
    if (spread != 0.0f) {
        // All points of a thread share an index, two threads per unit: u = 3.7 gives 7. The small
        // v term lets the width drift along the thread. A noise of 0.75 with spread 0.2 widens it
        // by 0.05.
        w1u += (noise1(randomTableValue(tableIndex(2.0f * u)) + static_cast<double>(v * 0.008097166f)) - 0.5f) * spread;
        w2v += (noise1(randomTableValue(100 - tableIndex(-2.0f * v)) + static_cast<double>(u * 0.008097166f)) -
                0.5f) *
               spread;
    }

    // Quarters alternate like a checkerboard. In a swapped one the coordinates and widths trade
    // places, which puts the u thread on top.
    const bool swapped = (fu >= 0.5f) != (fv >= 0.5f);
    const ClothProfile profile = swapped ? clothProfile(frac(2.0f * fv), frac(2.0f * fu), w2v, w1u)
                                         : clothProfile(frac(2.0f * fu), frac(2.0f * fv), w1u, w2v);
    Color c = gap;
    if (profile.weight > 0.0f) {
        // The crossing thread is the u thread in swapped quarters.
        const bool isU = profile.crossing == swapped;
        float g = profile.weight;
        if (bright != 0.0f) {
            const int k = isU ? tableIndex(2.0f * u) : 1000 - tableIndex(-2.0f * v);
            const float j = noise1(randomTableValue(k) + static_cast<double>(v * 0.01f));
            // Centred on 1: with bright = 0.4 the factor runs from 0.8 at j = 0 to 1.2 at j = 1.
            // The cap keeps the gap's share 1 - g from going negative.
            g *= 1.0f - bright * 0.5f + j * bright;
            if (g > 1.0f) g = 1.0f;
        }
        const Color& thread = isU ? threadU : threadV;
        c = Color(g * thread.r + (1.0f - g) * gap.r, g * thread.g + (1.0f - g) * gap.g,
                  g * thread.b + (1.0f - g) * gap.b, 0.0f);
    }
    // Set before the balance, which therefore receives a finished alpha.
    c.a = c.luminance();
    this->applyColorBalance(context, c);
    return c;
}

template <typename Base>
Color VexaCloth::ClothInputs<Base>::bound(bool upper, bool alphaFromLuminance) const {
    Color result;
    bool first = true;
    for (const ShaderNode* input : {gapColor, uColor, vColor}) {
        // Each colour is balanced before the comparison, as shade balances its result. A blend
        // with weights from 0 to 1 stays within its colours per channel, so their extremes
        // suffice.
        Color c = colorBound(*input, upper);
        if (upper) this->colorBalanceMax(c, false, alphaFromLuminance);
        else this->colorBalanceMin(c, false, alphaFromLuminance);
        if (first) {
            result = c;
            first = false;
            continue;
        }
        auto pick = [upper](float a, float b) { return upper ? std::max(a, b) : std::min(a, b); };
        result = Color(pick(result.r, c.r), pick(result.g, c.g), pick(result.b, c.b), pick(result.a, c.a));
    }
    return result;
}

// The member templates are defined in this source, so a further Base needs its own line here or it
// will not link.
template class VexaCloth::ClothInputs<VexaColorTexture2dNode>;
template class VexaCloth::ClothInputs<VexaFloatTexture2dNode>;

} // namespace kx
