/*
 * Shades a surface with diffuse light, an anisotropic highlight and glossy reflections whose width
 * differs along two tangent directions. The free functions supply the exponent, highlight and
 * Fresnel terms; the colour node links its inputs in init, sums the lights, then adds reflections.
 * The primary form weights highlights and reflections by Fresnel and can send many reflection
 * rays, while the secondary form leaves Fresnel out and traces a single mirror reflection. The
 * remaining nodes expose plain inputs or constants without running the light loop.
 */
#include "convert/ownnodes/AshikhminShirley.h"

#include "convert/materials/MaterialOutputNodes.h"
#include "convert/materials/MaterialShading.h"
#include "convert/materials/VexaReflectiveNode.h"
#include "convert/ownnodes/OwnLightShadow.h"
#include "core/MersenneTwister.h"
#include "gi/BlackDiffuseScope.h"
#include "lights/LightSource.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "scene/LightIterator.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderNode.h"
#include "shading/StructuralNodes.h"
#include "shading/interfaces/PassBits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace kx {

using V3 = Vec3<float>;

// The input acts as a width, not as an exponent: 10 becomes 1000 and 1000 becomes 10, so larger
// inputs give broader highlights. The negated comparison sends NaN to the lower bound as well as
// small and negative values, which caps the result at about 1000000.
float ashikhminExponent(float phongExp) {
    if (!(phongExp >= 0.01f)) phongExp = 0.01f;
    return 10000.0f / phongExp;
}

float ashikhminHighlight(const V3& N, const V3& V, const V3& L, const V3& U, const V3& Vt, float nu, float nv) {
    const V3 H = vec3Normalized(L + V);
    const float h = std::min(std::max(N.dot(H), 0.0f), 1.0f);
    const float hu = H.dot(U);
    const float hv = H.dot(Vt);
    // The exponent blends nu and nv by the direction in which H leans away from N. In an
    // orthonormal frame hu * hu + hv * hv equals 1 - h * h, so a lean purely along U gives nu and
    // one purely along Vt gives nv. The floor avoids 0 / 0 when H equals N; e is then 0 and the
    // power 1.
    const float e = (nu * hu * hu + nv * hv * hv) / std::max(1.0f - h * h, 1e-9f);
    // The floor on the denominator and the cap at 1 keep the highlight bounded at grazing angles,
    // where the cosines approach 0. Seen and lit head-on with nu = nv = 100, q is 1 and the
    // function returns 101 / (8 pi), about 4.02.
    const float q = std::min(std::pow(h, e) / std::max(L.dot(H) * std::max(N.dot(L), N.dot(V)), 0.104586f), 1.0f);
    // 1 / (8 pi)
    return std::max(q * std::sqrt((nu + 1.0f) * (nv + 1.0f)) * 0.039788735772973836f, 0.0f);
}

// Unpolarised dielectric reflectance for cosine c and relative index eta, as the mean of the two
// squared polarisation terms. For c = 1 and eta = 1.5, g is 1.5, a is -0.2 and b is 0.2, which
// gives 0.04.
float ashikhminFresnel(float c, float eta) {
    const float e2 = eta * eta;
    // A negative radicand means total internal reflection. Clamping it makes g 0, so a and b
    // become 1 and the result is 1.
    const float g = std::sqrt(std::max(e2 - 1.0f + c * c, 0.0f));
    // Catches zero denominators, such as c = 0 with eta = 1, and NaN, and treats them as full
    // reflection.
    if (!(g + c > 0.0f) || !(c * e2 + g > 0.0f)) return 1.0f;
    const float a = (c - g) / (g + c);
    const float b = (c * e2 - g) / (c * e2 + g);
    return a * a * 0.5f + b * b * 0.5f;
}

int ashikhminGlossyRays(float lambda, int maxRays) { return glossySampleCount(lambda, static_cast<double>(maxRays)); }

namespace {

// The frame (TU, TV) turned by `degrees` about the normal; not turned for
// angles of 0.01 degrees or less.
void rotateFrame(const V3& TU, const V3& TV, float degrees, V3& U, V3& Vt) {
    if (!(std::fabs(degrees) > 0.01f)) {
        U = TU;
        Vt = TV;
        return;
    }
    const double a = static_cast<double>(degrees) * 3.14159265358979323846 / 180.0;
    const float c = static_cast<float>(std::cos(a));
    const float s = static_cast<float>(std::sin(a));
    // At 90 degrees U becomes -TV and Vt becomes TU. U is written before Vt is computed from TU
    // and TV, so the outputs must not alias the inputs.
    U = TU * c - TV * s;
    Vt = TU * s + TV * c;
}

} // namespace

// The lit result of the material. Both public entry points go through one shade template, whose
// flag picks the input variant and the cheaper reflection path.
class AshikhminShirleyShader::AshColorNode : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        // The chain stops at the first input that cannot be linked, leaving the later pointers
        // null, so shading relies on init having returned true.
        if (!(normal = linkVec3Input("normalWorld", block)) || !(rayDirection = linkVec3Input("rayDirectionWorld", block)) ||
            !(point = linkVec3Input("pointWorld", block)) || !(tangentU = linkVec3Input("tangentUWorld", block)) ||
            !(tangentV = linkVec3Input("tangentVWorld", block)) || !(phongExpU = linkFloatInput("phongExpU", block)) ||
            !(phongExpV = linkFloatInput("phongExpV", block)) || !(ior = linkFloatInput("ior", block)) ||
            !(specular = linkColorInput("specular", block)) ||
            !(reflectivity = linkColorInput("reflectivity", block)) || !(diffuse = linkColorInput("diffuse", block)) ||
            !(rotation = linkFloatInput("rotation", block)) ||
            !(phongExpURef = linkFloatInput("phongExpURef", block)) ||
            !(phongExpVRef = linkFloatInput("phongExpVRef", block)) ||
            !(rotationRef = linkFloatInput("rotationRef", block)) || !(iorRef = linkFloatInput("iorRef", block)) ||
            !(matchSpec = linkBoolInput("matchSpec", block)))
            return false;
        ShaderNode* rays = linkIntInput("maxGlossyRays", block);
        if (!rays) return false;
        ShaderContext dummy = ShaderContext::makeZeroContext();
        // Read once at link time on a context without a hit, so the ray limit cannot vary over the
        // surface.
        maxGlossyRays = rays->calcInt(dummy);
        if (!(reflectedColor = linkColorInput("reflectedColor", block))) return false;
        // Only a colour that varies needs an environment shader. For a constant one the pointer
        // stays null, and the reflection calls below receive that null.
        if (!reflectedColor->isConstant())
            environment = std::make_unique<CustomEnvironmentShader>(*reflectedColor, block.getName() + "_envShader");
        return (attenuate = linkBoolInput("attenuateReflections", block)) &&
               (attenuationStart = linkFloatInput("attenuationStart", block)) &&
               (attenuationEnd = linkFloatInput("attenuationEnd", block));
    }

    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade<false>(context); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return shade<true>(context); }

private:
    template <bool Secondary>
    Color shade(ShaderContext& context) const {
        using namespace materialshading;
        ShaderContext dummy = ShaderContext::makeZeroContext();
        V3 N;
        // Declared after N because the override set below points at this local: the guard is
        // destroyed first, while N still exists.
        const restoreNormalOverride restore(context);
        if constexpr (Secondary) {
            // The secondary form takes the normal from the context instead of evaluating the
            // normal input.
            N = ShaderContext::readShadingNormal(context);
        } else {
            N = normal->evalVec3(context);
            context.normalOverride = &N;
        }
        const V3 P = vecOf<Secondary>(*point, context);
        const V3 V = -vecOf<Secondary>(*rayDirection, context);
        // V points back toward the viewer, so -V is the incoming direction and R its mirror image
        // about N.
        const V3 R = vec3Normalized(-V - N * (2.0f * (-V).dot(N)));
        Color Sc = colorOf<Secondary>(*specular, context);
        const Color Rc = colorOf<Secondary>(*reflectivity, context);
        Color Dc = colorOf<Secondary>(*diffuse, context);
        const float nu = ashikhminExponent(floatOf<Secondary>(*phongExpU, context));
        const float nv = ashikhminExponent(floatOf<Secondary>(*phongExpV, context));
        // The index is read on the zero context, so it does not follow the hit point. The
        // secondary form has no Fresnel term and never uses its 0.
        const float eta = Secondary ? 0.0f : ior->calcFloat(dummy);
        const bool match = matchSpec->calcBool(context);
        const V3 TU = vecOf<Secondary>(*tangentU, context);
        const V3 TV = vecOf<Secondary>(*tangentV, context);
        V3 U;
        V3 Vt;
        rotateFrame(TU, TV, floatOf<Secondary>(*rotation, context), U, Vt);

        Color Dsum(0, 0, 0, 0);
        Color Ssum(0, 0, 0, 0);
        {
            Color noIncandescence(0, 0, 0, 0);
            // The enclosing braces end this scope after the light loop, before the diffuse colour
            // is applied to Dsum.
            BlackDiffuseScope scope(context, Dc, Sc, noIncandescence);
            const ScopeGuard inside(scope);
            LightIterator lights;
            context.getLights(lights);
            while (LightSourceBase* base = lights.next()) {
                const LightSource& light = asLightSource(*base);
                Color Lc;
                light.getColor(Lc, P, N, context, false);
                // A light behind the surface counts as 0 instead of subtracting light.
                const float cosine = std::max(light.getCosine(P, N), 0.0f);
                // The ambient bit counts on its own, so a light with both
                // bits counts its cosine twice.
                float wd = passMaskTest(light.passBits, kPassAmbient) ? cosine : 0.0f;
                if (passMaskTest(light.passBits & context.passMask, kPassDiffuse)) wd += cosine;
                // The diffuse colour is left out here and multiplied in once after the loop; the
                // highlight term already includes its own colour.
                const Color Dl = colorScale(Lc, wd);
                Color Sl(0, 0, 0, 0);
                if (passMaskTest(light.passBits & context.passMask, kPassSpecular)) {
                    V3 L;
                    light.getDirection(L, P, R);
                    // Only area lights have their highlight scaled by the cosine, so a cosine of
                    // 0.5 halves theirs and leaves that of other lights unchanged.
                    float w = ashikhminHighlight(N, V, L, U, Vt, nu, nv) * (light.isAreaLight ? cosine : 1.0f);
                    if constexpr (!Secondary) w *= ashikhminFresnel(std::max(N.dot(L), 0.0f), eta);
                    Sl = colorScale(colorMul(Lc, Sc), w);
                }
                // The luminance passed covers the light's whole contribution, diffuse colour
                // included, although Dl itself is handed over without that colour.
                addShadowedLight(light, context, P, Lc, colorAdd(colorMul(Dl, Dc), Sl).luminance(), Dl, Dsum, Sl,
                                 Ssum);
            }
        }
        Color C = colorAdd(colorMul(Dsum, Dc), Ssum);
        // Reflectivity with a luminance of 0.01 or less traces no rays, and neither does a pass
        // without the reflection bit.
        if (Rc.luminance() > 0.01f && passMaskTest(context.passMask, kPassReflection)) {
            const bool att = attenuate->calcBool(context);
            const float start = att ? floatOf<Secondary>(*attenuationStart, context) : 0.0f;
            const float end = att ? floatOf<Secondary>(*attenuationEnd, context) : 0.0f;
            if constexpr (Secondary) {
                // One mirror reflection with a limit of 1 replaces the glossy rays, which keeps
                // secondary shading from multiplying the ray count.
                colorAddInPlace(C, context.traceReflection(N, Rc, 1, environment.get(), att, start, end));
            } else {
                float nuR = nu;
                float nvR = nv;
                float etaR = eta;
                V3 UR = U;
                V3 VR = Vt;
                // With matchSpec on, reflections share the highlight's exponents, index and frame;
                // otherwise the separate reflection inputs replace all of them.
                if (!match) {
                    nuR = ashikhminExponent(phongExpURef->calcFloat(context));
                    nvR = ashikhminExponent(phongExpVRef->calcFloat(context));
                    etaR = iorRef->calcFloat(dummy);
                    // Starts again from the unturned tangents, so the reflection's angle is not
                    // added to the highlight's.
                    rotateFrame(TU, TV, rotationRef->calcFloat(context), UR, VR);
                }
                colorAddInPlace(C, glossy(context, N, V, UR, VR, nuR, nvR, etaR, Rc, att, start, end));
            }
        }
        // Replaces whatever alpha the sums produced; the surface is opaque.
        C.a = 1.0f;
        return C;
    }

    // Averages reflection rays drawn around the mirror lobe. A single ray uses one random pair;
    // more are spread over a square grid of cells, with the remainder placed freely.
    Color glossy(ShaderContext& context, const V3& N, const V3& V, const V3& U, const V3& Vt, float nu, float nv,
                 float eta, const Color& Rc, bool att, float start, float end) const {
        // The random generator belongs to the render context, so without one no rays can be drawn
        // and the result is black.
        if (!context.renderContext) return Color(0, 0, 0, 0);
        // Without a ray the path weight counts as full; otherwise the ray count is chosen from
        // what the reflection still adds along the path, not from reflectivity alone.
        const Color pathWeight = context.ray ? context.ray->pathWeight : colorWhite;
        const int n = ashikhminGlossyRays(colorMul(Rc, pathWeight).luminance(), maxGlossyRays);
        const GenericReflectionSampler sampler(nu, nv, colorWhite, V, N, U, Vt, false);
        MersenneTwister& random = context.renderContext->getRandom();
        constexpr int kNoLimit = std::numeric_limits<int>::max();
        // Each ray carries an equal part of the reflectivity, so the sum is already the average:
        // 10 rays carry 0.1 of Rc each.
        const Color share = n > 1 ? colorScale(Rc, 1.0f / static_cast<float>(n)) : Rc;
        Color sum(0, 0, 0, 0);
        const auto add = [&](float u, float v, bool withAttenuation) {
            V3 d;
            Color unused;
            sampler.sample(d, unused, u, v);
            const float c = d.dot(N);
            // A direction at or below the surface is dropped and not redrawn. Its share is lost
            // rather than spread over the other rays.
            if (!(c > 0.0f)) return;
            // Fresnel is taken per ray at its own angle to N, so rays nearer to grazing weigh more
            // for an index above 1.
            const Color w = colorScale(share, ashikhminFresnel(c, eta));
            colorAddInPlace(sum, withAttenuation
                                     ? context.traceGlossyReflection(N, w, d, kNoLimit, environment.get(), att,
                                                                     start, end)
                                     : context.traceGlossyReflection(N, w, d, kNoLimit, environment.get(), false,
                                                                     1.0f, 0.0f));
        };
        if (n == 1) {
            // The numbers are drawn into variables because C++ does not fix the order in which
            // call arguments are evaluated, and the pair has to keep its order.
            const float u1 = random.nextFloatClamped();
            const float u2 = random.nextFloatClamped();
            add(u1, u2, true);
            return sum;
        }
        // The largest square grid that fits the count: 10 rays give m = 3, nine cells and one ray
        // left over. A count of 0 passes through both loops and returns black.
        const int m = static_cast<int>(std::floor(std::sqrt(static_cast<double>(n))));
        const float cells = static_cast<float>(m);
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < m; ++j) {
                const float r1 = random.nextFloatClamped();
                const float r2 = random.nextFloatClamped();
                // One jittered sample per cell avoids clumping: i = 1 and r1 = 0.5 with three
                // cells per side give u = 0.5.
                add((static_cast<float>(i) + r1) / cells, (static_cast<float>(j) + r2) / cells, true);
            }
        }
        // The rays beyond the grid are drawn over the whole unit square.
        for (int s = m * m; s < n; ++s) {
            const float r1 = random.nextFloatClamped();
            const float r2 = random.nextFloatClamped();
            add(r1, r2, false);
        }
        return sum;
    }

    ShaderNode* specular = nullptr;
    ShaderNode* reflectivity = nullptr;
    ShaderNode* diffuse = nullptr;
    ShaderNode* phongExpU = nullptr;
    ShaderNode* phongExpV = nullptr;
    ShaderNode* ior = nullptr;
    ShaderNode* normal = nullptr;
    ShaderNode* point = nullptr;
    ShaderNode* rayDirection = nullptr;
    ShaderNode* tangentU = nullptr;
    ShaderNode* tangentV = nullptr;
    ShaderNode* rotation = nullptr;
    ShaderNode* phongExpURef = nullptr;
    ShaderNode* phongExpVRef = nullptr;
    ShaderNode* rotationRef = nullptr;
    ShaderNode* iorRef = nullptr;
    ShaderNode* matchSpec = nullptr;
    ShaderNode* reflectedColor = nullptr;
    ShaderNode* attenuate = nullptr;
    ShaderNode* attenuationStart = nullptr;
    ShaderNode* attenuationEnd = nullptr;
    // Owned here and passed to the traces as a raw pointer, so it must outlive them.
    std::unique_ptr<CustomEnvironmentShader> environment;
    // The default stands only until init replaces it with the linked value.
    int32_t maxGlossyRays = 50;
};

// The named colour input, both variants.
class AshikhminShirleyShader::ColNode : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override { return (input = linkColorInput("diffuse", block)) != nullptr; }
    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return input->evalColor(context); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override {
        return input->evalColorSecondary(context);
    }

protected:
    ShaderNode* input = nullptr;
};

// Gives the specular colour itself, without lights or Fresnel.
class AshikhminShirleyShader::SpecNode : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override { return (input = linkColorInput("specular", block)) != nullptr; }
    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return input->evalColor(context); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override {
        return input->evalColorSecondary(context);
    }

private:
    ShaderNode* input = nullptr;
};

// Reduces the reflectivity colour to its luminance, because this output is a single float.
class AshikhminShirleyShader::RefNode : public FloatNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override { return (input = linkColorInput("reflectivity", block)) != nullptr; }
    [[nodiscard]] float calcFloat(ShaderContext& context) const override {
        return input->evalColor(context).luminance();
    }
    [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override {
        return input->evalColorSecondary(context).luminance();
    }

private:
    ShaderNode* input = nullptr;
};

AshikhminShirleyShader::AshikhminShirleyShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    // The only output registered here that uses the light loop and the reflection inputs; the
    // colour, specular and reflectivity overrides read their inputs directly.
    addNode("outColor", std::make_unique<AshColorNode>());
    addNode("outGlowColor", std::make_unique<DefaultGlowNode>());
    addNode("shadowPass", std::make_unique<ShadowPassNode>());
    addNode("colorOverride", std::make_unique<ColNode>());
    addNode("transparencyOverride", ColorConstantNode::create(Color(0, 0, 0, 0)));
    addNode("specularOverride", std::make_unique<SpecNode>());
    addNode("reflectivityOverride", std::make_unique<RefNode>());
}

} // namespace kx
