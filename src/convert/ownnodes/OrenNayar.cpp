/*
 * Shades a rough diffuse surface with the Oren-Nayar reflectance model, plus ambient,
 * incandescence, translucence and transparency. For each sample the node evaluates its inputs,
 * traces what lies behind if the surface is transparent enough, sums the lights, and only then
 * applies the surface colour. Primary and secondary samples share one template, which differs in
 * how inputs are read, where the normal comes from and which passes count. The block adds this
 * node as "outColor" beside separate outputs for transparency, glow and shadow.
 */
#include "convert/ownnodes/OrenNayar.h"

#include "convert/materials/MaterialOutputNodes.h"
#include "convert/materials/MaterialShading.h"
#include "convert/ownnodes/OwnLightShadow.h"
#include "gi/BlackDiffuseScope.h"
#include "lights/LightSource.h"
#include "raytrace/ShaderContext.h"
#include "scene/LightIterator.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderChannel.h"
#include "shading/ShaderNode.h"
#include "shading/interfaces/PassBits.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kx {

using V3 = Vec3<float>;

// Reflectance times the cosine of the light angle, for unit vectors pointing away from the
// surface. With sigma = 1, V at 30 degrees, L at 60 and both on the same side, it gives (0.624 +
// 0.413 * 0.866 * 0.577) * 0.5, about 0.415, where Lambert gives 0.5.
float orenNayarFactor(const V3& N, const V3& V, const V3& L, float sigma) {
    const float s2 = sigma * sigma;
    // At sigma 0, A is 1 and B is 0, which leaves the plain cosine. The added constants also keep
    // both divisions away from 0 / 0.
    const float A = 1.0f - 0.5f * s2 / (s2 + 0.33f);
    const float B = 0.45f * s2 / (s2 + 0.09f);
    const float cosV = N.dot(V);
    const float cosL = N.dot(L);
    const float sinV = std::sqrt(vec3Cross(V, N).lengthSquared());
    const float sinL = std::sqrt(vec3Cross(L, N).lengthSquared());
    // The floor on the cosine keeps the tangent finite at grazing angles and for directions below
    // the surface.
    const float tanV = sinV / std::max(cosV, 0.001f);
    const float tanL = sinL / std::max(cosL, 0.001f);
    // Removing the part along N leaves both directions in the tangent plane, where their dot
    // product is the cosine of the azimuth between them.
    const float cosPhi = vec3Normalized(V - N * cosV).dot(vec3Normalized(L - N * cosL));
    // Alpha is the larger of the two angles and beta the smaller, so the sine is picked by maximum
    // and the tangent by minimum.
    const float sinAlpha = sinV >= sinL ? sinV : sinL;
    const float tanBeta = tanV >= tanL ? tanL : tanV;
    return (A + B * std::max(0.0f, cosPhi) * sinAlpha * tanBeta) * std::max(cosL, 0.001f);
}

class OrenNayarShaderNode::OrenNayarOutColorNode : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        if (!(ambientColor = linkColorInput("ambientColor", block))) return false;
        if (!(color = linkColorInput("color", block))) return false;
        if (!(diffuse = linkFloatInput("diffuse", block))) return false;
        if (!(incandescence = linkColorInput("incandescence", block))) return false;
        // Linked as the node type has it; the preset plays no part in shading.
        if (!(materialIndex = linkIntInput("materialIndex", block))) return false;
        if (!(normalWorld = linkVec3Input("normalWorld", block))) return false;
        if (!(pointWorld = linkVec3Input("pointWorld", block))) return false;
        if (!(rayDirectionWorld = linkVec3Input("rayDirectionWorld", block))) return false;
        if (!(sigma = linkFloatInput("sigma", block))) return false;
        if (!(translucence = linkFloatInput("translucence", block))) return false;
        if (!(transparency = linkColorInput("transparency", block))) return false;
        ShaderContext dummy = ShaderContext::makeZeroContext();
        // A constant needs no hit, so a zero context is enough to read it. Below 0.001 the input
        // is never evaluated again; a varying input keeps the flag and is tested per sample.
        if (translucence->isConstant() && translucence->calcFloat(dummy) < 0.001f) translucent = false;
        return true;
    }

    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade<false>(context); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return shade<true>(context); }

private:
    // `Secondary` picks the form in which most inputs are read. The normal is settled before
    // diffuse, colour and transparency are evaluated, so that in the primary variant those inputs
    // run with the override in place.
    template <bool Secondary>
    Color shade(ShaderContext& context) const {
        using namespace materialshading;
        float tau = 0.0f;
        if (translucent) tau = floatOf<Secondary>(*translucence, context);
        const bool withTranslucence = translucent && tau > 0.0f;
        const float s = floatOf<Secondary>(*sigma, context);
        const V3 P = vecOf<Secondary>(*pointWorld, context);
        V3 N;
        const restoreNormalOverride restore(context);
        if constexpr (Secondary) {
            N = ShaderContext::readShadingNormal(context);
        } else {
            N = normalWorld->evalVec3(context);
            // Stores the address of a local, which must be gone from the context before N dies. N
            // is declared before `restore`, so it is destroyed after it.
            context.normalOverride = &N;
        }
        const V3 V = -vecOf<Secondary>(*rayDirectionWorld, context);
        const float d = floatOf<Secondary>(*diffuse, context);
        Color K = colorOf<Secondary>(*color, context);
        // Secondary samples have every bit set, so there only a light's own pass bits restrict
        // what it adds.
        const uint32_t mask = Secondary ? ~0u : context.passMask;
        Color I = passMaskTest(mask, kPassIncandescence) ? colorOf<Secondary>(*incandescence, context) : colorBlack;
        const Color Amb = passMaskTest(mask, kPassAmbient) ? colorOf<Secondary>(*ambientColor, context) : colorBlack;

        // Both variants read the transparency in its primary form.
        const Color T = transparency->evalColor(context);
        const float t = T.luminance();
        // Transparency up to this limit counts as opaque and traces nothing. A luminance of 0.05
        // is traced on a primary sample but not on a secondary one.
        const float threshold = context.secondary ? 0.1f : 0.01f;
        Color traced(0, 0, 0, 0);
        Color u(1, 1, 1, 1);
        float alpha = 1.0f;
        if (t > threshold) {
            if (context.allowTransparency) traced = context.traceTransparency(Color(T.r, T.g, T.b, t));
            // What passes through is taken from the surface colour: T = 0.25 turns K = 0.8 into
            // 0.6. Alpha is then 0.75 plus the traced alpha, or 0.75 alone when tracing is not
            // allowed.
            u = Color(1.0f - T.r, 1.0f - T.g, 1.0f - T.b, 1.0f - t);
            alpha = 1.0f - t + traced.a;
        }
        K = colorMul(K, u);

        Color W(0, 0, 0, 0);
        {
            Color unusedSpecular(0, 0, 0, 0);
            // The scope covers just the light loop; the final sum is formed after this block has
            // closed.
            BlackDiffuseScope scope(context, K, unusedSpecular, I);
            const ScopeGuard inside(scope);
            LightIterator lights;
            context.getLights(lights);
            while (LightSourceBase* base = lights.next()) {
                const LightSource& light = asLightSource(*base);
                const uint32_t bits = light.passBits & mask;
                Color Lc;
                light.getColor(Lc, P, N, context, false);
                // E gathers the light's weight. Ambient adds 1 whatever the direction, and
                // translucence adds tau without a cosine, so light from behind counts too. With d
                // = 0.8, a factor of 0.5 and tau = 0.2, a diffuse light gets 0.6.
                float E = passMaskTest(bits, kPassAmbient) ? 1.0f : 0.0f;
                if (passMaskTest(bits, kPassDiffuse)) {
                    V3 L;
                    light.getDirection(L, P, N);
                    E += d * orenNayarFactor(N, V, L, s);
                    if (withTranslucence) E += tau;
                }
                // H leaves out the surface colour because W is multiplied by K once after the
                // loop. Only the luminance passed below includes K.
                const Color H = colorScale(Lc, E);
                Color unusedSpecularSum(0, 0, 0, 0);
                addShadowedLight(light, context, P, Lc, colorScale(colorMul(Lc, K), E).luminance(), H, W, colorBlack,
                                 unusedSpecularSum);
            }
        }
        // With W = 0.5, Amb = 0.1, K = 0.6 and I = 0.05 a channel comes to 0.41. Incandescence is
        // added last, so neither surface colour nor transparency dims it.
        Color result = colorAdd(colorMul(colorAdd(W, Amb), K), I);
        if (passMaskTest(mask, kPassRefraction)) colorAddInPlace(result, traced);
        // Replaces the alpha left over from the colour arithmetic, which has no meaning as
        // coverage.
        result.a = alpha;
        return result;
    }

    ShaderNode* ambientColor = nullptr;
    ShaderNode* color = nullptr;
    ShaderNode* diffuse = nullptr;
    ShaderNode* incandescence = nullptr;
    ShaderNode* normalWorld = nullptr;
    ShaderNode* pointWorld = nullptr;
    ShaderNode* rayDirectionWorld = nullptr;
    ShaderNode* materialIndex = nullptr;
    ShaderNode* translucence = nullptr;
    ShaderNode* transparency = nullptr;
    ShaderNode* sigma = nullptr;
    // Cleared only by init, so render threads can read it without locking.
    bool translucent = true;
};

OrenNayarShaderNode::OrenNayarShaderNode(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<OrenNayarOutColorNode>());
    addNode("outTransparency", std::make_unique<VexaTransparencyNode>());
    addNode("outGlowColor", std::make_unique<DefaultGlowNode>());
    addNode("shadowPass", std::make_unique<ShadowPassNode>());
    (void)addChannel(std::make_unique<ConstantChannel>("specularColor", Color(0, 0, 0, 0), 1.0f));
}

} // namespace kx
