/*
 * Shades the lambert, phong, phongE and blinn materials, which differ mainly in the model they
 * hand to the shared templates shadePrimary() and shadeSecondary(). Each evaluation builds a model
 * on the stack: in the three reflective ones evaluate() reads the sample's inputs, and term(),
 * factor() and reflection() then work from the stored values, so evaluate() has to come first.
 * Nodes are shared by the render threads, which is why sample values live in the model and not in
 * the node. The last function registers these and the other material blocks by type code.
 */
#include "convert/materials/VexaBasicMaterials.h"

#include "convert/BlockClassRegistry.h"
#include "convert/materials/MaterialOutputNodes.h"
#include "convert/materials/MaterialShading.h"
#include "convert/materials/VexaAnisotropicShader.h"
#include "convert/materials/VexaRampShader.h"
#include "convert/materials/VexaLayeredShader.h"
#include "convert/materials/VexaOcean.h"
#include "convert/materials/VexaOceanShader.h"
#include "convert/materials/VexaSurfaceShader.h"
#include "convert/materials/VexaUseBackgroundShader.h"
#include "core/Geometry.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderChannel.h"


#include <algorithm>
#include <cmath>

namespace kx {

namespace {

using V3 = Vec3<float>;

using namespace materialshading;

using LambertModel = DiffuseOnlyModel;

// What phong, phongE and blinn share: the specular colour, reflectivity and
// reflection specularity of the sample, the mirror direction R of the view
// V about N, and E = -V.
template <bool Secondary>
struct ReflectiveModel {
    // Compile-time switches for the shared templates. They are found through the concrete model
    // type, so a derived model changes one by declaring it again, as BlinnModel does.
    static constexpr bool kSpecular = true;
    static constexpr bool kLoopNeedsColor = false;
    static constexpr bool kSecondaryMatte = false;
    static constexpr bool kSecondaryPassBits = false;
    static constexpr bool kSecondaryPrimaryTransmit = false;
    static constexpr bool kShadowedPrimaryLoop = false;
    static constexpr bool kTransmittedOnRefractionPass = false;

    ReflectiveModel(const VexaReflectiveNode& node, const ShaderNode& specularColor, const ShaderNode& reflectivity,
                    const ShaderNode& reflectionSpecularity)
        : node(node), specularColorInput(specularColor), reflectivityInput(reflectivity),
          specularityInput(reflectionSpecularity) {}

    void evaluateShared(ShaderContext& ctx, const V3& point, const V3& normal, const V3& view) {
        // Kept because PhongEModel::term() still evaluates an input for each light.
        context = &ctx;
        specular = colorOf<Secondary>(specularColorInput, ctx);
        reflectivityValue = floatOf<Secondary>(reflectivityInput, ctx);
        specularity = floatOf<Secondary>(specularityInput, ctx);
        P = point;
        N = normal;
        R = vec3Reflect(view, normal);
        E = -view;
    }
    [[nodiscard]] V3 lightDirection(const LightSource& light) const {
        V3 L;
        light.getDirection(L, P, R);
        return L;
    }
    [[nodiscard]] Color factor() const { return specular; }
    // The reflection weighted by `weight`: only above reflectivity 0.01, and
    // in the primary form only with the reflection pass bit.
    [[nodiscard]] Color reflect(ShaderContext& ctx, const V3& normal, bool secondary, const Color& weight) const {
        if (!(reflectivityValue > 0.01f)) return Color(0, 0, 0, 0);
        if (secondary) return node.reflectSecondary(ctx, normal, weight);
        if (!passMaskTest(ctx.passMask, kPassReflection)) return Color(0, 0, 0, 0);
        return node.reflect(ctx, normal, weight);
    }
    // Default weight, specular colour times reflectivity. BlinnModel hides this function with its
    // own; nothing is virtual, so calls must go through the concrete model type.
    [[nodiscard]] Color reflection(ShaderContext& ctx, const V3& normal, bool secondary) const {
        return reflect(ctx, normal, secondary, colorScale(specular, reflectivityValue));
    }

    const VexaReflectiveNode& node;
    const ShaderNode& specularColorInput;
    const ShaderNode& reflectivityInput;
    const ShaderNode& specularityInput;
    ShaderContext* context = nullptr;
    Color specular;
    float reflectivityValue = 0.0f;
    float specularity = 0.0f;
    V3 P, N, R, E;
};

// The highlight is the cosine between R and the light raised to the cosine power: 0.9 with power
// 20 gives about 0.12. At a nonzero ray depth the reflection specularity scales it as well.
template <bool Secondary>
struct PhongModel : ReflectiveModel<Secondary> {
    using Base = ReflectiveModel<Secondary>;
    PhongModel(const Base& base, const ShaderNode& cosinePower, const ShaderNode& rayDepth)
        : Base(base), cosinePowerInput(cosinePower), rayDepthInput(rayDepth) {}

    void evaluate(ShaderContext& ctx, bool, const Color&, const V3& P, const V3& N, const V3& V) {
        this->evaluateShared(ctx, P, N, V);
        power = floatOf<Secondary>(cosinePowerInput, ctx);
        reflected = intOf<Secondary>(rayDepthInput, ctx) != 0;
    }
    [[nodiscard]] Color term(const LightSource& light, const Color& L, float kPlus) const {
        const V3 Ldir = this->lightDirection(light);
        if (!(Ldir.dot(this->N) > 0.0f)) return Color(0, 0, 0, 0);
        // The max keeps a negative cosine out of pow(), where a fractional power would give NaN. A
        // power of 0 yields 1 even for a cosine of 0, so the highlight then covers the whole lit
        // side.
        float s = std::pow(std::max(this->R.dot(Ldir), 0.0f), power);
        if (s > 0.0f) {
            if (light.isAreaLight) s *= kPlus;
            if (reflected) s *= this->specularity;
        }
        return highlight(L, s);
    }

    const ShaderNode& cosinePowerInput;
    const ShaderNode& rayDepthInput;
    float power = 0.0f;
    bool reflected = false;
};

template <bool Secondary>
struct PhongEModel : ReflectiveModel<Secondary> {
    using Base = ReflectiveModel<Secondary>;
    PhongEModel(const Base& base, const ShaderNode& roughness, const ShaderNode& highlightSize,
                const ShaderNode& whiteness, const ShaderNode& rayDepth)
        : Base(base), roughnessInput(roughness), sizeInput(highlightSize), whitenessInput(whiteness),
          rayDepthInput(rayDepth) {}

    void evaluate(ShaderContext& ctx, bool, const Color& C, const V3& P, const V3& N, const V3& V) {
        this->evaluateShared(ctx, P, N, V);
        const float r = floatOf<Secondary>(roughnessInput, ctx);
        const float shaped = 0.969f * r + 0.03f;
        // Roughness 1 gives about 0.998 and small values approach 0.0009; a roughness of 0 takes
        // 8.1e-7 instead, a still tighter highlight.
        ar = std::fabs(r) >= 1e-12f ? shaped * shaped : 8.1e-7f;
        const Color w = colorOf<Secondary>(whitenessInput, ctx);
        const Color& S = this->specular;
        // Blends the base colour towards white by the whiteness, then tints it with the specular
        // colour: C = 0.4, whiteness 0.25 and S = 0.5 give (0.75 * 0.4 + 0.25) * 0.5 = 0.275.
        white = Color(((1.0f - w.r) * C.r + w.r) * S.r, ((1.0f - w.g) * C.g + w.g) * S.g,
                      ((1.0f - w.b) * C.b + w.b) * S.b, 0.0f);
        reflected = intOf<Secondary>(rayDepthInput, ctx) != 0;
    }
    // Hides the base version: the factor is the whitened colour, while reflection() still uses the
    // plain specular one.
    [[nodiscard]] Color factor() const { return white; }
    [[nodiscard]] Color term(const LightSource& light, const Color& L, float) const {
        const V3 Ldir = this->lightDirection(light);
        const float nl = Ldir.dot(this->N);
        if (!(nl > 0.0f)) return Color(0, 0, 0, 0);
        const float h = floatOf<Secondary>(sizeInput, *this->context);
        const float x = this->R.dot(Ldir);
        // A size of 0 or below has no highlight, also where rounding puts x
        // a hair above 1.
        if (!(h > 0.0f) || !(x > 1.0f - h)) return Color(0, 0, 0, 0);
        // Maps x from (1 - h, 1] to (0, 1]: h = 0.2 and x = 0.9 give t = 0.5.
        const float t = (x - (1.0f - h)) / h;
        // With roughness 0.5, ar is about 0.265; t = 0.5 then gives a q of 0.816 and a Q of 0.162.
        // At t = 1, q equals ar and Q is 1.
        const float q = t * t * (ar - 1.0f) + 1.0f;
        float Q = std::fabs(q) >= 1e-12f ? t * ar / q : 0.0f;
        // Fades the highlight linearly to 0 at the horizon instead of cutting it off: nl = 0.05
        // halves it, and at 0.1 the factor reaches 1, so there is no step.
        if (nl < 0.1f && Q > 0.001f) Q = nl * 10.0f * Q;
        if (reflected) Q *= this->specularity;
        return highlight(L, Q);
    }

    const ShaderNode& roughnessInput;
    const ShaderNode& sizeInput;
    const ShaderNode& whitenessInput;
    const ShaderNode& rayDepthInput;
    float ar = 0.0f;
    Color white;
    bool reflected = false;
};

// Microfacet highlight from a distribution D, a shadowing term G and a Fresnel-like roll-off.
// Unlike phong and phongE, term() does not apply the reflection specularity, so the model takes no
// ray depth input.
template <bool Secondary>
struct BlinnModel : ReflectiveModel<Secondary> {
    using Base = ReflectiveModel<Secondary>;
    static constexpr bool kSecondaryPrimaryTransmit = true;

    BlinnModel(const Base& base, const ShaderNode& eccentricity, const ShaderNode& specularRollOff)
        : Base(base), eccentricityInput(eccentricity), rollOffInput(specularRollOff) {}

    void evaluate(ShaderContext& ctx, bool, const Color&, const V3& P, const V3& N, const V3& V) {
        this->evaluateShared(ctx, P, N, V);
        const double e = floatOf<Secondary>(eccentricityInput, ctx);
        double c = e * e - 1.0;
        // k is 1 / (e * e - 1), which has no value at eccentricity 1; the narrow band around it is
        // moved to 0.00001, giving k = 100000 and a nearly even D. An eccentricity of 0.3 gives a
        // k of about -1.099.
        if (c > -0.00001 && c < 0.00001) c = 0.00001;
        k = static_cast<float>(1.0 / c);
        rollOff = floatOf<Secondary>(rollOffInput, ctx);
        NE = N.dot(this->E);
    }
    // Rises from the roll-off when viewed along H to 1 at grazing angles: roll-off 0.7 with EH =
    // 0.5 gives y = 0.125 and a result of 0.7375.
    [[nodiscard]] float fresnel(float EH) const {
        const float y = (1.0f - EH) * (1.0f - EH) * (1.0f - EH);
        return rollOff * (1.0f - y) + y;
    }
    [[nodiscard]] Color term(const LightSource& light, const Color& L, float kPlus) const {
        const V3 Ldir = this->lightDirection(light);
        const float nl = Ldir.dot(this->N);
        if (!(nl > 0.0f)) return Color(0, 0, 0, 0);
        const V3 H = vec3Normalized(Ldir + this->E);
        const float EH = this->E.dot(H);
        const float NH = this->N.dot(H);
        // For eccentricity 0.3 the ratio is 1 at NH = 1; at NH = 0.9 it is -0.0989 / -0.2889,
        // about 0.342, and D falls to 0.117.
        const float root = (k + 1.0f) / (NH * NH + k);
        const float D = root * root;
        float G = 0.0f;
        // G is the smallest of 1, 2 NH NE / EH and 2 NH nl / EH, divided by NE. Comparing NE with
        // nl picks the smaller of the last two; where that is NE it cancels out, so a view at
        // exactly 90 degrees does not divide by 0.
        if (NE < nl) {
            G = 2.0f * NH * NE >= EH ? 1.0f / NE : 2.0f * NH / EH;
        } else {
            G = 2.0f * NH * nl >= EH ? 1.0f / NE : 2.0f * NH * nl / (EH * NE);
        }
        float s = G * D * fresnel(EH);
        if (s > 0.0f && light.isAreaLight) s *= kPlus;
        return highlight(L, s);
    }
    [[nodiscard]] Color reflection(ShaderContext& ctx, const V3& normal, bool secondary) const {
        // R + E lies along N, so the roll-off is taken at the view's own angle and, for a roll-off
        // below 1, the reflection strengthens towards grazing views.
        const V3 H = vec3Normalized(this->R + this->E);
        const Color weight = colorScale(this->specular, this->reflectivityValue * fresnel(this->E.dot(H)));
        return this->reflect(ctx, normal, secondary, weight);
    }

    const ShaderNode& eccentricityInput;
    const ShaderNode& rollOffInput;
    float k = 0.0f;
    float rollOff = 0.0f;
    float NE = 0.0f;
};

} // namespace

VexaLambertShader::VexaLambertShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addMaterialOutputs(*this, std::make_unique<LambertColorNode>());
    // Every material block answers "specularColor"; lambert's is black.
    std::unique_ptr<ShaderChannel> black =
        std::make_unique<ConstantChannel>("specularColor", Color(0, 0, 0, 0), 1.0f);
    (void)addChannel(std::move(black));
}

Color VexaLambertShader::LambertColorNode::calcColor(ShaderContext& context) const {
    LambertModel model;
    return shadePrimary(context, model);
}

Color VexaLambertShader::LambertColorNode::calcColorSecondary(ShaderContext& context) const {
    LambertModel model;
    return shadeSecondary(context, model);
}

VexaPhongShader::VexaPhongShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addMaterialOutputs(*this, std::make_unique<PhongColorNode>());
}

bool VexaPhongShader::PhongColorNode::init(ShaderBlock& block) {
    if (!VexaReflectiveNode::init(block)) return false;
    // Cleared before this class's own inputs are linked, so that a failure halfway does not leave
    // the node marked as ready with null inputs.
    linked = false;
    cosinePower = linkFloatInput("cosinePower", block);
    if (!cosinePower) return false;
    rayDepth = linkIntInput("ICrayDepth", block);
    linked = rayDepth != nullptr;
    return linked;
}

// `Secondary` selects both how the model reads its inputs and which shared form runs, so the two
// cannot disagree. The conditional is an ordinary one, so the model must compile with both
// templates.
template <bool Secondary>
Color VexaPhongShader::PhongColorNode::shade(ShaderContext& context) const {
    PhongModel<Secondary> model({*this, *specularColor, *reflectivity, *reflectionSpecularity}, *cosinePower,
                                *rayDepth);
    return Secondary ? shadeSecondary(context, model) : shadePrimary(context, model);
}

Color VexaPhongShader::PhongColorNode::calcColor(ShaderContext& context) const { return shade<false>(context); }
Color VexaPhongShader::PhongColorNode::calcColorSecondary(ShaderContext& context) const {
    return shade<true>(context);
}

VexaPhongEShader::VexaPhongEShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addMaterialOutputs(*this, std::make_unique<PhongEColorNode>());
}

bool VexaPhongEShader::PhongEColorNode::init(ShaderBlock& block) {
    if (!VexaReflectiveNode::init(block)) return false;
    // As in phong, the flag stays false until the last link succeeds; the first null result ends
    // init().
    linked = false;
    roughness = linkFloatInput("roughness", block);
    if (!roughness) return false;
    highlightSize = linkFloatInput("highlightSize", block);
    if (!highlightSize) return false;
    whiteness = linkColorInput("whiteness", block);
    if (!whiteness) return false;
    rayDepth = linkIntInput("ICrayDepth", block);
    linked = rayDepth != nullptr;
    return linked;
}

template <bool Secondary>
Color VexaPhongEShader::PhongEColorNode::shade(ShaderContext& context) const {
    PhongEModel<Secondary> model({*this, *specularColor, *reflectivity, *reflectionSpecularity}, *roughness,
                                 *highlightSize, *whiteness, *rayDepth);
    return Secondary ? shadeSecondary(context, model) : shadePrimary(context, model);
}

Color VexaPhongEShader::PhongEColorNode::calcColor(ShaderContext& context) const { return shade<false>(context); }
Color VexaPhongEShader::PhongEColorNode::calcColorSecondary(ShaderContext& context) const {
    return shade<true>(context);
}

VexaBlinnShader::VexaBlinnShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addMaterialOutputs(*this, std::make_unique<BlinnColorNode>());
}

bool VexaBlinnShader::BlinnColorNode::init(ShaderBlock& block) {
    if (!VexaReflectiveNode::init(block)) return false;
    linked = false;
    eccentricity = linkFloatInput("eccentricity", block);
    if (!eccentricity) return false;
    specularRollOff = linkFloatInput("specularRollOff", block);
    linked = specularRollOff != nullptr;
    return linked;
}

template <bool Secondary>
Color VexaBlinnShader::BlinnColorNode::shade(ShaderContext& context) const {
    BlinnModel<Secondary> model({*this, *specularColor, *reflectivity, *reflectionSpecularity}, *eccentricity,
                                *specularRollOff);
    return Secondary ? shadeSecondary(context, model) : shadePrimary(context, model);
}

Color VexaBlinnShader::BlinnColorNode::calcColor(ShaderContext& context) const { return shade<false>(context); }
Color VexaBlinnShader::BlinnColorNode::calcColorSecondary(ShaderContext& context) const {
    return shade<true>(context);
}

// Covers material blocks defined elsewhere as well as the four above, so a material added in its
// own source still needs a line here to be registered under its type code.
void registerMaterialBlocks(BlockClassRegistry& registry) {
    registry.add(kVexaPhongShaderCode, makeBlock<VexaPhongShader>);
    registry.add(kVexaPhongEShaderCode, makeBlock<VexaPhongEShader>);
    registry.add(kVexaBlinnShaderCode, makeBlock<VexaBlinnShader>);
    registry.add(kVexaLambertShaderCode, makeBlock<VexaLambertShader>);
    registry.add(kVexaDisplacementShaderCode, makeBlock<VexaDisplacementShader>);
    registry.add(kVexaSurfaceShaderCode, makeBlock<VexaSurfaceShader>);
    registry.add(kVexaLayeredShaderCode, makeBlock<VexaLayeredShader>);
    registry.add(kVexaUseBackgroundShaderCode, makeBlock<VexaUseBackgroundShader>);
    registry.add(kVexaShaderMapCode, makeBlock<VexaShaderMap>);
    registry.add(kVexaAnisotropicShaderCode, makeBlock<VexaAnisotropicShader>);
    registry.add(kVexaRampShaderCode, makeBlock<VexaRampShader>);
    registry.add(kVexaOceanCode, makeBlock<VexaOcean>);
    registry.add(kVexaOceanShaderCode, makeBlock<VexaOceanShader>);
}

} // namespace kx
