// The light loop every host material runs and the two forms of its colour,
// over a model that gives the material's own inputs, specular term and
// reflection. Included by the materials' sources only.
//
// A model provides:
//   static constexpr bool kSpecular, kLoopNeedsColor, kSecondaryMatte,
//       kSecondaryPassBits, kSecondaryPrimaryTransmit, kShadowedPrimaryLoop,
//       kTransmittedOnRefractionPass;
// kShadowedPrimaryLoop: the primary loop takes each light's shadowed colour
// (as the secondary one does, filtered by the pass mask) instead of asking
// for the shadow itself. kTransmittedOnRefractionPass: the primary form adds
// what is seen through the surface only with the refraction pass bit.
//   Color specular;    the colour handed to the black-diffuse scope
//   void evaluate(ShaderContext&, bool secondary, const Color& C, const Vec3<float>& P,
//                 const Vec3<float>& N, const Vec3<float>& V);
//   Color factor() const;                       the specular factor S
//   Color term(const LightSource&, const Color& L, float kPlus) const;  Ls
//   Color reflection(ShaderContext&, const Vec3<float>& N, bool secondary) const;
#pragma once

#include "convert/materials/SurfaceShaderNode.h"
#include "gi/BlackDiffuseScope.h"
#include "lights/LightSource.h"
#include "raytrace/ShaderContext.h"
#include "scene/LightIterator.h"
#include "shading/interfaces/PassBits.h"

#include <cmath>

namespace kx {

namespace materialshading {

// An input in the primary or the secondary form.
template <bool Secondary>
Color colorOf(const ShaderNode& node, ShaderContext& context) {
    return Secondary ? node.evalColorSecondary(context) : node.evalColor(context);
}
template <bool Secondary>
float floatOf(const ShaderNode& node, ShaderContext& context) {
    return Secondary ? node.calcFloatSecondary(context) : node.calcFloat(context);
}
template <bool Secondary>
int intOf(const ShaderNode& node, ShaderContext& context) {
    return Secondary ? node.calcIntSecondary(context) : node.calcInt(context);
}
template <bool Secondary>
Vec3<float> vecOf(const ShaderNode& node, ShaderContext& context) {
    return Secondary ? node.evalVec3Secondary(context) : node.evalVec3(context);
}

// L times a highlight strength; black where the strength is not a positive
// finite number, so no undefined highlight reaches the frame.
inline Color highlight(const Color& L, float strength) {
    if (!(strength > 0.0f) || !std::isfinite(strength)) return Color(0, 0, 0, 0);
    return colorScale(L, strength);
}

// A material without a highlight or a reflection of its own (lambert's
// flags); others derive and change the flags.
struct DiffuseOnlyModel {
    static constexpr bool kSpecular = false;
    static constexpr bool kLoopNeedsColor = true;
    static constexpr bool kSecondaryMatte = true;
    static constexpr bool kSecondaryPassBits = true;
    static constexpr bool kSecondaryPrimaryTransmit = false;
    static constexpr bool kShadowedPrimaryLoop = false;
    static constexpr bool kTransmittedOnRefractionPass = false;

    Color specular{0, 0, 0, 0};
    void evaluate(ShaderContext&, bool, const Color&, const Vec3<float>&, const Vec3<float>&, const Vec3<float>&) {}
    [[nodiscard]] Color factor() const { return Color(0, 0, 0, 0); }
    [[nodiscard]] Color term(const LightSource&, const Color&, float) const { return Color(0, 0, 0, 0); }
    [[nodiscard]] Color reflection(ShaderContext&, const Vec3<float>&, bool) const { return Color(0, 0, 0, 0); }
};

// What the light loop reads of one sample.
struct LoopSample {
    Vec3<float> P;
    Vec3<float> N;
    Vec3<float> V;
    Color diffuseColor; // C', after the scope's adjustment
    Color factor;       // S
    float diffuse = 0.0f;
    bool translucent = false; // the translucence term is used
    float translucence = 0.0f;
    float depth = 0.0f;
    float focus = 0.0f;
};

// Enters a black-diffuse scope and leaves it on every exit.
class ScopeGuard {
public:
    explicit ScopeGuard(BlackDiffuseScope& scope) : scope(scope) { scope.enter(); }
    ~ScopeGuard() { scope.leave(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    BlackDiffuseScope& scope;
};

// The clamped cosine; not a number gives 0.
inline float clampedCosine(float k) { return k >= 0.0f ? k : 0.0f; }

// The diffuse weight D of one light whose raw cosine is k.
inline float diffuseWeight(uint32_t bits, const LoopSample& s, const LightSource& light, float k) {
    const float kPlus = clampedCosine(k);
    float D = passMaskTest(bits, kPassAmbient) ? kPlus : 0.0f;
    if (passMaskTest(bits, kPassDiffuse)) {
        D += kPlus * s.diffuse;
        if (s.translucent) D += lightTranslucence(k, light, s.translucence, s.depth, s.focus, s.V, s.P);
    }
    return D;
}

// One shadowed contribution per channel: the lit part plus the shadow
// colour's share of the occluded part; nothing where the light's channel is
// not positive.
inline float shadowedChannel(float contribution, float shadow, float shadowColor, float light) {
    if (!(light > 0.0f)) return 0.0f;
    return contribution * shadow + (1.0f - shadow) * shadowColor * contribution / light;
}

template <typename Model>
void primaryLoop(ShaderContext& context, const LoopSample& s, const Model& model, Color& accD, Color& accS) {
    LightIterator lights;
    context.getLights(lights);
    while (LightSourceBase* base = lights.next()) {
        const LightSource& light = asLightSource(*base);
        const uint32_t bits = light.passBits & context.passMask;
        Color L;
        light.getColor(L, s.P, s.N, context, false);
        const float k = light.getCosine(s.P, s.N);
        const Color Ld = colorScale(L, diffuseWeight(bits, s, light, k));
        Color Ls(0, 0, 0, 0);
        if (Model::kSpecular && passMaskTest(bits, kPassSpecular)) Ls = model.term(light, L, clampedCosine(k));
        if (Ld.luminance() > 0.0001f || Ls.luminance() > 0.0001f) {
            const float q = colorAdd(colorMul(Ld, s.diffuseColor), colorMul(Ls, s.factor)).luminance();
            Color Sh;
            light.getShadow(Sh, s.P, context, q);
            if (Sh.luminance() >= 1.0f) {
                colorAddInPlace(accD, Ld);
                colorAddInPlace(accS, Ls);
                continue;
            }
            Color Y;
            light.getShadowColor(Y, context);
            accD.r += shadowedChannel(Ld.r, Sh.r, Y.r, L.r);
            accD.g += shadowedChannel(Ld.g, Sh.g, Y.g, L.g);
            accD.b += shadowedChannel(Ld.b, Sh.b, Y.b, L.b);
            accS.r += shadowedChannel(Ls.r, Sh.r, Y.r, L.r);
            accS.g += shadowedChannel(Ls.g, Sh.g, Y.g, L.g);
            accS.b += shadowedChannel(Ls.b, Sh.b, Y.b, L.b);
            continue;
        }
        colorAddInPlace(accD, Ld);
        colorAddInPlace(accS, Ls);
    }
}

// The loop over the lights' shadowed colours, each light's bits filtered by
// `mask`; no shadow query and no threshold.
template <typename Model>
void shadowedLoop(ShaderContext& context, const LoopSample& s, const Model& model, uint32_t mask, Color& accD,
                  Color& accS) {
    LightIterator lights;
    context.getLights(lights);
    while (LightSourceBase* base = lights.next()) {
        const LightSource& light = asLightSource(*base);
        const uint32_t bits = light.passBits & mask;
        Color L;
        light.getColor(L, s.P, s.N, context, true);
        const float k = light.getCosine(s.P, s.N);
        colorAddInPlace(accD, colorScale(L, diffuseWeight(bits, s, light, k)));
        if (Model::kSpecular && passMaskTest(bits, kPassSpecular))
            colorAddInPlace(accS, model.term(light, L, clampedCosine(k)));
    }
}

// The light loop inside the black-diffuse scope, then the composition
// (accD + A) C' + S accS + I + B + reflection with the transmission's alpha.
template <bool Secondary, typename Model>
Color lightAndCompose(ShaderContext& context, LoopSample& s, Model& model, Color& I, const Color& A,
                      const Color& B, float alpha) {
    Color accD(0, 0, 0, 0);
    Color accS(0, 0, 0, 0);
    {
        BlackDiffuseScope scope(context, s.diffuseColor, model.specular, I);
        const ScopeGuard inside(scope);
        s.factor = model.factor();
        if (!Model::kLoopNeedsColor || s.diffuseColor.luminance() > 0.001f) {
            if constexpr (Secondary) {
                shadowedLoop(context, s, model, ~0u, accD, accS);
            } else if constexpr (Model::kShadowedPrimaryLoop) {
                shadowedLoop(context, s, model, context.passMask, accD, accS);
            } else {
                primaryLoop(context, s, model, accD, accS);
            }
        }
    }
    Color result = colorAdd(colorMul(colorAdd(accD, A), s.diffuseColor), colorMul(s.factor, accS));
    colorAddInPlace(result, I);
    colorAddInPlace(result, B);
    colorAddInPlace(result, model.reflection(context, s.N, Secondary));
    result.a = alpha;
    return result;
}

} // namespace materialshading

template <typename Model>
Color SurfaceShaderNode::shadePrimary(ShaderContext& context, Model& model) const {
    using namespace materialshading;
    if (!linked) return Color(0, 0, 0, 0);
    const int mode = matteOpacityMode->calcInt(context);
    Vec3<float> N = normal->evalVec3(context);
    const restoreNormalOverride restore(context);
    context.normalOverride = &N;

    Color B(0, 0, 0, 0);
    float alpha = 0.0f;
    if (mode == 0) {
        (void)transmit(context, N, B, alpha);
        return Color(B.r, B.g, B.b, 0.0f);
    }
    LoopSample s;
    s.N = N;
    s.P = point->evalVec3(context);
    s.diffuse = diffuse->calcFloat(context);
    const Color C = color->evalColor(context);
    Color I = passMaskTest(context.passMask, kPassIncandescence) ? incandescence->evalColor(context) : colorBlack;
    const Color A = passMaskTest(context.passMask, kPassAmbient) ? ambientColor->evalColor(context) : colorBlack;
    s.V = rayDirection->evalVec3(context);
    model.evaluate(context, false, C, s.P, N, s.V);

    const Color O = transmit(context, N, B, alpha);
    if (Model::kTransmittedOnRefractionPass && !passMaskTest(context.passMask, kPassRefraction)) B = colorBlack;
    s.diffuseColor = colorMul(C, O);
    if (translucenceActive()) {
        s.translucence = translucence->calcFloat(context);
        if (s.translucence > 0.0f) {
            s.translucent = true;
            s.focus = translucenceFocus->calcFloat(context);
            s.depth = translucenceDepth->calcFloat(context);
        }
    }
    return lightAndCompose<false>(context, s, model, I, A, B, alpha);
}

template <typename Model>
Color SurfaceShaderNode::shadeSecondary(ShaderContext& context, Model& model) const {
    using namespace materialshading;
    if (!linked) return Color(0, 0, 0, 0);
    const Vec3<float> N = ShaderContext::readShadingNormal(context);
    Color B(0, 0, 0, 0);
    float alpha = 0.0f;
    if (Model::kSecondaryMatte && matteOpacityMode->calcIntSecondary(context) == 0) {
        (void)transmitSecondary(context, N, B, alpha);
        return Color(B.r, B.g, B.b, 0.0f);
    }
    LoopSample s;
    s.N = N;
    s.P = point->evalVec3Secondary(context);
    s.diffuse = diffuse->calcFloatSecondary(context);
    const Color C = color->evalColorSecondary(context);
    const bool withI = !Model::kSecondaryPassBits || passMaskTest(context.passMask, kPassIncandescence);
    const bool withA = !Model::kSecondaryPassBits || passMaskTest(context.passMask, kPassAmbient);
    Color I = withI ? incandescence->evalColorSecondary(context) : colorBlack;
    const Color A = withA ? ambientColor->evalColorSecondary(context) : colorBlack;
    s.V = rayDirection->evalVec3Secondary(context);
    model.evaluate(context, true, C, s.P, N, s.V);

    const Color O = Model::kSecondaryPrimaryTransmit ? transmit(context, N, B, alpha)
                                                     : transmitSecondary(context, N, B, alpha);
    s.diffuseColor = colorMul(C, O);
    if (translucenceActive()) {
        s.translucence = translucence->calcFloatSecondary(context);
        if (s.translucence > 0.0f) {
            s.translucent = true;
            s.focus = translucenceFocus->calcFloatSecondary(context);
            s.depth = translucenceDepth->calcFloatSecondary(context);
        }
    }
    return lightAndCompose<true>(context, s, model, I, A, B, alpha);
}

} // namespace kx
