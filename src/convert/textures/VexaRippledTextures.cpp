/*
 * Shades marble and cloud from layered 3D noise. Each calcColor hands shadeFrame a function that
 * receives the point q and the placement matrix; it estimates the width of the sample's footprint,
 * turns that into an octave count within the depth limits, and sums the octaves at q. A wide
 * footprint thus gets fewer octaves and less fine detail. Marble uses the sum to bend bands
 * stacked along y, while cloud uses it as the density behind both colour mix and alpha.
 */
#include "convert/textures/VexaRippledTextures.h"

#include "convert/textures/TextureNoise.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/hit/Intersection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kx {

namespace {

// The host's base-2 octave factor (slightly above 1/ln 2), kept because the
// octave counts of stored scenes depend on it.
constexpr float kOctaveFactor = 1.4427933f;

float luminanceOf(const Color& c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

Color withLuminanceAlpha(Color c) {
    c.a = luminanceOf(c);
    return c;
}

} // namespace

float footprintWidth(float offset, float filter, float size, float facing) {
    // A footprint whose width cannot be estimated counts as huge: the depth
    // falls to its lower limit.
    if (!(facing > 1e-10f)) return 1e10f;
    const float w = offset + filter * size / facing;
    // The floor keeps the width positive for footprintOctaves, where the logarithm of a negative
    // width would be NaN and slip past both limits.
    return w < 1e-8f ? 1e-8f : w;
}

// Each halving of w adds about one octave, so w = 0.25 gives about 2. The upper limit is tested
// last and wins if depth.x exceeds depth.y.
float footprintOctaves(float w, const Vec2<float>& depth) {
    float omega = -kOctaveFactor * std::log(w);
    if (omega < depth.x) omega = depth.x;
    if (omega > depth.y) omega = depth.y;
    return omega;
}

// Adds the whole octaves, then one more weighted by the fraction of omega, so the sum changes
// without jumps as the footprint varies. Omega 2.3 with amplitude 1 and ratio 0.5 gives the
// weights 1, 0.5 and 0.25 * 0.3 = 0.075. The frequency starts at a thirty-second of ripples and
// doubles with each octave.
float rippledOctaveSum(const Vec3<float>& q, const Vec3<float>& ripples, float omega, float amplitude, float ratio,
                       RippleOffsets offsets) {
    Vec3<float> f(ripples.x * 0.03125f, ripples.y * 0.03125f, ripples.z * 0.03125f);
    float weight = amplitude;
    float ox = 0.5f, oy = 0.5f, oz = 0.5f;
    if (offsets != RippleOffsets::Half) ox = oy = oz = 0.0f;
    // Advances the offsets before reading, so with Growing even the first octave is shifted; call
    // it exactly once per octave, in rising order.
    auto octave = [&] {
        if (offsets == RippleOffsets::Growing) {
            // x steps in single precision, y and z in double, as stored
            // renders have them.
            ox += 0.1f;
            oy = static_cast<float>(static_cast<double>(oy) + 0.03);
            oz = static_cast<float>(static_cast<double>(oz) + 0.13);
        }
        return noise3f(q.x * f.x + ox, q.y * f.y + oy, q.z * f.z + oz);
    };
    const float full = std::floor(omega);
    float sum = 0.0f;
    // Counted in integers so that a huge depth cannot stall the count.
    for (int64_t k = 1; static_cast<float>(k) <= full; ++k) {
        sum += octave() * weight;
        f = Vec3<float>(f.x * 2.0f, f.y * 2.0f, f.z * 2.0f);
        weight *= ratio;
    }
    return sum + octave() * weight * (omega - full);
}

// --- marble -------------------------------------------------------------------

VexaMarble::VexaMarble(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    publishTextureOutputs<MarbleNode, MarbleFloatNode>(*this);
}

bool VexaMarble::MarbleNode::init(ShaderBlock& block) {
    if (!VexaTexture3dNode::init(block)) return false;
    InputLinker link(block);
    link(fillerColor, linkColorInput, "fillerColor")(veinColor, linkColorInput, "veinColor");
    link(veinWidth, linkFloatInput, "veinWidth")(diffusion, linkFloatInput, "diffusion");
    link(contrast, linkFloatInput, "contrast")(ripples, linkVec3Input, "ripples")(depth, linkVec2Input, "depth");
    link(amplitude, linkFloatInput, "amplitude")(ratio, linkFloatInput, "ratio");
    link(normalWorld, linkVec3Input, "normalWorld")(pixelAngle, linkFloatInput, "pixelAngle");
    link(rayDirection, linkVec3Input, "rayDirection")(rayDistance, linkFloatInput, "rayDistance");
    return link.ok();
}

Color VexaMarble::MarbleNode::calcColor(ShaderContext& context) const {
    return shadeFrame(context, [&](const Vec3<float>& q, const Mtx4<float>& placement) {
        // Steps 1 to 3: the footprint across the surface and the octave sum.
        const Vec3<float> view = mtx4TransformVector(matrixEyeToWorld->evalMatrix(context), rayDirection->evalVec3(context));
        const float facing = std::fabs(normalWorld->evalVec3(context).dot(view));
        const float size = pixelAngle->calcFloat(context) * rayDistance->calcFloat(context) *
                           sampleDeterminant(context, placement);
        const float w = footprintWidth(filterOffset->calcFloat(context), filter->calcFloat(context), size, facing);
        const float omega = footprintOctaves(w, depth->evalVec2(context));
        const float rho = ratio->calcFloat(context);
        // The amplitude is passed as 1 because it is applied below together with 1 - rho * rho,
        // which is 0.75 at a ratio of 0.5 and 0 at a ratio of 1, where the ripples vanish.
        const float s = rippledOctaveSum(q, ripples->evalVec3(context), omega, 1.0f, rho, RippleOffsets::Half);

        // Step 4: a triangle wave across the rippled y.
        const float y = q.y + (1.0f - rho * rho) * amplitude->calcFloat(context) * s;
        // Folds y into a wave from 0 at whole numbers to 1 halfway between them: a fraction of 0.3
        // gives 0.6, and 0.8 gives 0.4.
        float t = y - std::floor(y);
        if (t >= 0.5f) t = 1.0f - t;
        t = 2.0f * t;

        // Steps 5 and 6: the vein, or its fade into the filler.
        const Color vein = veinColor->evalColor(context);
        const float width = veinWidth->calcFloat(context);
        if (t < width) return withLuminanceAlpha(Color(vein.r, vein.g, vein.b, 0.0f));
        const float spread = std::max(diffusion->calcFloat(context), 0.01f);
        // The fade starts at 1 - contrast on the vein's edge and falls exponentially. With
        // contrast 0.5 and spread 0.1, a point 0.1 past the edge keeps about 0.18 of the vein
        // colour.
        const float mix = static_cast<float>(std::exp(-(static_cast<double>(t) - width) / spread) *
                                             (1.0 - static_cast<double>(contrast->calcFloat(context))));
        const Color filler = fillerColor->evalColor(context);
        return withLuminanceAlpha(Color(vein.r * mix + filler.r * (1.0f - mix), vein.g * mix + filler.g * (1.0f - mix),
                                        vein.b * mix + filler.b * (1.0f - mix), 0.0f));
    });
}

// Needs no point, footprint or octave sum: a single blend weight comes from width, spread and
// contrast. Width 0.1, spread 0.5 and contrast 0.5 give c of about 0.27.
Color VexaMarble::MarbleNode::calcColorSecondary(ShaderContext& context) const {
    const float spread = std::max(diffusion->calcFloat(context), 0.001f);
    const float width = veinWidth->calcFloat(context);
    const float c = width - (std::exp(-1.0f / spread) - std::exp(-width / spread)) *
                                (1.0f - contrast->calcFloat(context)) * spread;
    return colorLerp(veinColor->evalColor(context), fillerColor->evalColor(context), c);
}

// --- cloud --------------------------------------------------------------------

VexaCloud::VexaCloud(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    publishTextureOutputs<CloudNode, CloudFloatNode>(*this);
}

bool VexaCloud::CloudNode::init(ShaderBlock& block) {
    if (!VexaTexture3dNode::init(block)) return false;
    InputLinker link(block);
    link(color1, linkColorInput, "color1")(color2, linkColorInput, "color2")(contrast, linkFloatInput, "contrast");
    link(softEdges, linkBoolInput, "softEdges")(transpRange, linkFloatInput, "transpRange");
    link(centerThresh, linkFloatInput, "centerThresh")(edgeThresh, linkFloatInput, "edgeThresh");
    link(ripples, linkVec3Input, "ripples")(depth, linkVec2Input, "depth");
    link(amplitude, linkFloatInput, "amplitude")(ratio, linkFloatInput, "ratio");
    link(normalWorld, linkVec3Input, "normalWorld")(pixelAngle, linkFloatInput, "pixelAngle");
    link(rayDirection, linkVec3Input, "rayDirection")(rayDistance, linkFloatInput, "rayDistance");
    return link.ok();
}

Color VexaCloud::CloudNode::calcColor(ShaderContext& context) const {
    return shadeFrame(context, [&](const Vec3<float>& q, const Mtx4<float>& placement) {
        const Color c1 = color1->evalColor(context);
        const Color c2 = color2->evalColor(context);
        const float kappa = contrast->calcFloat(context);

        // Step 2: how squarely the surface faces the view (or, placed
        // locally, the placement's centre).
        const bool placedLocally = local->calcBool(context);
        const Vec3<float> normal = normalWorld->evalVec3(context);
        Vec3<float> n;
        float d = 0.0f;
        float b = 1.0f;
        if (placedLocally) {
            n = mtx4TransformVector(placement, normal);
            vec3Normalize(n);
            d = q.dot(n);
            // q is not normalised, so its squared length is kept to divide out of d * d later; the
            // other branch uses two normalised vectors and leaves b at 1.
            b = q.lengthSquared();
        } else {
            n = mtx4TransformVector(context.getCameraMatrix(), normal);
            vec3Normalize(n);
            Vec3<float> view = rayDirection->evalVec3(context);
            vec3Normalize(view);
            d = n.dot(view);
        }

        // Steps 3 to 5: the density and the colour mix.
        const float a = amplitude->calcFloat(context);
        float s = 0.0f;
        float e = 1.0f - kappa / 2.0f;
        // The starting e is what the formula below gives for s = 0, so skipping the noise at
        // amplitude 0 agrees with it.
        if (a > 0.0f) {
            // Without an intersection v is zero; footprintWidth then reports a huge width and the
            // octave count drops to the lower depth limit.
            const float distance = context.intersection ? context.intersection->distance : 0.0f;
            const Vec3<float> v = rayDirection->evalVec3(context) * distance;
            const float facing = std::fabs(v.dot(placedLocally ? normal : n));
            const Vec3<float> r = ripples->evalVec3(context);
            const float rippleSize = std::max({std::fabs(r.x), std::fabs(r.y), std::fabs(r.z)});
            // v carries the distance, so facing grows with it too: squared depth divided by facing
            // leaves a width in proportion to the distance.
            const float size = 0.5f * v.z * v.z * pixelAngle->calcFloat(context) *
                               sampleDeterminant(context, placement) * rippleSize;
            const float w = footprintWidth(filterOffset->calcFloat(context), filter->calcFloat(context), size, facing);
            const float omega = footprintOctaves(w, depth->evalVec2(context));
            s = rippledOctaveSum(q, r, omega, a, ratio->calcFloat(context), RippleOffsets::Growing);
            e = 1.0f - (1.0f - (s + 1.0f) / 2.0f) * kappa;
        }
        e = std::clamp(e, 0.0f, 1.0f);
        Color color(c1.r + (c2.r - c1.r) * e, c1.g + (c2.g - c1.g) * e, c1.b + (c2.b - c1.b) * e, 0.0f);

        // Steps 6 to 8: the alpha threshold from the centre to the edge.
        float g = 1.0f;
        // g is the sine of the angle between the two directions, 0 face on and 1 at the
        // silhouette: d = 0.8 with b = 1 gives 0.6. A point at the placement's centre has no
        // direction and counts as edge.
        if (b > 1e-5f) {
            const float phi = 1.0f - d * d / b;
            g = phi > 1.0f ? 1.0f : phi >= 0.0f ? std::sqrt(phi) : 0.0f;
        }
        const float threshold = centerThresh->calcFloat(context) +
                                (edgeThresh->calcFloat(context) - centerThresh->calcFloat(context)) * g;
        const float h = (threshold - (s + 1.0f) / 2.0f) / std::max(transpRange->calcFloat(context), 1e-4f);
        // l is the transparency: full while the density is at or below the threshold, then falling
        // exponentially. Threshold 0.5, density 0.7 and range 0.2 give h = -1 and l of about 0.37;
        // below h = -10 it is cut to 0.
        float l = 0.0f;
        if (h > 1.0f) l = 1.0f;
        else if (h >= -10.0f) l = std::clamp(std::exp(h), 0.0f, 1.0f);

        // Steps 9 and 10.
        if (softEdges->calcBool(context)) color = Color(color.r * (1 - l), color.g * (1 - l), color.b * (1 - l), 0.0f);
        // Taken after the soft edges have darkened the colour, so the luminance includes that
        // fade; otherwise alpha is the transparency l, 1 where the cloud is absent.
        color.a = alphaIsLuminance->calcBool(context) ? luminanceOf(color) : l;
        return color;
    });
}

} // namespace kx
