/*
 * Decides per sample between snow and rock and returns that colour or an alpha. snowTest turns the
 * footprint into a number of octaves, sums noise slopes over them and compares the steepness with
 * a limit. The colour node evaluates the winning colour; the alpha node takes its luminance or
 * sums plain noise to the same depth, which is why SnowTest carries levels and amplitude. Both
 * need a successful init first, as the inputs start null.
 */
#include "convert/textures/VexaMountain.h"

#include "convert/textures/TextureNoise.h"
#include "convert/textures/VexaTexture3dNode.h"
#include "raytrace/ShaderContext.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kx {

namespace {

// The host's base-2 octave factor (slightly above 1/ln 2 on purpose).
constexpr float kOctaveFactor = 1.4427933f;

} // namespace

VexaMountain::VexaMountain(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<MountainNodeColor>());
    addNode("outAlpha", std::make_unique<MountainNodeAlpha>());
}

template <typename Base>
bool VexaMountain::MountainInputs<Base>::init(ShaderBlock& block) {
    if (!VexaTexture2dNode::init(block)) return false;
    InputLinker link(block);
    link(snowColor, ShaderNode::linkColorInput, "snowColor")(rockColor, ShaderNode::linkColorInput, "rockColor");
    link(amplitude, ShaderNode::linkFloatInput, "amplitude")(snowRoughness, ShaderNode::linkFloatInput,
                                                             "snowRoughness");
    link(rockRoughness, ShaderNode::linkFloatInput, "rockRoughness")(boundary, ShaderNode::linkFloatInput,
                                                                     "boundary");
    link(snowAltitude, ShaderNode::linkFloatInput, "snowAltitude")(snowDropoff, ShaderNode::linkFloatInput,
                                                                   "snowDropoff");
    link(snowSlope, ShaderNode::linkFloatInput, "snowSlope")(depthMax, ShaderNode::linkFloatInput, "depthMax");
    return link.ok();
}

template <typename Base>
VexaMountain::SnowTest VexaMountain::MountainInputs<Base>::snowTest(ShaderContext& context, float u, float v) const {
    // Only the u extent of the footprint counts.
    float f = this->filter->calcFloat(context);
    if (!(f >= 0.0f)) f = 0.0f;
    float w = std::fabs(this->uvFilterSize->evalVec2(context).x * f + this->filterOffset->calcFloat(context));
    // The floor keeps the logarithm finite: 1e-8 times 32 gives about 21.6 levels, the most a
    // footprint can ask for.
    if (!(w >= 1e-8f)) w = 1e-8f;
    w *= 32.0f;
    // Capped at half, the formula yields at least one level, though depthMax may still lower it.
    if (w > 0.5f) w = 0.5f;
    SnowTest test;
    // A width of 1/512 has become 1/16 by now and gives 4.0003 levels; the factor's small excess
    // keeps such exact powers from truncating to 3.
    test.levels = -kOctaveFactor * std::log(w);
    const float deepest = depthMax->calcFloat(context);
    if (test.levels > deepest) test.levels = deepest;
    // A negative depthMax has no whole octave and nothing of a partial one.
    if (!(test.levels >= 0.0f)) test.levels = 0.0f;
    test.octaves = static_cast<int>(test.levels);
    test.amplitude = amplitude->calcFloat(context);

    const float step = boundary->calcFloat(context);
    float a = test.amplitude, s = 1.0f, ou = 0.0f, ov = 0.0f, su = 0.0f, sv = 0.0f;
    auto addSlopes = [&] {
        float g[2];
        noise2Slopes(s * u + ou, s * v + ov, g);
        su += g[0] * a;
        sv += g[1] * a;
    };
    for (int i = 0; i < test.octaves; ++i) {
        addSlopes();
        s *= 2.0f;
        a *= step;
        // Without the shifts, all octaves would sample one point at u = v = 0.
        ov += 0.03f;
        ou += 0.1f;
    }
    // The fraction weighs one more octave: 3.25 levels give three full ones and a quarter of the
    // fourth, so detail fades in as the footprint shrinks.
    a *= test.levels - static_cast<float>(test.octaves);
    addSlopes();
    // Half the squared slope length, so slopes of 0.6 and 0.8 give 0.5; snowSlope is compared on
    // that scale.
    const float steepness = (su * su + sv * sv) * 0.5f;
    float allowance = snowAltitude->calcFloat(context) * snowDropoff->calcFloat(context);
    if (!(allowance >= 0.0f)) allowance = 0.0f;
    // Negated so that a NaN steepness counts as snow, as does one equal to the limit.
    test.snow = !(steepness > snowSlope->calcFloat(context) + allowance);
    return test;
}

template class VexaMountain::MountainInputs<VexaColorTexture2dNode>;
template class VexaMountain::MountainInputs<VexaFloatTexture2dNode>;

Color VexaMountain::MountainNodeColor::shade(ShaderContext& context, bool secondary) const {
    const Vec2<float> uv = uvCoord->evalVec2(context);
    if (isNoUV(uv)) return defaultColorNoUV(context, secondary);
    // The colour not chosen is never evaluated.
    const ShaderNode& chosen = snowTest(context, uv.x, uv.y).snow ? *snowColor : *rockColor;
    Color c = secondary ? chosen.evalColorSecondary(context) : chosen.evalColor(context);
    c.a = 0.0f;
    applyColorBalance(context, c);
    return c;
}

// A textured sample shows one of the two colours, never a mix, so each is balanced alone and the
// outer values are taken.
Color VexaMountain::MountainNodeColor::bound(bool upper) const {
    Color snow = colorBound(*snowColor, upper);
    Color rock = colorBound(*rockColor, upper);
    if (upper) {
        colorBalanceMax(snow, false, false);
        colorBalanceMax(rock, false, false);
        return Color(std::max(snow.r, rock.r), std::max(snow.g, rock.g), std::max(snow.b, rock.b),
                     std::max(snow.a, rock.a));
    }
    colorBalanceMin(snow, false, false);
    colorBalanceMin(rock, false, false);
    return Color(std::min(snow.r, rock.r), std::min(snow.g, rock.g), std::min(snow.b, rock.b),
                 std::min(snow.a, rock.a));
}

float VexaMountain::MountainNodeAlpha::calcFloat(ShaderContext& context) const {
    const Vec2<float> uv = uvCoord->evalVec2(context);
    if (isNoUV(uv)) return defaultColorNoUV(context, false).a;
    const SnowTest test = snowTest(context, uv.x, uv.y);
    Color c = (test.snow ? snowColor : rockColor)->evalColor(context);
    if (alphaIsLuminance->calcBool(context)) {
        c.a = c.luminance();
    } else {
        // The sum repeats the scales, shifts and depth of snowTest, but the fall-off per octave is
        // the roughness of the chosen side in place of boundary.
        const float g = (test.snow ? snowRoughness : rockRoughness)->calcFloat(context);
        float a = test.amplitude, s = 1.0f, ou = 0.0f, ov = 0.0f, sum = 0.0f;
        for (int i = 0; i < test.octaves; ++i) {
            const float x = noise2(uv.x * s + ou, uv.y * s + ov);
            ou += 0.1f;
            s *= 2.0f;
            sum += x * a;
            a *= g;
            ov += 0.03f;
        }
        a *= test.levels - static_cast<float>(test.octaves);
        const float x = noise2(uv.x * s + ou, uv.y * s + ov);
        // Maps a sum of 0 to 0.5 and a sum of 1 to 1; nothing is clamped, so a larger sum passes
        // 1.
        c.a = (x * a + sum + 1.0f) * 0.5f;
    }
    applyColorBalance(context, c);
    return c.a;
}

} // namespace kx
