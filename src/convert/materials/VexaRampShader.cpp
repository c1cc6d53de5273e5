/*
 * Shades a surface whose colours and strengths are ramps, read by viewing angle, by light angle or
 * by brightness. The colour node links its inputs in init, precomputes its ramps in prepare, and
 * then works through reflection, light loop, ambient and transmission before summing them. The
 * transparency node reads its ramp at the same facing ratio, and the matte node is built on it.
 * The shadow pass lights the point with and without shadows, which means changing the context's
 * pass mask for a while and putting it back.
 */
#include "convert/materials/VexaRampShader.h"

#include "convert/materials/MaterialOutputNodes.h"
#include "convert/materials/MaterialShading.h"
#include "raytrace/base/Ray.h"
#include "shading/ShaderBlock.h"
#include "shading/StructuralNodes.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

using V3 = Vec3<float>;
using namespace materialshading;

// Puts the shadow bit of a context's pass mask back on every exit.
class ShadowBitGuard {
public:
    // Reads the bit before the first set(), so the value put back is the one the context arrived
    // with.
    explicit ShadowBitGuard(ShaderContext& context)
        : context(context), on(passMaskTest(context.passMask, kPassShadow)) {}
    ~ShadowBitGuard() { set(on); }
    ShadowBitGuard(const ShadowBitGuard&) = delete;
    ShadowBitGuard& operator=(const ShadowBitGuard&) = delete;
    void set(bool bit) {
        context.passMask = bit ? (context.passMask | kPassShadow) : passMaskRemove(context.passMask, kPassShadow);
    }

private:
    ShaderContext& context;
    bool on;
};

// ((c + 1) / 2)^e, 0 rather than a value that is not finite (a focus above
// 1 raises 0 to a negative power).
float halfCosinePower(float c, float e) {
    // For a positive exponent a cosine of 1 gives 1 and -1 gives 0; c = 0 with e = 2 gives 0.25.
    const float v = std::pow((c + 1.0f) * 0.5f, e);
    return std::isfinite(v) ? v : 0.0f;
}

} // namespace

VexaRampShader::VexaRampShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    auto transparencyNode = std::make_unique<VexaRampTransparencyNode>();
    // Built before the transparency pointer is moved away. The move hands over ownership but
    // leaves the node at its address, so a reference to it stays good.
    auto matte = std::make_unique<VexaMatteOpacityNode>(*transparencyNode);
    addNode("outColor", std::make_unique<RampColorNode>());
    addNode("outTransparency", std::move(transparencyNode));
    addNode("outMatteOpacity", std::move(matte));
    addNode("outGlowColor", std::make_unique<DefaultGlowNode>());
    addNode("colorOverride", ColorConstantNode::create(Color(0.1f, 0.1f, 0.1f, 1.0f)));
    addNode("transparencyOverride", ColorConstantNode::create(Color(0, 0, 0, 0)));
    addNode("specularOverride", ColorConstantNode::create(Color(0, 0, 0, 0)));
    addNode("reflectivityOverride", FloatConstantNode::create(0.0f));
    addNode("shadowPass", std::make_unique<VexaRampShadowPassNode>());
}

bool VexaRampShader::RampColorNode::init(ShaderBlock& block) {
    // Cleared first, so a failed link after an earlier success makes calcColor return black
    // instead of reading half-linked inputs.
    linked = false;
    const bool all =
        linkInputs({{&ambientColor, "ambientColor", &linkColorInput},
                    {&chromaticAberration, "chromaticAberration", &linkFloatInput},
                    {&colorInput, "colorInput", &linkIntInput}},
                   block) &&
        color.link("color", block) &&
        linkInputs({{&diffuse, "diffuse", &linkFloatInput}, {&eccentricity, "eccentricity", &linkFloatInput}}, block) &&
        environmentRamp.link("environment", block) &&
        linkInputs({{&forwardScatter, "forwardScatter", &linkFloatInput},
                    {&glowIntensity, "glowIntensity", &linkFloatInput},
                    {&hideSource, "hideSource", &linkBoolInput}},
                   block) &&
        incandescence.link("incandescence", block) &&
        linkInputs({{&refractiveIndex, "refractiveIndex", &linkFloatInput},
                    {&lightAbsorbance, "lightAbsorbance", &linkFloatInput},
                    {&normal, "normalWorld", &linkVec3Input},
                    {&point, "pointWorld", &linkVec3Input},
                    {&rayDepth, "ICrayDepth", &linkIntInput},
                    {&rayDirection, "rayDirectionWorld", &linkVec3Input},
                    {&rayOrigin, "rayOrigin", &linkVec3Input},
                    {&reflectedColor, "reflectedColor", &linkColorInput},
                    {&reflectionSpecularity, "reflectionSpecularity", &linkFloatInput}},
                   block) &&
        reflectivity.link("reflectivity", block) &&
        linkInputs({{&refractions, "refractions", &linkBoolInput}}, block) &&
        specularColor.link("specularColor", block) &&
        linkInputs({{&specularGlow, "specularGlow", &linkFloatInput}, {&specularity, "specularity", &linkFloatInput}},
                   block) &&
        specularRollOff.link("specularRollOff", block) &&
        linkInputs({{&surfaceThickness, "surfaceThickness", &linkFloatInput},
                    {&translucence, "translucence", &linkFloatInput},
                    {&translucenceDepth, "translucenceDepth", &linkFloatInput},
                    {&translucenceFocus, "translucenceFocus", &linkFloatInput}},
                   block) &&
        transparency.link("transparency", block) &&
        linkInputs({{&matteOpacityMode, "matteOpacityMode", &linkIntInput},
                    {&matteOpacity, "matteOpacity", &linkFloatInput},
                    {&reflectionLimitInput, "reflectionLimit", &linkIntInput},
                    {&refractionLimitInput, "refractionLimit", &linkIntInput}},
                   block);
    if (!all) return false;
    ShaderContext& dummy = linkTimeContext();
    // Both limits are read once here, so a connected limit does not vary from sample to sample.
    reflectionLimit = reflectionLimitInput->calcInt(dummy);
    refractionLimit = refractionLimitInput->calcInt(dummy);
    environment.reset();
    // With a constant reflectedColor the pointer stays null, and calcColor passes that null to
    // traceReflection.
    if (!reflectedColor->isConstant())
        environment = std::make_unique<CustomEnvironmentShader>(*reflectedColor, block.getName() + "_envShader");
    linked = true;
    return true;
}

bool VexaRampShader::RampColorNode::prepare(ShaderLinkContext&) {
    return color.precompute() && environmentRamp.precompute() && incandescence.precompute() &&
           reflectivity.precompute() && specularColor.precompute() && specularRollOff.precompute() &&
           transparency.precompute();
}

Color VexaRampShader::RampColorNode::transmit(ShaderContext& context, float a, int mode, Color& transmitted,
                                              float& alpha) const {
    const Color Tc = transparency.evaluate(a, context);
    const float mo = matteOpacity->calcFloat(context);
    float lum = Tc.luminance();
    const float threshold = context.secondary ? 0.1f : 0.01f;
    // The negated test sends a NaN luminance into this opaque branch as well. Alpha is then the
    // matte opacity in each mode, and white leaves the surface light undimmed.
    if (!(lum > threshold)) {
        alpha = mo;
        return Color(1, 1, 1, 1);
    }
    // With lum 0.4 and mo 0.5, mode 2 gives 1 - 0.6 * 0.5 = 0.7 and mode 1 gives 0.5. Only alpha
    // follows; the colour weight stays 1 - Tc.
    if (mode == 2) {
        lum = 1.0f - (1.0f - lum) * mo;
    } else if (mode == 1) {
        lum = 1.0f - mo;
    }
    // With refractions on no ray continues here: what lies behind stays black.
    if (!refractions->calcBool(context) && context.allowTransparency) transmitted = context.traceTransparency(Tc);
    // Adds transmitted.a even when nothing was traced, so the caller has to pass transmitted in
    // with zero alpha.
    alpha = 1.0f - lum + transmitted.a;
    return Color(1.0f - Tc.r, 1.0f - Tc.g, 1.0f - Tc.b, 1.0f - lum);
}

Color VexaRampShader::RampColorNode::calcColor(ShaderContext& context) const {
    if (!linked) return Color(0, 0, 0, 0);
    const int mode = matteOpacityMode->calcInt(context);
    V3 N = normal->evalVec3(context);
    const restoreNormalOverride restore(context);
    context.normalOverride = &N;
    const V3 D = rayDirection->evalVec3(context);
    const float a = -D.dot(N);

    Color T(0, 0, 0, 0);
    float alpha = 0.0f;
    // Mode 0 shows only what transmit() brings through, with alpha 0, and returns before
    // reflection and lights are evaluated.
    if (mode == 0) {
        (void)transmit(context, a, mode, T, alpha);
        return Color(T.r, T.g, T.b, 0.0f);
    }

    // Reflection.
    const float ks = specularity->calcFloat(context);
    const bool highlights = ks > 0.0f;
    const V3 P = point->evalVec3(context);
    const V3 R = D + N * (2.0f * a);
    Color Sr(0, 0, 0, 0);
    const float e = reflectivity.evaluate(a, context);
    if (e > 0.0f) {
        Sr = colorScale(environmentRamp.evaluate((R.y + 1.0f) * 0.5f, context), e);
        colorAddInPlace(
            Sr, context.traceReflection(N, Color(e, e, e, 0), reflectionLimit, environment.get(), false, 1.0f, 0.0f));
    }

    // The light loop.
    const int input = colorInput->calcInt(context);
    // Input 1 reads the colour by viewing angle, which is the same for each light, so once is
    // enough. Values other than 0, 1 and 2 share its branch in the loop with this black and gain
    // nothing from the lights.
    const Color Cb = input == 1 ? color.evaluate(a, context) : Color(0, 0, 0, 0);
    const float kd = diffuse->calcFloat(context);
    float m = forwardScatter->calcFloat(context);
    // Keeps 1 / (1 - m) finite: at the cap the exponent below is 10000.
    if (m > 0.9999f) m = 0.9999f;
    const float tr = translucence->calcFloat(context);
    // Translucence starts at cosine t and is full at t + u. A depth of 0.05 gives t = -0.575 and u
    // = 0.725, so it is half at -0.2125 and full from 0.15 on.
    const float t = translucenceDepth->calcFloat(context) * -1.15f * 10.0f;
    const float u = std::min(0.15f - t, 1.0f);
    const float focus = translucenceFocus->calcFloat(context);
    const bool camera = (context.ray ? context.ray->depth : 0) == 0;
    const float rollOff = highlights ? specularRollOff.evaluate(a, context) : 0.0f;
    const float s = highlights ? ks * rollOff * (camera ? reflectionSpecularity->calcFloat(context) : 1.0f) : 0.0f;
    float x = 0.0f;
    if (highlights) {
        const float ecc = eccentricity->calcFloat(context);
        x = ecc * ecc - 1.0f;
        if (x > -0.00001f && x < 0.00001f) x = 0.00001f;
    }
    const float q = highlights ? 1.0f / x : 0.0f;

    Color Ss(0, 0, 0, 0);
    Color Sd(0, 0, 0, 0);
    float brightness = 0.0f;
    LightIterator lights;
    context.getLights(lights);
    while (LightSourceBase* base = lights.next()) {
        const LightSource& light = asLightSource(*base);
        const bool diffuseBit = passMaskTest(light.passBits, kPassDiffuse);
        const bool specularBit = highlights && passMaskTest(light.passBits, kPassSpecular);
        Color Cl;
        light.getColor(Cl, P, N, context, true);
        float f = passMaskTest(light.passBits, kPassAmbient) ? 1.0f : 0.0f;
        float c = 0.0f;
        if (diffuseBit || specularBit) c = light.getCosine(P, N);
        if (diffuseBit) {
            bool haveForward = false;
            float cD = 0.0f;
            if (c > 0.0f) {
                float w = 1.0f;
                if (m > 0.0001f) {
                    cD = light.getCosine(P, D);
                    haveForward = true;
                    // For m = 0.5 the factor is 1.5 with the light straight ahead along the view,
                    // 0.75 at right angles and 0.5 with the light behind the viewer.
                    w = m / (1.0f - m) * halfCosinePower(cD, 1.0f / (1.0f - m)) + (1.0f - m);
                }
                f += c * kd * w;
            }
            if (tr != 0.0f && c > t) {
                float Tl = tr;
                if (focus != 0.0f) {
                    if (!haveForward) cD = light.getCosine(P, D);
                    Tl = tr * halfCosinePower(cD, focus / (1.00001f - focus));
                }
                f += c >= t + u ? Tl : Tl * (c - t) / u;
            }
        }
        if (specularBit) {
            V3 L;
            light.getDirection(L, P, D);
            const float nl = L.dot(N);
            if (nl > 0.0f) {
                const float lr = (L.dot(R) + 1.0f) * 0.5f;
                // Cubing pushes the lookup towards the ramp's start: light along the mirror
                // direction reads 1, light at right angles to it reads 0.125.
                const Color Cs = specularColor.evaluate(lr * lr * lr, context);
                V3 H = L - D;
                vec3Normalize(H);
                const float hn = H.dot(N);
                const float hv = -H.dot(D);
                const float root = (q + 1.0f) / (hn * hn + q);
                const float Db = root * root;
                float g = 0.0f;
                if (a >= nl) {
                    g = 2.0f * hn * nl >= hv ? 1.0f / a : 2.0f * hn * nl / (hv * a);
                } else {
                    g = 2.0f * hn * a >= hv ? 1.0f / a : 2.0f * hn / hv;
                }
                // Seen edge-on or from below the strength is not a positive
                // finite number and adds nothing.
                colorAddInPlace(Ss, highlight(colorMul(Cl, Cs), s * g * Db));
            }
        }
        if (input == 0) {
            // The light's angle picks the colour: cosine -1 reads position 0 and 1 reads 1. A
            // light with only the ambient bit has c = 0 and reads 0.5.
            colorAddInPlace(Sd, colorScale(colorMul(Cl, color.evaluate((c + 1.0f) * 0.5f, context)), f));
        } else if (input == 2) {
            brightness += (Cl.r + Cl.g + Cl.b) * f;
        } else {
            colorAddInPlace(Sd, colorScale(colorMul(Cl, Cb), f));
        }
    }
    // The factor averages the three channels: two white lights with f = 0.3 sum to 1.8 and read
    // the ramp at 0.6. The hue of the lights does not reach the result.
    if (input == 2) colorAddInPlace(Sd, color.evaluate(brightness * 0.33333334f, context));

    const Color A = ambientColor->evalColor(context);
    // Needs each channel above the threshold, so a pure red ambient adds nothing. Otherwise it
    // tints the mean of the ramp's values at 1 and 0.5.
    if (A.r > 0.00001f && A.g > 0.00001f && A.b > 0.00001f) {
        const Color ramp = colorAdd(color.evaluate(1.0f, context), color.evaluate(0.5f, context));
        colorAddInPlace(Sd, colorScale(colorMul(A, ramp), 0.5f));
    }

    const Color O = transmit(context, a, mode, T, alpha);
    // Transparency dims only the diffuse and ambient sum. Incandescence, reflection and highlights
    // are added after it undimmed, and the alpha from transmit() replaces what the sums left in
    // result.a.
    Sd = colorAdd(colorMul(Sd, O), T);
    Color result = colorAdd(Sd, incandescence.evaluate(a, context));
    colorAddInPlace(result, Sr);
    colorAddInPlace(result, Ss);
    result.a = alpha;
    return result;
}

bool VexaRampTransparencyNode::init(ShaderBlock& block) {
    return linkInputs({{&normal, "normalWorld", &linkVec3Input}, {&rayDirection, "rayDirectionWorld", &linkVec3Input}},
                      block) &&
           transparency.link("transparency", block);
}

bool VexaRampTransparencyNode::prepare(ShaderLinkContext&) { return transparency.precompute(); }

Color VexaRampTransparencyNode::calcColor(ShaderContext& context) const {
    if (!normal || !rayDirection) return Color(0, 0, 0, 0);
    return transparency.evaluate(-rayDirection->evalVec3(context).dot(normal->evalVec3(context)), context);
}

Color VexaRampTransparencyNode::calcColorSecondary(ShaderContext& context) const {
    if (!normal || !rayDirection) return Color(0, 0, 0, 0);
    // Direction and normal both have to be secondary values here; mixing in a primary one would
    // give a ratio that belongs to neither sample.
    const float a = -rayDirection->evalVec3Secondary(context).dot(normal->evalVec3Secondary(context));
    return transparency.evaluateSecondary(a, context);
}

bool VexaRampShadowPassNode::init(ShaderBlock& block) {
    rayDirection = linkVec3Input("rayDirectionWorld", block);
    return rayDirection && transparency.link("transparency", block) &&
           linkInputs({{&point, "pointWorld", &linkVec3Input}, {&normal, "normalWorld", &linkVec3Input}}, block);
}

bool VexaRampShadowPassNode::prepare(ShaderLinkContext&) { return transparency.precompute(); }

Color VexaRampShadowPassNode::calcColor(ShaderContext& context) const {
    if (!rayDirection || !point || !normal) return Color(0, 0, 0, 0);
    const V3 P = point->evalVec3(context);
    const V3 N = normal->evalVec3(context);
    float lit = 0.0f;
    float unlit = 0.0f;
    {
        // The block ends the guard's life before the transparency trace, which thus sees the mask
        // as it came in.
        ShadowBitGuard shadowBit(context);
        LightIterator lights;
        context.getLights(lights);
        while (LightSourceBase* base = lights.next()) {
            const LightSource& light = asLightSource(*base);
            // Lights from behind are left out of both sums, so they cannot pull the ratio either
            // way. The negated test drops a NaN cosine as well.
            if (!(light.getCosine(P, N) > 0.0f)) continue;
            Color C;
            // The same call is made with the bit set and then cleared, so the two sums differ by
            // that bit alone.
            shadowBit.set(true);
            lit += light.getColor(C, P, N, context, true).luminance();
            shadowBit.set(false);
            unlit += light.getColor(C, P, N, context, true).luminance();
        }
    }
    // Without light there is no shadow: r = 1 and alpha 0. With lit 0.3 and unlit 1.2, r = 0.25
    // and alpha is 0.75.
    float r = unlit > 0.0001f ? lit / unlit : 1.0f;
    // A NaN ratio (an infinite sum) counts as fully lit.
    r = std::isnan(r) ? 1.0f : std::clamp(r, 0.0f, 1.0f);
    Color result(0, 0, 0, 1.0f - r);
    const V3 D = rayDirection->evalVec3(context);
    const Color seen = transparency.evaluate(-D.dot(N), context);
    const double lum = 0.299 * seen.r + 0.587 * seen.g + 0.114 * seen.b;
    if (lum > 0.0001) {
        const Color T = context.traceTransparency(Color(1, 1, 1, 1));
        // Lays this shadow over the traced one: alpha 0.75 with T.a = 0.4 gives 0.25 * 0.4 + 0.75
        // = 0.85.
        result.a = (1.0f - result.a) * T.a + result.a;
    }
    return result;
}

} // namespace kx
