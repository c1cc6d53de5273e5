/*
 * Shades a clear refracting surface from one shared sample per hit. That sample settles which side
 * the ray is on, the two indices, the Fresnel share F and the colour T kept along the path just
 * travelled. The colour output splits T into a reflected part F and a refracted part 1 - F and
 * adds a Phong highlight from the lights. The transparency output returns the refracted share by
 * itself. Both evaluate the same inputs through a common base class, so their weights agree.
 */
#include "convert/ownnodes/Dielectric.h"

#include "config/RenderSettings.h"
#include "convert/materials/MaterialOutputNodes.h"
#include "convert/materials/MaterialShading.h"
#include "convert/ownnodes/PhotonShaders.h"
#include "lights/LightSource.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "scene/LightIterator.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderNode.h"
#include "shading/StructuralNodes.h"
#include "shading/interfaces/PassBits.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kx {

using V3 = Vec3<float>;

namespace {

// A medium the Fresnel terms are defined for.
bool validIndices(float etaI, float etaT) {
    // The comparisons also turn down NaN, and the finite checks keep infinity out of the ratios
    // built from these indices.
    return etaI > 0.0f && etaT > 0.0f && std::isfinite(etaI) && std::isfinite(etaT);
}

// D points towards the surface: (0.6, -0.8, 0) on normal (0, 1, 0) becomes (0.6, 0.8, 0).
V3 mirror(const V3& D, const V3& N) { return vec3Normalized(D - N * (2.0f * D.dot(N))); }

// Computes a to the power d, so 0.5 over distance 2 keeps 0.25. The threshold keeps log away from
// 0, and such a channel is black even at distance 0.
float beerChannel(float a, float d) { return a >= 1e-6f ? std::exp(std::log(a) * d) : 0.0f; }

} // namespace

float dielectricFresnel(float etaI, float etaT, float cosI, float cosT) {
    // An index of 0 (or below) would divide by zero: no transmission.
    if (cosI < 1e-6f || !validIndices(etaI, etaT)) return 1.0f;
    // Going from index 1 to 1.5 head-on, rs is 0.2 and rp is -0.2, so the mean of their squares is
    // 0.04.
    const float rs = (etaT * cosI - etaI * cosT) / (etaI * cosT + etaT * cosI);
    const float rp = (etaI * cosI - etaT * cosT) / (etaT * cosT + etaI * cosI);
    return (rs * rs + rp * rp) * 0.5f;
}

float dielectricReflectance(const V3& D, const V3& N, float etaI, float etaT) {
    // A normal facing along the ray gives cosine 0, which dielectricFresnel answers with full
    // reflection.
    const float cosI = std::max(-N.dot(D), 0.0f);
    if (!validIndices(etaI, etaT)) return 1.0f;
    // Snell's law, with the sine capped at 1. From 1.5 to 1 at cosine 0.6 the sine would be 1.2.
    // Capped, it makes cosT 0, and both Fresnel terms become 1, which is total reflection.
    const float sinT = std::min(std::sqrt(std::max(1.0f - cosI * cosI, 0.0f)) * etaI / etaT, 1.0f);
    const float cosT = std::sqrt(1.0f - sinT * sinT);
    return dielectricFresnel(etaI, etaT, cosI, cosT);
}

V3 dielectricRefract(const V3& D, const V3& N, float etaI, float etaT) {
    if (!validIndices(etaI, etaT)) return mirror(D, N);
    const float b = D.dot(N);
    const float q = etaI / etaT;
    // The squared transmission cosine. From 1.5 to 1 at b = -0.6 it is 1 - 0.64 * 2.25 = -0.44, so
    // no refracted ray exists and the root below must not be taken.
    const float k = 1.0f - (1.0f - b * b) * q * q;
    if (k < 0.0f) return mirror(D, N);
    // Scales the tangential part by the index ratio and steps against N, so N must face the
    // incoming ray. From 1 to 1.5, (0.6, -0.8, 0) on normal (0, 1, 0) becomes about (0.4, -0.917,
    // 0).
    return vec3Normalized((D - N * b) * q - N * std::sqrt(k));
}

Color beerTransmission(const Color& a, float d) {
    return Color(beerChannel(a.r, d), beerChannel(a.g, d), beerChannel(a.b, d), 1.0f);
}

namespace {

// What both outputs derive from one sample.
struct DielectricSample {
    V3 P;
    V3 D;
    V3 N;
    bool inside = false;
    float etaI = 1.0f;
    float etaT = 1.0f;
    float F = 1.0f;
    // The fraction kept between the ray's origin and this hit, in the medium the ray was crossing.
    Color T;
    float phong = 0.0f;
    float specularScale = 0.0f;
};

// The inputs both outputs link, in the node type's order.
class DielectricInputs : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        return (interiorAttenuation = linkColorInput("interiorAttenuationConstant", block)) &&
               (interiorIndex = linkFloatInput("interiorRefractiveIndex", block)) &&
               (exteriorAttenuation = linkColorInput("exteriorAttenuationConstant", block)) &&
               (exteriorIndex = linkFloatInput("exteriorRefractiveIndex", block)) &&
               (ignoreNormals = linkFloatInput("ignoreNormals", block)) &&
               (phongCoefficient = linkFloatInput("phongCoefficient", block)) &&
               (specularScale = linkFloatInput("specularScale", block)) &&
               (normal = linkVec3Input("normalWorld", block)) && (point = linkVec3Input("pointWorld", block)) &&
               (rayDirection = linkVec3Input("rayDirectionWorld", block));
    }

protected:
    // Fills the sample in dependency order: the side picks the indices and the attenuation, and
    // the indices then give F.
    template <bool Secondary>
    DielectricSample sample(ShaderContext& context) const {
        using namespace materialshading;
        DielectricSample s;
        s.P = vecOf<Secondary>(*point, context);
        s.D = vecOf<Secondary>(*rayDirection, context);
        s.N = Secondary ? ShaderContext::readShadingNormal(context) : normal->evalVec3(context);
        const bool flipped = context.intersection && context.intersection->isFlipped();
        // Undoes a flip of the normal, because the side test needs the object's outward direction
        // and not the one turned for shading.
        const V3 outward = flipped ? -s.N : s.N;
        // A non-zero ignoreNormals takes the side from the ray's own flag. Otherwise a ray running
        // along the outward normal counts as inside, on its way out.
        if (floatOf<Secondary>(*ignoreNormals, context) != 0.0f)
            s.inside = context.ray && (context.ray->flags & Ray::kFlagInside) != 0;
        else
            s.inside = s.D.dot(outward) > 0.0f;
        const float interior = floatOf<Secondary>(*interiorIndex, context);
        const float exterior = floatOf<Secondary>(*exteriorIndex, context);
        // etaI belongs to the medium the ray is in. With interior 1.5 and exterior 1, a ray inside
        // goes from 1.5 to 1.
        s.etaI = s.inside ? interior : exterior;
        s.etaT = s.inside ? exterior : interior;
        s.F = dielectricReflectance(s.D, s.N, s.etaI, s.etaT);
        const Color a = s.inside ? colorOf<Secondary>(*interiorAttenuation, context)
                                 : colorOf<Secondary>(*exteriorAttenuation, context);
        // Without an intersection the distance is 0, which keeps channels of 1e-6 and above at
        // full strength.
        s.T = beerTransmission(a, context.intersection ? context.intersection->distance : 0.0f);
        s.phong = floatOf<Secondary>(*phongCoefficient, context);
        s.specularScale = floatOf<Secondary>(*specularScale, context);
        return s;
    }

private:
    ShaderNode* exteriorAttenuation = nullptr;
    ShaderNode* interiorAttenuation = nullptr;
    ShaderNode* exteriorIndex = nullptr;
    ShaderNode* interiorIndex = nullptr;
    ShaderNode* ignoreNormals = nullptr;
    ShaderNode* phongCoefficient = nullptr;
    ShaderNode* specularScale = nullptr;
    ShaderNode* normal = nullptr;
    ShaderNode* point = nullptr;
    ShaderNode* rayDirection = nullptr;
};

int depthSetting(const ShaderContext& context, bool reflection) {
    const RenderSettingsBase* settings = context.renderContext ? context.renderContext->settings : nullptr;
    // No settings means depth 0.
    if (!settings) return 0;
    return static_cast<int>(reflection ? settings->reflectionDepth.value : settings->refractionDepth.value);
}

} // namespace

class DielectricMaterialShader::DielectricMaterialOutColorNode : public DielectricInputs {
public:
    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade<false>(context); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return shade<true>(context); }

private:
    template <bool Secondary>
    Color shade(ShaderContext& context) const {
        // Declared before the guard so that s.N, which normalOverride points to, outlives the
        // guard.
        DielectricSample s = sample<Secondary>(context);
        const restoreNormalOverride restore(context);
        if constexpr (!Secondary) context.normalOverride = &s.N;
        Color C(0, 0, 0, 0);
        const V3 R = mirror(s.D, s.N);
        if (passMaskTest(context.passMask, kPassReflection)) {
            const Color Wr = colorScale(s.T, s.F);
            colorAddInPlace(C, context.traceReflection(s.N, Wr, depthSetting(context, true), nullptr, false, 0, 0));
        }
        if (passMaskTest(context.passMask, kPassRefraction)) {
            const V3 Dt = dielectricRefract(s.D, s.N, s.etaI, s.etaT);
            // The two ray weights add up to T: with T = 0.5 and F = 0.04 they are 0.02 and 0.48.
            // Under total reflection this one is zero, although Dt then holds the mirror
            // direction.
            const Color Wt = colorScale(s.T, 1.0f - s.F);
            colorAddInPlace(C, context.traceRefraction(s.inside, Dt, Wt, depthSetting(context, false), s.etaT));
        }
        // An exponent this close to 0 switches the highlight off instead of spreading it over the
        // hemisphere.
        if (s.phong > 1e-6f && passMaskTest(context.passMask, kPassSpecular)) {
            const Color weight = colorScale(s.T, s.F * s.specularScale);
            LightIterator lights;
            context.getLights(lights);
            while (LightSourceBase* base = lights.next()) {
                const LightSource& light = asLightSource(*base);
                if (!passMaskTest(light.passBits, kPassSpecular)) continue;
                V3 L;
                light.getDirection(L, s.P, R);
                if (!(L.dot(s.N) > 0.0f)) continue;
                // The exponent narrows the lobe around the mirror direction: L.R = 0.9 with
                // exponent 20 leaves about 0.12. The clamp keeps a negative base out of pow.
                float w = std::pow(std::max(L.dot(R), 0.0f), s.phong);
                if (!(w > 0.0f)) continue;
                Color Lc;
                light.getColor(Lc, s.P, s.N, context, false);
                if (light.isAreaLight) w *= std::max(light.getCosine(s.P, s.N), 0.0f);
                colorAddInPlace(C, colorMul(colorScale(Lc, w), weight));
            }
        }
        C.a = 1.0f;
        return C;
    }
};

class DielectricMaterialShader::DielectricMaterialOutTransparencyNode : public DielectricInputs {
public:
    [[nodiscard]] Color calcColor(ShaderContext& context) const override {
        return transparency(sample<false>(context));
    }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override {
        return transparency(sample<true>(context));
    }

private:
    // Uses the same weight as the refracted ray in the colour output, so the two must change
    // together. Alpha carries its luminance as a single value.
    static Color transparency(const DielectricSample& s) {
        Color c = colorScale(s.T, 1.0f - s.F);
        c.a = c.luminance();
        return c;
    }
};

DielectricMaterialShader::DielectricMaterialShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<DielectricMaterialOutColorNode>());
    addNode("outTransparency", std::make_unique<DielectricMaterialOutTransparencyNode>());
    addNode("shadowPass", std::make_unique<ShadowPassNode>());
    addNode("outPhoton", DielectricPhotonShader::makeOutPhotonNode());
    // A second instance of the transparency node, since addNode takes ownership of the one it is
    // given.
    addNode("transparencyOverride", std::make_unique<DielectricMaterialOutTransparencyNode>());
}

} // namespace kx
