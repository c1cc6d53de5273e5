/*
 * Computes two grey 2D noise textures and publishes each as a colour and an alpha output. An
 * output node links its inputs in init, and sampling then reads them through plain pointers, so
 * init has to succeed before the first lookup. A lookup evaluates the UV, answers the default
 * colour at the no-UV marker, and otherwise turns one noise value into grey plus alpha and runs
 * the colour balance over it. The fractal sums its octaves here, while the noise texture fills a
 * volume-noise helper and lets that do the sum. Sampling keeps its working state in locals and
 * leaves the nodes unchanged.
 */
#include "convert/textures/VexaFractalTextures.h"

#include "convert/textures/RandomTableChoice.h"
#include "convert/textures/TextureNoise.h"
#include "convert/textures/VexaTexture3dNode.h"
#include "convert/textures/VexaVolumeTexture.h"
#include "raytrace/ShaderContext.h"

#include <cmath>
#include <memory>

namespace kx {

namespace {

// The host's base-2 octave factor, kept slightly above 1/ln 2 on purpose:
// the octave counts of stored scenes depend on it.
constexpr float kOctaveFactor = 1.4427933f;

// The level count never goes beyond this, so that the integer count stays
// defined for any levelMin/levelMax; no footprint asks for more.
constexpr float kMaxLevels = 1.0e6f;

// Reshapes a noise value by the bias curve: -1 silences it, 1 gives its sign.
float biased(float x, float b) {
    // The curve keeps 0 and ±1 fixed and bends what lies between: a bias of 0.5 lifts 0.5 to about
    // 0.84, a bias of -0.5 lowers it to about 0.16. The ends -1 and 1 return early because the
    // formula can divide by zero there. A bias of 0 would do so too, and the caller has to skip
    // it.
    const float s = x >= 0.0f ? 1.0f : -1.0f;
    if (b == -1.0f) return 0.0f;
    if (b == 1.0f) return s;
    const float m = std::fabs(x);
    const float bp = b + 1.0f;
    const float q = bp / (1.0f - 2.0f * b * m / (b - 1.0f));
    return s * (bp * bp - q * q) / (4.0f * b);
}

Color greyWithAlpha(float value, bool alphaIsLuminance) {
    Color c(value, value, value, value);
    if (alphaIsLuminance) c.a = c.luminance();
    return c;
}

} // namespace

// --- fractal ------------------------------------------------------------------

VexaFractal::VexaFractal(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    // Each output is a node of its own with its own set of linked inputs, so sampling both colour
    // and alpha evaluates the noise twice.
    addNode("outColor", std::make_unique<FractalNodeColor>());
    addNode("outAlpha", std::make_unique<FractalNodeAlpha>());
}

template <typename Base>
bool VexaFractal::FractalInputs<Base>::init(ShaderBlock& block) {
    // If the base fails, the inputs below stay null. The evaluation dereferences them unchecked,
    // so a node whose init returned false must not be sampled.
    if (!VexaTexture2dNode::init(block)) return false;
    InputLinker link(block);
    link(amplitude, ShaderNode::linkFloatInput, "amplitude")(ratio, ShaderNode::linkFloatInput, "ratio");
    link(threshold, ShaderNode::linkFloatInput, "threshold")(levelMin, ShaderNode::linkFloatInput, "levelMin");
    link(levelMax, ShaderNode::linkFloatInput, "levelMax")(frequencyRatio, ShaderNode::linkFloatInput,
                                                           "frequencyRatio");
    link(bias, ShaderNode::linkFloatInput, "bias")(inflection, ShaderNode::linkBoolInput, "inflection");
    link(animated, ShaderNode::linkBoolInput, "animated")(timeRatio, ShaderNode::linkFloatInput, "timeRatio");
    link(time, ShaderNode::linkFloatInput, "time");
    return link.ok();
}

// Sums octaves of lattice noise. Each step scales the position by the frequency ratio and the
// weight by "ratio", and the level count comes from the footprint and the level limits.
template <typename Base>
template <bool Secondary>
float VexaFractal::FractalInputs<Base>::value(ShaderContext& context, float u, float v) const {
    // The footprint decides how many octaves are finer than a pixel.
    float w = Secondary ? 0.0f : this->filterWidth(context);
    // The negated test also catches NaN, and it lifts the zero width of the Secondary form so that
    // the logarithm stays finite. Secondary lookups therefore start from the highest level count
    // and are held back mainly by the level limits.
    if (!(w >= 1e-8f)) w = 1e-8f;
    w *= 32.0f;
    if (w > 0.5f) w = 0.5f;
    const float f = frequencyRatio->calcFloat(context);
    float levels;
    // A filter width of 0.001 becomes 0.032 and gives about 4.97 levels at ratio 2: four full
    // octaves and a fifth at 0.97 of its weight. Other ratios are held at 1.01 or more for this
    // division only, which keeps the divisor positive; the octaves themselves use the ratio as
    // given.
    if (f == 2.0f) levels = -kOctaveFactor * std::log(w);
    else levels = -std::log(w) / std::log(f > 1.01f ? f : 1.01f);

    const float lo = levelMin->calcFloat(context);
    const float hi = levelMax->calcFloat(context);
    // When the minimum is not below the maximum the two swap roles, so levelMin 9 with levelMax 3
    // still clamps to 3 through 9.
    if (lo < hi) {
        if (levels > hi) levels = hi;
        if (levels < lo) levels = lo;
    } else {
        if (levels < hi) levels = hi;
        if (levels > lo) levels = lo;
    }
    // A NaN range gives no octave rather than an undefined count.
    if (!(levels >= -1.0f)) levels = -1.0f;
    if (levels > kMaxLevels) levels = kMaxLevels;
    const int n = static_cast<int>(std::floor(levels));

    const bool moving = animated->calcBool(context);
    // An animated Secondary lookup still uses the 3D noise, but at time 0.
    float t = moving && !Secondary ? time->calcFloat(context) : 0.0f;
    const float a0 = Secondary ? amplitude->calcFloatSecondary(context) : amplitude->calcFloat(context);
    const float b = bias->calcFloat(context);
    const bool folded = inflection->calcBool(context);
    const float step = timeRatio->calcFloat(context);
    const float rho = ratio->calcFloat(context);
    const bool oldTable = oldRandomTableChosen();
    float a = a0;
    float sum = 0.0f;
    for (int i = 0; i <= n; ++i) {
        // The last octave gets only the fractional part of the level count. An octave thus enters
        // at weight 0 and grows, and the pattern does not jump where the footprint crosses a whole
        // level.
        if (i == n) a *= levels - static_cast<float>(n);
        // The weight only ever gets multiplied, so once it is zero no later octave could add
        // anything. Stopping at NaN keeps it out of the sum.
        if (a == 0.0f || std::isnan(a)) break;
        float x = moving ? noise3f(u, v, t) : noise2(u, v);
        if (b != 0.0f) x = biased(x, b);
        // The fold maps 0 to -1 and both -1 and 1 to 1, turning zero crossings into creases.
        if (folded) x = 2.0f * std::fabs(x) - 1.0f;
        sum += x * a;
        if (oldTable) {
            u *= f;
            v *= f;
        } else {
            // The octaves are turned and mirrored against each other so
            // that their lattices do not line up.
            float nu = f * v - 0.1f;
            float nv = f * u + 0.043f;
            if (i == 2) nv = 1.0f - nv;
            else if (i == 4) nu = 1.0f - nu;
            u = nu;
            v = nv;
        }
        // Time runs at its own rate per octave, independent of the spatial frequency ratio.
        t *= step;
        a *= rho;
    }
    // The sum is held to the first octave's amplitude, however many octaves were added. With
    // amplitude 0.5 and threshold 0.1 the result lies between 0.35 and 0.85. Only the top is cut
    // at 1; a negative threshold can take the result below 0.
    if (sum < -a0) sum = -a0;
    if (sum > a0) sum = a0;
    const float result = (sum + 1.0f) * 0.5f + threshold->calcFloat(context);
    return result > 1.0f ? 1.0f : result;
}

// Puts the ends of the clamped sum, -a and a, through the same final mapping as value(), so a
// change to that mapping has to be made here as well.
template <typename Base>
float VexaFractal::FractalInputs<Base>::bound(bool upper) const {
    const float a = floatBound(*amplitude, upper);
    const float t = floatBound(*threshold, upper);
    const float value = upper ? (a + 1.0f) * 0.5f + t : (1.0f - a) * 0.5f + t;
    return value > 1.0f ? 1.0f : value;
}

// The template bodies live in this source file, so another base class needs its own line here.
// value() is itself a member template and is not covered by these lines; the calls below
// instantiate it.
template class VexaFractal::FractalInputs<VexaColorTexture2dNode>;
template class VexaFractal::FractalInputs<VexaFloatTexture2dNode>;

Color VexaFractal::FractalNodeColor::calcColor(ShaderContext& context) const {
    const Vec2<float> uv = uvCoord->evalVec2(context);
    if (isNoUV(uv)) return defaultColorNoUV(context, false);
    Color c = greyWithAlpha(value<false>(context, uv.x, uv.y), alphaIsLuminance->calcBool(context));
    applyColorBalance(context, c);
    return c;
}

Color VexaFractal::FractalNodeColor::calcColorSecondary(ShaderContext& context) const {
    const Vec2<float> uv = uvCoord->evalVec2(context);
    if (isNoUV(uv)) return defaultColorNoUV(context, true);
    Color c = greyWithAlpha(value<true>(context, uv.x, uv.y), alphaIsLuminance->calcBool(context));
    applyColorBalance(context, c);
    return c;
}

// Alpha starts from the same bound as the grey, and "alphaIsLuminance" is not consulted.
Color VexaFractal::FractalNodeColor::minColor() const {
    const float v = bound(false);
    Color c(v, v, v, v);
    colorBalanceMin(c, false, false);
    return c;
}

Color VexaFractal::FractalNodeColor::maxColor() const {
    const float v = bound(true);
    Color c(v, v, v, v);
    colorBalanceMax(c, false, false);
    return c;
}

float VexaFractal::FractalNodeAlpha::calcFloat(ShaderContext& context) const {
    const Vec2<float> uv = uvCoord->evalVec2(context);
    if (isNoUV(uv)) return defaultColorNoUV(context, false).a;
    // Alpha is the grey value itself here, whatever "alphaIsLuminance" says, before the balance is
    // applied.
    Color c = greyWithAlpha(value<false>(context, uv.x, uv.y), false);
    applyColorBalance(context, c);
    return c.a;
}

float VexaFractal::FractalNodeAlpha::minFloat() const {
    const float v = bound(false);
    Color c(v, v, v, v);
    colorBalanceMin(c, false, false);
    return c.a;
}

float VexaFractal::FractalNodeAlpha::maxFloat() const {
    const float v = bound(true);
    Color c(v, v, v, v);
    colorBalanceMax(c, false, false);
    return c.a;
}

// --- noise --------------------------------------------------------------------

VexaNoise::VexaNoise(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<NoiseNodeColor>());
    addNode("outAlpha", std::make_unique<NoiseNodeAlpha>());
}

template <typename Base>
bool VexaNoise::NoiseInputs<Base>::init(ShaderBlock& block) {
    if (!VexaTexture2dNode::init(block)) return false;
    InputLinker link(block);
    link(amplitude, ShaderNode::linkFloatInput, "amplitude")(ratio, ShaderNode::linkFloatInput, "ratio");
    link(threshold, ShaderNode::linkFloatInput, "threshold")(depthMax, ShaderNode::linkIntInput, "depthMax");
    link(frequency, ShaderNode::linkFloatInput, "frequency")(frequencyRatio, ShaderNode::linkFloatInput,
                                                             "frequencyRatio");
    link(inflection, ShaderNode::linkBoolInput, "inflection")(time, ShaderNode::linkFloatInput, "time");
    link(noiseType, ShaderNode::linkIntInput, "noiseType")(density, ShaderNode::linkFloatInput, "density");
    link(spottyness, ShaderNode::linkFloatInput, "spottyness")(sizeRand, ShaderNode::linkFloatInput, "sizeRand");
    link(randomness, ShaderNode::linkFloatInput, "randomness")(falloff, ShaderNode::linkIntInput, "falloff");
    link(numWaves, ShaderNode::linkIntInput, "numWaves")(implode, ShaderNode::linkFloatInput, "implode");
    link(implodeCenter, ShaderNode::linkVec2Input, "implodeCenter");
    return link.ok();
}

// Builds the chosen helper on the stack for each call, so lookups share no noise state. The kind's
// own fields must be set before evaluate(), which fills the common ones and runs the noise at
// once.
template <typename Base>
float VexaNoise::NoiseInputs<Base>::value(ShaderContext& context, float u, float v, int16_t octaves) const {
    // The kinds are final, so each branch below calls its own loop directly.
    auto evaluate = [&](VexaVolumeTexture& noise) {
        noise.amplitude = amplitude->calcFloat(context);
        noise.threshold = threshold->calcFloat(context);
        noise.depthMax = octaves;
        const float fr = frequencyRatio->calcFloat(context);
        // A zero ratio gives an inverse of 0 instead of infinity.
        noise.inverseFrequencyRatio = fr == 0.0f ? 0.0f : static_cast<float>(1.0 / static_cast<double>(fr));
        noise.ratio = ratio->calcFloat(context);
        noise.frequency = frequency->calcFloat(context);
        noise.inflection = inflection->calcBool(context);
        const Vec2<float> centre = implodeCenter->evalVec2(context);
        noise.implodeCenter = Vec3<float>(centre.x, centre.y, 0.0f);
        noise.implode = implode->calcFloat(context);
        return noise.evaluate2d(u, v, time->calcFloat(context));
    };
    const int kind = noiseType->calcInt(context);
    switch (kind) {
    case 1: {
        VexaBillowHelper billow;
        billow.density = density->calcFloat(context);
        billow.spottyness = spottyness->calcFloat(context);
        billow.randomness = randomness->calcFloat(context);
        billow.sizeRand = sizeRand->calcFloat(context);
        billow.falloff = falloff->calcInt(context);
        return evaluate(billow);
    }
    case 2: {
        // No positive count (a 16-bit wrap included) means no wave.
        VexaCosHelper waves;
        // A count of 40000 wraps to -25536 here, for example.
        waves.numWaves = static_cast<int16_t>(numWaves->calcInt(context));
        return evaluate(waves);
    }
    // Every kind other than 1 and 2 ends up here, unknown values included; those get the Perlin
    // helper with both flags off.
    default: {
        VexaPerlinHelper perlin;
        perlin.displaced = kind == 3;
        perlin.timeNoise = kind == 4;
        perlin.timeCells = 100;
        return evaluate(perlin);
    }
    }
}

// Serves both outputs: the alpha output takes the alpha of this colour, so unlike the fractal's
// alpha it does follow "alphaIsLuminance". Members of the base need "this->" because the base is a
// template parameter.
template <typename Base>
Color VexaNoise::NoiseInputs<Base>::shade(ShaderContext& context, bool secondary) const {
    const Vec2<float> uv = this->uvCoord->evalVec2(context);
    if (isNoUV(uv)) return this->defaultColorNoUV(context, secondary);
    // The host passes the octave count as a 16-bit integer.
    const auto octaves = secondary ? int16_t{1} : static_cast<int16_t>(depthMax->calcInt(context));
    Color c = greyWithAlpha(value(context, uv.x, uv.y, octaves), this->alphaIsLuminance->calcBool(context));
    this->applyColorBalance(context, c);
    return c;
}

template class VexaNoise::NoiseInputs<VexaColorTexture2dNode>;
template class VexaNoise::NoiseInputs<VexaFloatTexture2dNode>;

// The lower bound is the threshold alone, without the amplitude, capped at 1 before the balance.
Color VexaNoise::NoiseNodeColor::minColor() const {
    float t = floatBound(*threshold, false);
    if (t > 1.0f) t = 1.0f;
    Color c(t, t, t, t);
    colorBalanceMin(c, false, false);
    return c;
}

Color VexaNoise::NoiseNodeColor::maxColor() const {
    // Amplitude 0.8 with threshold 0.5 adds up to 1.3 and is capped at 1.
    float v = floatBound(*amplitude, true) + floatBound(*threshold, true);
    if (v > 1.0f) v = 1.0f;
    Color c(v, v, v, v);
    colorBalanceMax(c, false, false);
    return c;
}

} // namespace kx
