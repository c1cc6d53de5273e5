/*
 * Computes one grey value for each shaded point from one of three noise recipes and finishes it as
 * a colour. Each colour node links its inputs in init; calcColor then hands shadeFrame a callback
 * that gets the placed point q and runs the node's value method on it. Two recipes take their
 * octave count from the sample's footprint, while volume noise reads its limit from an input. The
 * nodes keep only links, which value follows without a null check, so init must succeed before any
 * evaluation. Volume noise and solid fractal share one bound routine, and brownian's alpha node
 * derives its own.
 */
#include "convert/textures/VexaSolidNoiseTextures.h"

#include "convert/textures/TextureNoise.h"
#include "convert/textures/VexaVolumeTexture.h"
#include "raytrace/ShaderContext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kx {

namespace {

// The host's base-2 octave factor, kept slightly above 1/ln 2 on purpose:
// the octave counts of stored scenes depend on it.
constexpr float kOctaveFactor = 1.4427933f;

// A volume-noise bound: the finish of a zero octave sum with the amplitude
// and threshold bounds, limited to 1, then balanced.
Color volumeNoiseBound(const VexaTexture3dNode& node, const ShaderNode& amplitude, const ShaderNode& threshold,
                       bool upper) {
    // Amplitude spreads the value around 0.5 and threshold shifts it. With amplitude fixed at 0.5
    // and threshold at 0.1, the upper bound is 0.75 + 0.1 = 0.85 and the lower one 0.25 + 0.1 =
    // 0.35, both before the balance.
    const float a = floatBound(amplitude, upper);
    const float t = floatBound(threshold, upper);
    float u = upper ? (a + 1.0f) * 0.5f + t : (1.0f - a) * 0.5f + t;
    if (u > 1.0f) u = 1.0f;
    Color c(u, u, u, u);
    if (upper) node.colorBalanceMax(c);
    else node.colorBalanceMin(c);
    return c;
}

} // namespace

// --- volume noise -------------------------------------------------------------

VexaVolumeNoise::VexaVolumeNoise(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    publishTextureOutputs<VolumeNoiseNode, VolumeNoiseFloatNode>(*this);
}

// The base inputs are linked first, and a failure there ends the set-up at once. After that, one
// link.ok() at the end answers for the whole chain.
bool VexaVolumeNoise::VolumeNoiseNode::init(ShaderBlock& block) {
    if (!VexaTexture3dNode::init(block)) return false;
    InputLinker link(block);
    link(amplitude, linkFloatInput, "amplitude")(ratio, linkFloatInput, "ratio")(threshold, linkFloatInput,
                                                                                  "threshold");
    link(scale, linkVec3Input, "scale")(origin, linkVec3Input, "origin")(depthMax, linkIntInput, "depthMax");
    link(frequency, linkFloatInput, "frequency")(frequencyRatio, linkFloatInput, "frequencyRatio");
    link(inflection, linkBoolInput, "inflection")(time, linkFloatInput, "time")(noiseType, linkIntInput, "noiseType");
    link(density, linkFloatInput, "density")(spottyness, linkFloatInput, "spottyness")(sizeRand, linkFloatInput,
                                                                                        "sizeRand");
    link(randomness, linkFloatInput, "randomness")(falloff, linkIntInput, "falloff")(numWaves, linkIntInput,
                                                                                      "numWaves");
    link(implode, linkFloatInput, "implode")(implodeCenter, linkVec3Input, "implodeCenter");
    return link.ok();
}

// Builds a fresh noise helper on the stack for each call, so samples share no noise state. The
// evaluate lambda copies in the settings common to all kinds and returns the time, which each
// branch passes on to evaluate3d.
float VexaVolumeNoise::VolumeNoiseNode::value(ShaderContext& context, const Vec3<float>& q) const {
    // The kinds are final, so each branch below calls its own loop directly.
    auto evaluate = [&](VexaVolumeTexture& noise) {
        noise.origin = origin->evalVec3(context);
        // A zero scale would divide by 0: the host reads it as 0.00001.
        auto nonZero = [](float s) { return s == 0.0f || std::isnan(s) ? 0.00001f : s; };
        // Each axis is repaired on its own, so (0, 2, 1) becomes (0.00001, 2, 1). NaN is replaced
        // as well, while negative scales pass unchanged.
        const Vec3<float> s = scale->evalVec3(context);
        noise.scale = Vec3<float>(nonZero(s.x), nonZero(s.y), nonZero(s.z));
        noise.amplitude = amplitude->calcFloat(context);
        noise.threshold = threshold->calcFloat(context);
        noise.depthMax = static_cast<int16_t>(depthMax->calcInt(context));
        noise.implode = implode->calcFloat(context);
        noise.implodeCenter = implodeCenter->evalVec3(context);
        const float tau = time->calcFloat(context);
        const float fr = frequencyRatio->calcFloat(context);
        // The helper takes the reciprocal: a ratio of 2 is stored as 0.5. A ratio of 0 is stored
        // as 0 so that no infinity gets into the noise.
        noise.inverseFrequencyRatio = fr == 0.0f ? 0.0f : static_cast<float>(1.0 / static_cast<double>(fr));
        noise.frequency = frequency->calcFloat(context);
        noise.ratio = ratio->calcFloat(context);
        noise.inflection = inflection->calcBool(context);
        return tau;
    };
    const int kind = noiseType->calcInt(context);
    // Kinds 1 and 2 have helpers of their own. Every other number, negative ones included, ends in
    // the Perlin helper, where 3 and 4 merely switch on a flag.
    switch (kind) {
    case 1: {
        // The billow inputs are evaluated only in this branch, so the other kinds do not pay for
        // them.
        VexaBillowHelper billow;
        billow.density = density->calcFloat(context);
        billow.spottyness = spottyness->calcFloat(context);
        billow.randomness = randomness->calcFloat(context);
        billow.sizeRand = sizeRand->calcFloat(context);
        billow.falloff = falloff->calcInt(context);
        const float tau = evaluate(billow);
        return billow.evaluate3d(q.x, q.y, q.z, tau);
    }
    case 2: {
        VexaCosHelper waves;
        waves.numWaves = static_cast<int16_t>(numWaves->calcInt(context));
        const float tau = evaluate(waves);
        return waves.evaluate3d(q.x, q.y, q.z, tau);
    }
    default: {
        VexaPerlinHelper perlin;
        perlin.displaced = kind == 3;
        perlin.timeNoise = kind == 4;
        perlin.timeCells = 100;
        const float tau = evaluate(perlin);
        return perlin.evaluate3d(q.x, q.y, q.z, tau);
    }
    }
}

// The placement matrix is left unnamed because this noise does not adapt its octaves to the
// footprint; value needs only the point.
Color VexaVolumeNoise::VolumeNoiseNode::calcColor(ShaderContext& context) const {
    return shadeFrame(context, [&](const Vec3<float>& q, const Mtx4<float>&) {
        return greyValue(context, value(context, q));
    });
}

// Runs the same full noise as calcColor, unlike the solid fractal, whose Secondary form is cut
// down. Only the frame options differ.
Color VexaVolumeNoise::VolumeNoiseNode::calcColorSecondary(ShaderContext& context) const {
    return shadeFrame(
        context, [&](const Vec3<float>& q, const Mtx4<float>&) { return greyValue(context, value(context, q)); },
        {.secondaryOutside = true, .secondaryBlended = false});
}

Color VexaVolumeNoise::VolumeNoiseNode::minColor() const {
    return volumeNoiseBound(*this, *amplitude, *threshold, false);
}

Color VexaVolumeNoise::VolumeNoiseNode::maxColor() const {
    return volumeNoiseBound(*this, *amplitude, *threshold, true);
}

// --- solid fractal ------------------------------------------------------------

VexaSolidFractal::VexaSolidFractal(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    publishTextureOutputs<SolidFractalNode, SolidFractalFloatNode>(*this);
}

// filter and filterOffset, which value also reads, are inherited from the base class and so are
// not linked here. depth is a pair: x is the least octave depth and y the greatest.
bool VexaSolidFractal::SolidFractalNode::init(ShaderBlock& block) {
    if (!VexaTexture3dNode::init(block)) return false;
    InputLinker link(block);
    link(amplitude, linkFloatInput, "amplitude")(ratio, linkFloatInput, "ratio")(threshold, linkFloatInput,
                                                                                  "threshold");
    link(ripples, linkVec3Input, "ripples")(depth, linkVec2Input, "depth");
    link(frequencyRatio, linkFloatInput, "frequencyRatio")(bias, linkFloatInput, "bias");
    link(inflection, linkBoolInput, "inflection")(animated, linkBoolInput, "animated");
    link(timeRatio, linkFloatInput, "timeRatio")(time, linkFloatInput, "time");
    link(pixelAngle, linkFloatInput, "pixelAngle")(rayDirection, linkVec3Input, "rayDirection");
    link(rayDistance, linkFloatInput, "rayDistance");
    return link.ok();
}

// Sums octaves of lattice noise, bends each one by the bias curve and maps the total into [0, 1].
// The Secondary form skips the footprint and keeps omega at 1, which amounts to one full octave.
// The switches, time inputs, ripples and depth are read through the ordinary slots in both forms.
template <bool Secondary>
float VexaSolidFractal::SolidFractalNode::value(ShaderContext& context, const Vec3<float>& q,
                                                const Mtx4<float>& placement) const {
    // The Secondary form reads its steering values through the cheaper slots.
    auto steering = [&](const ShaderNode* input) {
        return Secondary ? input->calcFloatSecondary(context) : input->calcFloat(context);
    };
    // Step 1: inputs and the constants of the bias curve.
    const float b = steering(bias);
    const bool folded = inflection->calcBool(context);
    const float c = steering(frequencyRatio);
    const float timeStep = timeRatio->calcFloat(context);
    const bool moving = animated->calcBool(context);
    const Vec3<float> r = ripples->evalVec3(context);
    const Vec2<float> range = depth->evalVec2(context);
    const float bMinus = b - 1.0f;
    const float bPlus = b + 1.0f;
    const float bPlusSquared = bPlus * bPlus;

    // Steps 2 to 5: the octave depth from the footprint, within "depth".
    float omega = 1.0f;
    if (!Secondary) {
        // The axis with the largest ripple has the finest detail, so it sets the footprint for all
        // three. The absolute value lets a negative ripple count by its size.
        const float rippleSize = std::max({std::fabs(r.x), std::fabs(r.y), std::fabs(r.z)});
        const float det = sampleDeterminant(context, placement);
        float w = filterOffset->calcFloat(context) +
                  filter->calcFloat(context) *
                      (pixelAngle->calcFloat(context) * rayDistance->calcFloat(context) * rippleSize * det);
        // The floor keeps the logarithm finite when the footprint is zero or negative.
        if (w < 1e-8f) w = 1e-8f;
        // Counts how many times the frequency can grow before detail reaches the footprint. With
        // ratio 2 and w = 0.01, omega is about 6.64: six full octaves and a seventh at weight
        // 0.64. For other ratios the floor of 1.01 keeps the divisor above 0, which a ratio of 1
        // would otherwise make 0.
        if (c == 2.0f) omega = std::log(w) * -kOctaveFactor;
        else omega = (-1.0f / std::log(std::max(c, 1.01f))) * std::log(w);
        // The lower limit is applied first, so the upper one wins if the two are given in reverse
        // order.
        if (omega < range.x) omega = range.x;
        if (omega > range.y) omega = range.y;
    }
    const float k = std::floor(omega);

    // Steps 6 and 7: the octaves, the last one partial.
    Vec3<float> s(r.x * 0.03125f, r.y * 0.03125f, r.z * 0.03125f);
    float a = steering(amplitude);
    const float rho = steering(ratio);
    float t = moving ? time->calcFloat(context) : 0.0f;
    // The offsets are added after scaling and grow with each octave. Without them every octave at
    // q = 0 would read the same lattice point; with them the first reads (0.1, 0.03, 0.13) and the
    // second (0.2, 0.06, 0.26).
    float ox = 0.0f, oy = 0.0f, oz = 0.0f;
    float sum = 0.0f;
    // Counted in integers so that a huge depth cannot stall the count; once
    // the weight is exactly 0 no later octave can add anything.
    for (int64_t octave = 0; static_cast<float>(octave) < k + 1.0f; ++octave) {
        // Fades in the last octave. For omega = 2.6, octaves 0 and 1 keep their weight and octave
        // 2 gets 0.6 of its own. A whole omega makes this factor 0, so the extra pass adds nothing
        // and the loop ends.
        if (static_cast<float>(octave) == k) a *= omega - k;
        ox += 0.1f;
        oy += 0.03f;
        oz += 0.13f;
        const double x = q.x * s.x + ox, y = q.y * s.y + oy, z = q.z * s.z + oz;
        float n = moving ? noise4(x, y, z, t, 32) : noise3f(x, y, z);
        // A bias of 0 leaves the noise as it is and must skip the curve, which divides by 4b. The
        // values -1 and 1 are also handled apart, since they make bPlus or bMinus zero.
        if (b != 0.0f) {
            const float sign = n >= 0.0f ? 1.0f : -1.0f;
            const float magnitude = std::fabs(n);
            if (b == -1.0f) n = 0.0f;
            else if (b == 1.0f) n = sign;
            else {
                // The curve keeps magnitudes 0 and 1 in place and moves those between. For
                // magnitude 0.5, a bias of 0.5 gives bent = 1.5 / 2 = 0.75 and a result of (2.25 -
                // 0.5625) / 2 = 0.84; a bias of -0.5 gives 0.16.
                const float bent = bPlus / (1.0f - 2.0f * b * magnitude / bMinus);
                n = sign * (bPlusSquared - bent * bent) / (4.0f * b);
            }
        }
        // Folding maps the magnitude from [0, 1] to [-1, 1], so noise near 0 becomes a sharp
        // valley: 0 gives -1, while 0.25 and -0.25 both give -0.5.
        sum += (folded ? 2.0f * std::fabs(n) - 1.0f : n) * a;
        a *= rho;
        t *= timeStep;
        s = Vec3<float>(s.x * c, s.y * c, s.z * c);
        if (a == 0.0f) break;
    }

    // Step 8: into [0, 1].
    float u = steering(threshold) + (sum + 1.0f) * 0.5f;
    if (u >= 1.0f) u = 1.0f;
    // Written as a negated test so that NaN, which fails both comparisons, also ends as 0.
    if (!(u > 0.0f)) u = 0.0f;
    return u;
}

Color VexaSolidFractal::SolidFractalNode::calcColor(ShaderContext& context) const {
    return shadeFrame(context, [&](const Vec3<float>& q, const Mtx4<float>& placement) {
        return greyValue(context, value<false>(context, q, placement));
    });
}

// The true argument picks the one-octave form of value, and the frame options ask for Secondary
// handling both outside and in the blend.
Color VexaSolidFractal::SolidFractalNode::calcColorSecondary(ShaderContext& context) const {
    return shadeFrame(
        context,
        [&](const Vec3<float>& q, const Mtx4<float>& placement) {
            return greyValue(context, value<true>(context, q, placement));
        },
        {.secondaryOutside = true, .secondaryBlended = true});
}

// The shared bound fits here because value ends in the same form, threshold + (sum + 1) / 2.
Color VexaSolidFractal::SolidFractalNode::minColor() const {
    return volumeNoiseBound(*this, *amplitude, *threshold, false);
}

Color VexaSolidFractal::SolidFractalNode::maxColor() const {
    return volumeNoiseBound(*this, *amplitude, *threshold, true);
}

// --- brownian -----------------------------------------------------------------

VexaBrownian::VexaBrownian(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    // Brownian passes its own alpha node instead of the shared VexaTexture3dAlphaNode, because its
    // alpha bounds depend on "increment".
    publishTextureOutputs<BrownianNode, BrownianNodeAlpha>(*this);
}

bool VexaBrownian::BrownianNode::init(ShaderBlock& block) {
    if (!VexaTexture3dNode::init(block)) return false;
    InputLinker link(block);
    link(lacunarity, linkFloatInput, "lacunarity")(increment, linkFloatInput, "increment")(octaves, linkFloatInput,
                                                                                            "octaves");
    link(weight3d, linkVec3Input, "weight3d")(pixelAngle, linkFloatInput, "pixelAngle");
    link(rayDirectionWorld, linkVec3Input, "rayDirectionWorld")(rayDistance, linkFloatInput, "rayDistance");
    return link.ok();
}

// Sums gradient noise, multiplying the frequency by lacunarity at each octave and weighting it by
// frequency to the power -increment. Unlike the solid fractal, it leaves the result unclamped.
float VexaBrownian::BrownianNode::value(ShaderContext& context, const Vec3<float>& q,
                                        const Mtx4<float>& placement) const {
    const Vec3<float> weights = weight3d->evalVec3(context);
    const float count = octaves->calcFloat(context);
    const float lambda = lacunarity->calcFloat(context);
    const float h = increment->calcFloat(context);
    const float det = sampleDeterminant(context, placement);
    const float w = filterOffset->calcFloat(context) +
                    filter->calcFloat(context) * (pixelAngle->calcFloat(context) * rayDistance->calcFloat(context) * det);
    const float omega = std::log(std::max(w, 1e-8f)) * -kOctaveFactor;
    // The smaller of the requested and the resolvable count wins: 4 octaves at w = 0.1 become
    // 3.32. The floor of 1e-8 holds omega to about 26.6, so a huge "octaves" cannot run the loop
    // more than 26 times.
    const float n = count < omega ? count : omega;

    Vec3<float> p(q.x * weights.x, q.y * weights.y, q.z * weights.z);
    float sum = 0.0f;
    float f = 1.0f;
    for (float i = 1.0f; i <= n; i += 1.0f) {
        // With lacunarity 2 and increment 1 the weights run 1, 0.5, 0.25. An increment of 0 gives
        // each octave the same weight.
        sum += gradientNoise3(p.x, p.y, p.z) * std::pow(f, -h);
        p = Vec3<float>(p.x * lambda, p.y * lambda, p.z * lambda);
        f *= lambda;
    }
    // The loop has already moved p and f on to the next octave, so only the fraction of n is
    // needed here. For n = 3.32 the fourth octave enters at 0.32 of its weight.
    const float partial = n - std::floor(n);
    sum += gradientNoise3(p.x, p.y, p.z) * partial * std::pow(f, -h);
    return (sum + 1.0f) * 0.5f;
}

Color VexaBrownian::BrownianNode::calcColor(ShaderContext& context) const {
    return shadeFrame(context, [&](const Vec3<float>& q, const Mtx4<float>& placement) {
        const float u = value(context, q, placement);
        return Color(u, u, u, u);
    });
}

// Public because the alpha node is a separate class and cannot reach the private link.
float VexaBrownian::BrownianNode::incrementLowerBound() const { return floatBound(*increment, false); }

// Takes the alpha of the complete colour, so placement and balance affect both outputs alike.
float VexaBrownian::BrownianNodeAlpha::calcFloat(ShaderContext& context) const {
    return colorNode.calcColor(context).a;
}

// The bounds lie evenly around 0.5 and close in as the increment grows: a lower bound of 0.4 gives
// 0.2 here and 0.8 in maxFloat. The value passes through the colour balance because the published
// alpha does too.
float VexaBrownian::BrownianNodeAlpha::minFloat() const {
    const float v = 0.5f * colorNode.incrementLowerBound();
    Color c(v, v, v, v);
    colorNode.colorBalanceMin(c);
    return c.a;
}

float VexaBrownian::BrownianNodeAlpha::maxFloat() const {
    const float v = 1.0f - 0.5f * colorNode.incrementLowerBound();
    Color c(v, v, v, v);
    colorNode.colorBalanceMax(c);
    return c.a;
}

} // namespace kx
