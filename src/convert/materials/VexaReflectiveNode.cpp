/*
 * Turns a material's reflection weight into traced rays, either one mirror ray or a set of glossy
 * samples spread over a Phong lobe. The node's init has to succeed first: it links the inputs and
 * reads the ray cap, the reflection limit and the glossy switches once. After that, reflect
 * derives a sample count from the weight, draws directions from a sampler on its own stack and
 * sums the traced colours. The traces are handed the node's environment, which evaluates the
 * reflectedColor network and is null when that input is constant.
 */
#include "convert/materials/VexaReflectiveNode.h"

#include "core/Geometry.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "shading/ShaderBlock.h"

#include "convert/EnvironmentShaderImp.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Keeps the object-data cache's extra data of one glossy sample from
// outliving it.
class ExtraDataMark {
public:
    // A null cache is accepted and turns the mark into a no-op. Pairing push and pop by scope
    // means that a sample which returns early still pops its mark.
    explicit ExtraDataMark(ObjectDataCache* cache) : cache(cache) {
        if (cache) cache->pushExtraDataMark();
    }
    ~ExtraDataMark() {
        if (cache) cache->popExtraDataMark();
    }
    // A copy would pop the same mark a second time.
    ExtraDataMark(const ExtraDataMark&) = delete;
    ExtraDataMark& operator=(const ExtraDataMark&) = delete;

private:
    ObjectDataCache* cache;
};

} // namespace

int glossySampleCount(float lambda, double cap) {
    // 999.99994 is the largest float below 1000.
    const double byLuminance = std::floor(static_cast<double>(lambda * 999.99994f));
    // The cap is scaled by lambda too, so dim paths cost fewer rays: lambda 0.5 with cap 16 gives
    // min(499, 8) = 8 samples.
    const double n = std::min(byLuminance, cap * static_cast<double>(lambda));
    // Written as a negated test so that NaN also ends up at one sample.
    if (!(n >= 1.0)) return 1;
    // The range is tested before the cast, because converting an out-of-range double to int is
    // undefined.
    return n >= 2147483647.0 ? 2147483647 : static_cast<int>(n);
}

GenericReflectionSampler::GenericReflectionSampler(float eu, float ew, const Color& base, const Vec3<float>& E,
                                                   const Vec3<float>& N, const Vec3<float>& U, const Vec3<float>& W,
                                                   bool schlick)
    : eu(eu), ew(ew), base(base), E(E), U(U), W(W), N(N), schlick(schlick) {}

// Picks a half vector H around N from (u, v), then mirrors E about it. E must be unit length and
// U, W, N orthonormal for the direction to come out as a unit vector.
void GenericReflectionSampler::sample(Vec3<float>& direction, Color& weight, float u, float v) const {
    // Unequal exponents bend phi towards the axis with the smaller one, where the lobe is wider.
    // With eu == ew, s is 1 and phi is spread evenly.
    const double s = std::sqrt((static_cast<double>(eu) + 1.0) / (static_cast<double>(ew) + 1.0));
    const double quarter = kPi / 2.0;
    const double uu = u;
    double phi = 0.0;
    // Each quarter of u covers one quadrant, since atan alone reaches only a quarter turn. With s
    // = 1, u = 0.125 gives pi/4, and u = 0.375 gives pi - pi/4 = 3pi/4.
    if (uu < 0.25) {
        phi = std::atan(s * std::tan(quarter * 4.0 * uu));
    } else if (uu < 0.5) {
        phi = kPi - std::atan(s * std::tan(quarter * (4.0 * uu - 1.0)));
    } else if (uu < 0.75) {
        phi = kPi + std::atan(s * std::tan(quarter * (4.0 * uu - 2.0)));
    } else {
        phi = 2.0 * kPi - std::atan(s * std::tan(quarter * (4.0 * uu - 3.0)));
    }
    const float cosPhi = static_cast<float>(std::cos(phi));
    const float sinPhi = static_cast<float>(std::sin(phi));
    // v = 0 puts H on N, and larger exponents keep it closer: with both at 100, v = 0.5 gives
    // 0.5^(1/101), about 0.993, or some 6.7 degrees off N.
    const float cosTheta =
        std::pow(1.0f - v, 1.0f / (eu * cosPhi * cosPhi + ew * sinPhi * sinPhi + 1.0f));
    const float sinTheta = std::sqrt(std::max(0.0f, 1.0f - cosTheta * cosTheta));
    const Vec3<float> H = U * (sinTheta * cosPhi) + W * (sinTheta * sinPhi) + N * cosTheta;
    direction = H * (2.0f * H.dot(E)) - E;
    // A half vector above the surface can still mirror E to below it, mostly at grazing views.
    if (direction.dot(N) < 0.0f) {
        weight = Color(0, 0, 0, 0);
        return;
    }
    if (!schlick) {
        weight = colorWhite;
        return;
    }
    // The weight rises from the base colour at E.H = 1 to white at E.H = 0. With a white base, as
    // reflect passes, it stays white.
    const float f = std::pow(1.0f - E.dot(H), 5.0f);
    weight = colorAdd(base, colorScale(colorSub(colorWhite, base), f));
}

CustomEnvironmentShader::CustomEnvironmentShader(const ShaderNode& reflectedColor, std::string name)
    : EnvironmentShaderInterface(std::move(name)), reflectedColor(&reflectedColor) {}

Color CustomEnvironmentShader::environmentColor(ShaderContext& context) const {
    const Vec2<float> uv = contextHitUV(context);
    // Lookups see the hit UV plus this offset, so a hit at (0.3, 0.7) is read at (0, 0) and the
    // result does not depend on where the hit lies.
    context.uvOffset = Vec2<float>(-uv.x, -uv.y);
    Color c = context.secondary ? reflectedColor->evalColorSecondary(context) : reflectedColor->evalColor(context);
    if (context.ray) c = colorMul(c, context.ray->weight);
    c.a = 1.0f;
    return c;
}

VexaReflectiveNode::~VexaReflectiveNode() = default;

bool VexaReflectiveNode::init(ShaderBlock& block) {
    if (!SurfaceShaderNode::init(block)) return false;
    linked = false;
    specularColor = linkColorInput("specularColor", block);
    if (!specularColor) return false;
    reflectivity = linkFloatInput("reflectivity", block);
    if (!reflectivity) return false;
    reflectedColor = linkColorInput("reflectedColor", block);
    if (!reflectedColor) return false;
    reflectionSpecularity = linkFloatInput("reflectionSpecularity", block);
    if (!reflectionSpecularity) return false;

    // Settings read through this context are fixed from here on. Sharpness, angle and spreads stay
    // as nodes and are evaluated for each reflection.
    ShaderContext& dummy = linkTimeContext();
    bool glossyOnValue = false;
    // The glossy inputs are linked only inside this branch, so their pointers may be used only
    // while the glossy flag is set.
    if (block.getConstantBool("kxrGlossyReflections", glossyOnValue, true) && glossyOnValue) {
        glossy = true;
        glossySharpness = linkFloatInput("kxrGlossySharpness", block);
        if (!glossySharpness) return false;
        glossyAngle = linkFloatInput("kxrGlossyAngle", block);
        if (!glossyAngle) return false;
        ShaderNode* maximumRays = linkIntInput("kxrGlossyMaximumRays", block);
        if (!maximumRays) return false;
        glossyCap = maximumRays->calcInt(dummy);
        // Unlike its refraction twin, a missing anisotropy switch only
        // leaves the lobe isotropic.
        ShaderNode* anisotropic = linkBoolInput("kxrGlossyAnisotropic", block);
        // Only a constant switch can turn anisotropy on; a connected one leaves the lobe
        // isotropic.
        if (anisotropic && anisotropic->isConstant() && anisotropic->calcBool(dummy)) {
            glossyAniso = true;
            glossyAngle = linkFloatInput("kxrGlossyAngle", block);
            if (!glossyAngle) return false;
            glossySpreadX = linkFloatInput("kxrGlossySpreadX", block);
            if (!glossySpreadX) return false;
            glossySpreadY = linkFloatInput("kxrGlossySpreadY", block);
            if (!glossySpreadY) return false;
        }
    }
    ShaderNode* limit = linkIntInput("reflectionLimit", block);
    if (!limit) return false;
    reflectionLimit = limit->calcInt(dummy);
    environment.reset();
    // The environment keeps a pointer to the linked node, so it must not outlive the block's
    // network.
    if (!reflectedColor->isConstant())
        environment = std::make_unique<CustomEnvironmentShader>(*reflectedColor, block.getName() + "_envShader");
    linked = true;
    return true;
}

Color VexaReflectiveNode::reflectSecondary(ShaderContext& context, const Vec3<float>& N, const Color& weight) const {
    // A limit of 5 becomes 1, while 0 stays 0.
    const int limit = reflectionLimit <= 1 ? reflectionLimit : 1;
    return context.traceReflection(N, weight, limit, environment.get(), false, 1.0f, 0.0f);
}

Color VexaReflectiveNode::reflect(ShaderContext& context, const Vec3<float>& N, const Color& weight) const {
    // Glossy sampling needs the ray for its direction and path weight, and the render context for
    // its random numbers; without either, the mirror ray is used.
    if (!glossy || !context.ray || !context.renderContext)
        return context.traceReflection(N, weight, reflectionLimit, environment.get(), false, 1.0f, 0.0f);

    // Measures what this reflection can still add to the whole path, not just to this hit.
    const float lambda = colorMul(weight, context.ray->pathWeight).luminance();
    const double cap = std::min(TraceLimits::of(context).maxGlossyRays, static_cast<double>(glossyCap));
    const int n = glossySampleCount(lambda, cap);
    const Vec3<float> E = -context.ray->direction;

    Vec3<float> U;
    Vec3<float> W;
    const double sharpness = glossySharpness->calcFloat(context);
    // Sharpness 0 gives an exponent of 100, and sharpness 100 gives about 199.
    const float e = static_cast<float>(100.0 * std::exp(0.0069 * sharpness));
    float eu = e;
    float ew = e;
    if (glossyAniso) {
        glossyFrame(context, N, true, glossyAngle->calcFloat(context), U, W);
        // A larger spread lowers the exponent and widens the lobe: spread Y acts along U and
        // spread X along W.
        eu = e / glossySpreadY->calcFloat(context);
        ew = e / glossySpreadX->calcFloat(context);
    } else {
        glossyFrame(context, N, false, 0.0f, U, W);
    }
    const GenericReflectionSampler sampler(eu, ew, colorWhite, E, N, U, W, true);
    // Each sample carries 1/n of the weight, so the plain sum below is already the average.
    const Color share = colorScale(weight, 1.0f / static_cast<float>(n));

    MersenneTwister& random = context.renderContext->getRandom();
    ObjectDataCache* cache = context.renderContext->objectDataCache;
    Color sum(0, 0, 0, 0);
    Color mirror;
    bool haveMirror = false;
    const auto addSample = [&](float u, float v) {
        Vec3<float> d;
        Color c;
        sampler.sample(d, c, u, v);
        const ExtraDataMark mark(cache);
        // A sample below the surface (or an undefined one) sees the one
        // mirror ray instead.
        if (d.dot(N) > 0.0f) {
            colorAddInPlace(sum, context.traceGlossyReflection(N, colorMul(c, share), d, reflectionLimit,
                                                               environment.get(), false, 1.0f, 0.0f));
            return;
        }
        // The mirror ray is traced once, with a single share, and its colour is added again for
        // each further rejected sample, so the total weight is kept.
        if (!haveMirror) {
            mirror = context.traceReflection(N, share, reflectionLimit, environment.get(), false, 1.0f, 0.0f);
            haveMirror = true;
        }
        colorAddInPlace(sum, mirror);
    };
    // The largest k by k grid that fits in n gets one jittered sample per cell: n = 10 gives k =
    // 3, nine grid samples and one left for the loop below.
    const int k = static_cast<int>(std::floor(std::sqrt(static_cast<double>(n))));
    const float strata = static_cast<float>(k);
    for (int j = 0; j < k; ++j) {
        for (int i = 0; i < k; ++i) {
            // Drawn into locals because the evaluation order of function arguments is unspecified,
            // which would make the sequence depend on the compiler.
            const float r1 = random.nextFloatClamped();
            const float r2 = random.nextFloatClamped();
            addSample((r1 + static_cast<float>(i)) / strata, (r2 + static_cast<float>(j)) / strata);
        }
    }
    for (int s = k * k; s < n; ++s) {
        const float r1 = random.nextFloatClamped();
        const float r2 = random.nextFloatClamped();
        addSample(r2, r1);
    }
    return sum;
}

} // namespace kx
