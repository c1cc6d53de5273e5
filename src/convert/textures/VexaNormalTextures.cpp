/*
 * Evaluates three solid textures in the placed frame of a surface point. The constructors register
 * the output nodes, init links their inputs by name, and the calc methods then read those links
 * for each sample. Colour nodes do their work inside shadeFrame, which hands them the placed point
 * and the placement matrix. The world-normal nodes call placeInside themselves and give back the
 * incoming normal when it refuses the point. In stucco and crater the eye normal is computed from
 * the world-normal node it borrows, so both must live in the same block.
 */
#include "convert/textures/VexaNormalTextures.h"

#include "convert/textures/TextureNoise.h"
#include "raytrace/ShaderContext.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kx {

namespace {

// The weights sum to 1, so white gives 1 and a grey gives its own value; the alpha of c plays no
// part.
float luminanceOf(const Color& c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

Vec3<float> normalized(Vec3<float> v) { return vec3Normalize(v); }

// The crater's profile: 1 - (m² - 1)⁴ lifted towards m⁸ by the balance.
float craterProfile(float m, float balance) {
    // Only even powers of m are used, so the sign of the sine passed in does not matter. m = 0
    // gives 0, and m = 1 gives (1 + balance) / (balance + 1) = 1. A larger balance pulls the
    // middle down: m = 0.5 gives about 0.68 at balance 0 and about 0.34 at balance 1.
    const float m2 = m * m;
    const float lower = (m2 - 1.0f) * (m2 - 1.0f);
    const float m4 = m2 * m2;
    return ((1.0f - lower * lower) + balance * m4 * m4) / (balance + 1.0f);
}

// A crater channel folded back into [0, 1] from beyond each end.
float fold(float b) {
    // Reflects at the ends instead of clamping: 1.3 becomes 0.7 and -0.2 becomes 0.2. The max and
    // min stop a second crossing, so 2.5 gives 0 and -3 gives 1.
    if (b > 1.0f) return std::max(2.0f - b, 0.0f);
    if (b < 0.0f) return std::min(-b, 1.0f);
    return b;
}

// Publishes stucco's or crater's four outputs, the normals last.
template <typename ColorOutput, typename AlphaOutput, typename WorldNormal>
void publishBumpedOutputs(ShaderBlock& block) {
    auto color = std::make_unique<ColorOutput>();
    auto world = std::make_unique<WorldNormal>();
    // Alpha and eye are built from *color and *world before those pointers are moved into the
    // block, because a moved-from unique_ptr is null. The move changes the owner but not the
    // address, so the reference held by eye stays good while the block keeps the world node.
    auto alpha = std::make_unique<AlphaOutput>(*color);
    auto eye = std::make_unique<VexaEyeNormalNode>(*world);
    block.addNode("outColor", std::move(color));
    block.addNode("outAlpha", std::move(alpha));
    block.addNode("outNormalWorld", std::move(world));
    block.addNode("outNormal", std::move(eye));
}

} // namespace

// Runs the world-normal node again instead of reading a stored result, so asking for outNormal
// repeats the noise work of outNormalWorld.
Vec3<float> VexaEyeNormalNode::calcVec3(ShaderContext& context) const {
    const Vec3<float> n = worldNormal.calcVec3(context);
    Mtx4<float> eyeToWorld = matrixEyeToWorld->evalMatrix(context);
    (void)mtx4Invert(eyeToWorld); // a singular matrix stays as it is
    return mtx4TransformVector(eyeToWorld, n);
}

// --- stucco -------------------------------------------------------------------

VexaStucco::VexaStucco(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    publishBumpedOutputs<StuccoNode, StuccoFloatNode, StuccoWorldNormalNode>(*this);
}

bool VexaStucco::StuccoNode::init(ShaderBlock& block) {
    if (!VexaTexture3dNode::init(block)) return false;
    InputLinker link(block);
    link(channel1, linkColorInput, "channel1")(channel2, linkColorInput, "channel2")(shaker, linkFloatInput, "shaker");
    return link.ok();
}

// Squares the shifted noise to get the share of channel1. Noise 0 gives d = 0.5 and e = 0.25, a
// quarter of channel1 and three quarters of channel2; noise 2 gives e = 1 and noise -2 gives e =
// 0.
Color VexaStucco::StuccoNode::calcColor(ShaderContext& context) const {
    return shadeFrame(context, [&](const Vec3<float>& q, const Mtx4<float>&) {
        const float s = fractalNoise(filterWidth(context), q, shaker->calcFloat(context));
        const float d = 0.25f * s + 0.5f;
        const float e = std::min(d * d, 1.0f);
        Color c;
        // Close to either end one channel decides the colour, so the other is not evaluated at
        // all.
        if (e < 1e-4f) {
            c = channel2->evalColor(context);
        } else if (1.0f - e < 1e-4f) {
            c = channel1->evalColor(context);
        } else {
            const Color a = channel1->evalColor(context);
            const Color b = channel2->evalColor(context);
            c = Color(a.r * e + b.r * (1 - e), a.g * e + b.g * (1 - e), a.b * e + b.b * (1 - e), 0.0f);
        }
        // Replaces whatever alpha the channels brought. Without the luminance switch it is d,
        // neither squared nor capped: noise 2.4 gives alpha 1.1 although e was held at 1.
        c.a = alphaIsLuminance->calcBool(context) ? luminanceOf(c) : d;
        return c;
    });
}

// The mix in calcColor lies between its two channels, so the larger or smaller of them bounds it.
// With upper bounds 0.2 and 0.8, gain 2 and offset 0.1, the upper result is max(0.5, 1.7) = 1.7.
Color VexaStucco::StuccoNode::bound(bool upper) const {
    const Color a = colorBound(*channel1, upper);
    const Color b = colorBound(*channel2, upper);
    const Color gain = colorBound(*colorGain, upper);
    const Color offset = colorBound(*colorOffset, upper);
    auto pick = [upper](float x, float y) { return upper ? std::max(x, y) : std::min(x, y); };
    auto channel = [&](float ca, float cb, float g, float o) { return pick(ca * g + o, cb * g + o); };
    return Color(channel(a.r, b.r, gain.r, offset.r), channel(a.g, b.g, gain.g, offset.g),
                 channel(a.b, b.b, gain.b, offset.b), channel(a.a, b.a, gain.a, offset.a));
}

bool VexaStucco::StuccoWorldNormalNode::init(ShaderBlock& block) {
    if (!VexaTexture3dNode::init(block)) return false;
    InputLinker link(block);
    link(shaker, linkFloatInput, "shaker")(normalMelt, linkFloatInput, "normalMelt");
    link(normalDepth, linkFloatInput, "normalDepth")(normalWorld, linkVec3Input, "normalWorld");
    return link.ok();
}

Vec3<float> VexaStucco::StuccoWorldNormalNode::calcVec3(ShaderContext& context) const {
    Mtx4<float> placement;
    Vec3<float> q;
    float weight = 0.0f;
    // Evaluated before the placement test because it is also the answer for a point that the test
    // refuses.
    const Vec3<float> normal = normalWorld->evalVec3(context);
    if (!placeInside(context, placement, q, weight)) return normal;
    Vec3<float> gradient;
    fractalNoiseGradient(filterWidth(context), q, normalDepth->calcFloat(context), 0.1f * normalMelt->calcFloat(context),
                         gradient);
    // The normal must go into the placed frame before the next statement inverts placement in
    // place. The gradient belongs to that frame, so it is added there and the sum is carried back
    // by the inverse.
    const Vec3<float> n = normalized(mtx4TransformVector(placement, normal));
    (void)mtx4Invert(placement); // a singular placement stays as it is
    // The weight filled in by placeInside fades the tilt: 0.25 leaves three quarters of the
    // gradient, and 1 leaves the normal untilted.
    return normalized(mtx4TransformVector(placement, n + gradient * (1.0f - weight)));
}

// --- crater -------------------------------------------------------------------

VexaCrater::VexaCrater(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    publishBumpedOutputs<CraterNode, CraterFloatNode, CraterNormalWorldNode>(*this);
}

bool VexaCrater::CraterNode::init(ShaderBlock& block) {
    if (!VexaTexture3dNode::init(block)) return false;
    InputLinker link(block);
    link(shaker, linkFloatInput, "shaker")(channel1, linkColorInput, "channel1")(channel2, linkColorInput, "channel2");
    link(channel3, linkColorInput, "channel3")(melt, linkFloatInput, "melt")(balance, linkFloatInput, "balance");
    link(frequency, linkFloatInput, "frequency");
    return link.ok();
}

Color VexaCrater::CraterNode::calcColor(ShaderContext& context) const {
    return shadeFrame(context, [&](const Vec3<float>& q, const Mtx4<float>&) {
        const float delta =
            fractalNoiseClamped(filterWidth(context), q, shaker->calcFloat(context), melt->calcFloat(context));
        // The sine keeps the profile's argument within [-1, 1], and frequency sets how many times
        // the noise range runs through the profile.
        const float u = craterProfile(std::sin(frequency->calcFloat(context) * delta), balance->calcFloat(context));
        const Color a = channel1->evalColor(context);
        const Color b = channel2->evalColor(context);
        const Color c = channel3->evalColor(context);
        // Quadratic Bernstein weights, which sum to 1 for any u. u = 0 shows channel1, u = 1 shows
        // channel3, and u = 0.5 mixes them as 0.25, 0.5 and 0.25.
        const float wa = (1 - u) * (1 - u), wb = 2 * u * (1 - u), wc = u * u;
        Color color(fold(wa * a.r + wb * b.r + wc * c.r), fold(wa * a.g + wb * b.g + wc * c.g),
                    fold(wa * a.b + wb * b.b + wc * c.b), 0.0f);
        // The luminance is taken after folding; otherwise alpha is the noise itself, before the
        // sine and the profile.
        color.a = alphaIsLuminance->calcBool(context) ? luminanceOf(color) : delta;
        return color;
    });
}

bool VexaCrater::CraterNormalWorldNode::init(ShaderBlock& block) {
    if (!VexaTexture3dNode::init(block)) return false;
    InputLinker link(block);
    // shaker and melt go by the names the colour node links, so the noise here follows the
    // colour's, while depth, balance and frequency have inputs of their own.
    link(shaker, linkFloatInput, "shaker")(normDepth, linkFloatInput, "normDepth")(normMelt, linkFloatInput,
                                                                                    "normMelt");
    link(melt, linkFloatInput, "melt")(normBalance, linkFloatInput, "normBalance");
    link(normFrequency, linkFloatInput, "normFrequency")(normalWorld, linkVec3Input, "normalWorld");
    return link.ok();
}

Vec3<float> VexaCrater::CraterNormalWorldNode::calcVec3(ShaderContext& context) const {
    Mtx4<float> placement;
    Vec3<float> q;
    float weight = 0.0f;
    const Vec3<float> normal = normalWorld->evalVec3(context);
    if (!placeInside(context, placement, q, weight)) return normal;
    const float w = filterWidth(context);
    const float f = fractalNoiseClamped(w, q, shaker->calcFloat(context), melt->calcFloat(context));
    Vec3<float> gradient;
    fractalNoiseGradient(w, q, normDepth->calcFloat(context), normMelt->calcFloat(context), gradient);
    // The profile scales the gradient. Where the noise is 0 the sine and u are 0 too, and the
    // normal is merely renormalised.
    const float u = craterProfile(std::sin(normFrequency->calcFloat(context) * f), normBalance->calcFloat(context));
    return normalized(normal + gradient * u);
}

// --- snow ---------------------------------------------------------------------

VexaSnow::VexaSnow(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<SnowNode>());
    // The alpha node holds a SnowNode of its own, so neither output borrows from the other.
    addNode("outAlpha", std::make_unique<AlphaSnowNode>());
}

bool VexaSnow::SnowNode::init(ShaderBlock& block) {
    if (!VexaTexture3dNode::init(block)) return false;
    InputLinker link(block);
    link(snowColor, linkColorInput, "snowColor")(surfaceColor, linkColorInput, "surfaceColor");
    link(threshold, linkFloatInput, "threshold")(depthDecay, linkFloatInput, "depthDecay");
    link(thickness, linkFloatInput, "thickness")(normalWorld, linkVec3Input, "normalWorld");
    return link.ok();
}

Color VexaSnow::SnowNode::shade(ShaderContext& context, DefaultSlots slots) const {
    return shadeFrame(
        context,
        [&](const Vec3<float>&, const Mtx4<float>& placement) {
            const Vec3<float> n = mtx4TransformVector(placement, normalWorld->evalVec3(context));
            const float length2 = n.lengthSquared();
            // The cosine between the placed normal and the y axis; a zero normal skips the
            // division and gives 0.
            const float up = length2 > 0.0f ? n.y / std::sqrt(length2) : n.y;
            const float sigma = up - threshold->calcFloat(context);
            const Color surface = surfaceColor->evalColor(context);
            float tau = 0.0f;
            Color c(surface.r, surface.g, surface.b, 0.0f);
            // At or below the threshold the bare surface colour stays, tau remains 0 and the snow
            // colour is not evaluated.
            if (sigma > 0.0f) {
                // Cover grows steeply at first and then levels off towards thickness. With up = 1,
                // threshold 0.5, depthDecay 2 and thickness 1, sigma is 0.5 and tau is 1 -
                // exp(-1), about 0.63.
                tau = (1.0f - std::exp(-sigma * depthDecay->calcFloat(context))) * thickness->calcFloat(context);
                const Color snow = snowColor->evalColor(context);
                c = Color(surface.r + (snow.r - surface.r) * tau, surface.g + (snow.g - surface.g) * tau,
                          surface.b + (snow.b - surface.b) * tau, 0.0f);
            }
            c.a = alphaIsLuminance->calcBool(context) ? luminanceOf(c) : tau;
            return c;
        },
        slots);
}

Color VexaSnow::SnowNode::minColor() const { return balancedBoundOf({snowColor, surfaceColor}, false, false); }

Color VexaSnow::SnowNode::maxColor() const { return balancedBoundOf({snowColor, surfaceColor}, true, false); }

float VexaSnow::SnowNode::alphaBound(bool upper) const {
    return balancedBoundOf({snowColor, surfaceColor}, upper, true).a;
}

float VexaSnow::AlphaSnowNode::calcFloat(ShaderContext& context) const {
    // Runs the whole colour computation and keeps its alpha, so both outputs follow the same
    // formula; they differ in the slots passed for the default colour.
    return own.shade(context, {.luminanceBlended = true}).a;
}

} // namespace kx
