/*
 * Computes the anisotropic material's colour. shade() gathers the sample's inputs, builds a
 * tangent frame, turns each light into polar angles in that frame and weights its colour by
 * anisoDirectionalDiffuse(); the shared diffuse step then runs as a separate evaluation, and
 * reflection is added last. The angle functions work on plain doubles and may return NaN or
 * infinity, which usable() turns into 0 before a weight reaches the colour. init() has to link the
 * inputs first, as shade() gives transparent black otherwise.
 */
#include "convert/materials/VexaAnisotropicShader.h"

#include "convert/materials/MaterialOutputNodes.h"
#include "convert/materials/MaterialShading.h"
#include "core/Geometry.h"
#include "shading/ShaderBlock.h"

#include <array>
#include <cmath>

namespace kx {

namespace {

using V3 = Vec3<float>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = kPi / 2.0;
constexpr double kWaveNumber = 11.423973f; // 2 pi / 0.55, as a float
constexpr double kInverseFourPiSquared = 0.025330295910584444;
constexpr int kErfcEntries = 401;

// Built on the first call; a function-local static is initialised once even when several render
// threads arrive together, and is only read afterwards.
const std::array<float, kErfcEntries>& erfcTable() {
    static const std::array<float, kErfcEntries> table = [] {
        std::array<float, kErfcEntries> t{};
        for (int i = 0; i < kErfcEntries; ++i)
            t[static_cast<size_t>(i)] = static_cast<float>(std::round(std::erfc(i / 100.0) * 1e6) / 1e6);
        return t;
    }();
    return table;
}

// The shadowing term Lambda of one direction.
double lambda(const AnisotropicSurface& s, double theta, double phi) {
    const double sigma2 = s.sigma * s.sigma;
    const double cx = -2.0 * sigma2 / (s.tauX * s.tauX);
    const double cy = -2.0 * sigma2 / (s.tauY * s.tauY);
    const double c = std::cos(phi);
    const double sn = std::sin(phi);
    const double A = 2.0 * std::fabs(cx * c * c + cy * sn * sn);
    const double tanTheta = std::tan(theta);
    // A tangent near 0 would divide by zero, so the cotangent is replaced by 1e7. For theta 0 the
    // first term then vanishes and anisoErfc() gives 0 for the huge argument, so at ordinary
    // spreads Lambda is 0 along the normal.
    const double t = std::fabs(tanTheta) < 1e-5 ? 1e7 : 1.0 / tanTheta;
    return 0.5 *
           (std::sqrt(A / kPi) * tanTheta * std::exp(-t * t / A) - anisoErfc(static_cast<float>(t / std::sqrt(A))));
}

// NaN fails both comparisons, so an undefined angle also counts as outside.
bool inQuadrant(double theta) { return theta >= 0.0 && theta <= kHalfPi; }

struct Directions {
    double vx, vy, vz;
};

// Minus the sum of the two unit directions. Only squares of the components are used later, so the
// sign has no effect; light and view both along the normal give (0, 0, -2).
Directions directions(double thetaI, double phiI, double thetaR, double phiR) {
    return {-(std::sin(thetaI) * std::cos(phiI) + std::sin(thetaR) * std::cos(phiR)),
            -(std::sin(thetaI) * std::sin(phiI) + std::sin(thetaR) * std::sin(phiR)),
            -(std::cos(thetaI) + std::cos(thetaR))};
}

// Unpolarised reflectance. For n = 1.5 at normal incidence g is 1.5, a is -0.2 and b is 0.2, which
// gives 0.04. An index below 1 can make the root's argument negative at grazing angles; usable()
// drops the resulting NaN.
double fresnel(double n, double thetaI) {
    const double c = std::cos(thetaI);
    const double n2 = n * n;
    const double g = std::sqrt(c * c + n2 - 1.0);
    const double a = (c - g) / (c + g);
    const double b = (n2 * c - g) / (n2 * c + g);
    return 0.5 * (a * a + b * b);
}

double geometry(double thetaI, double phiI, double thetaR, double phiR) {
    const double ci = std::cos(thetaI);
    const double cr = std::cos(thetaR);
    const double top = 1.0 + ci * cr + std::sin(thetaI) * std::sin(thetaR) * std::cos(phiI - phiR);
    return top * top / (ci * cr * (ci + cr) * (ci + cr));
}

double roughExponent(const AnisotropicSurface& s, double vz) {
    const double x = kWaveNumber * s.sigma * vz;
    return x * x;
}

double spectrumTerm(const AnisotropicSurface& s, double m, double vx, double vy) {
    const double ax = kWaveNumber * vx * s.tauX;
    const double ay = kWaveNumber * vy * s.tauY;
    return (kPi * s.tauX * s.tauY / m) * std::exp(-(ax * ax + ay * ay) / (4.0 * m));
}

// A weight that can reach the frame: positive and finite, else 0.
float usable(double w) { return w >= 0.0 && std::isfinite(w) ? static_cast<float>(w) : 0.0f; }

// The tangent frame and the view angles of one sample.
struct Frame {
    V3 N; // unit
    V3 U;
    V3 T;
    float c = 0.0f; // N . V
    double thetaR = 0.0;
    double phiR = 0.0;

    // The azimuth of the unit projection p in the frame.
    [[nodiscard]] double azimuth(const V3& p) const {
        // Rounding can push the dot product past 1, where acos is NaN. acos covers only 0 to pi,
        // so the sign along T selects the other half: p = -T gives pi/2, then 3 pi/2.
        double phi = std::acos(std::clamp(p.dot(U), -1.0f, 1.0f));
        if (p.dot(T) < 0.0f) phi = kTwoPi - phi;
        return phi;
    }
};

Frame makeFrame(const V3& normal, const V3& rayDirection, V3 U, V3 T, float angle) {
    Frame f;
    f.N = normal;
    vec3Normalize(f.N);
    V3 V = -rayDirection;
    vec3Normalize(V);
    if (angle != 0.0f) {
        // The factor is pi / 360, so the tangents turn by half of `angle` degrees: 90 turns them
        // by 45.
        const double h = static_cast<double>(angle) * 0.008726646259971648;
        const auto ch = static_cast<float>(std::cos(h));
        const auto sh = static_cast<float>(std::sin(h));
        const V3 u = U * ch + T * sh;
        const V3 t = T * ch - U * sh;
        U = u;
        T = t;
        vec3Normalize(U);
        vec3Normalize(T);
    }
    // Either tangent is enough to build the frame: the two cross products remove its part along N
    // and give the partner, with T = N x U in both branches. A zero U falls back on T.
    if (U == V3(0, 0, 0)) {
        f.U = vec3Cross(T, f.N);
        f.T = vec3Cross(f.N, f.U);
    } else {
        f.T = vec3Cross(f.N, U);
        f.U = vec3Cross(f.T, f.N);
    }
    f.c = std::clamp(f.N.dot(V), -1.0f, 1.0f);
    f.thetaR = std::acos(static_cast<double>(f.c));
    V3 Vp = V - f.N * f.c;
    vec3Normalize(Vp);
    f.phiR = f.azimuth(Vp);
    return f;
}

using namespace materialshading;

// The diffuse step: the shared loop over the lights' shadowed colours, no
// highlight and no reflection of its own.
struct AnisotropicDiffuseModel : DiffuseOnlyModel {
    static constexpr bool kLoopNeedsColor = false;
    static constexpr bool kSecondaryMatte = false;
    static constexpr bool kSecondaryPassBits = false;
    static constexpr bool kShadowedPrimaryLoop = true;
    static constexpr bool kTransmittedOnRefractionPass = true;
};

} // namespace

float anisoErfcTableEntry(int i) { return i >= 0 && i < kErfcEntries ? erfcTable()[static_cast<size_t>(i)] : 0.0f; }

float anisoErfc(float x) {
    const float a = std::fabs(x);
    // i + 1 must index the table; this also rejects infinity and NaN.
    if (!(100.0f * a < 400.0f)) return 0.0f;
    const auto i = static_cast<int>(std::floor(100.0f * a));
    const auto& t = erfcTable();
    const float lo = t[static_cast<size_t>(i)];
    const float hi = t[static_cast<size_t>(i) + 1];
    // Linear between neighbours 0.01 apart, hence the factor 100: x = 0.005 lies halfway between 1
    // and 0.988717 and gives about 0.99436.
    return lo + (a - 0.01f * static_cast<float>(i)) * (hi - lo) * 100.0f;
}

double anisoShadowing(const AnisotropicSurface& s, double thetaI, double phiI, double thetaR, double phiR) {
    if (!inQuadrant(thetaI) || !inQuadrant(thetaR)) return 0.0;
    return 1.0 / (1.0 + lambda(s, thetaI, phiI) + lambda(s, thetaR, phiR));
}

double anisoRoughSum(const AnisotropicSurface& s, double g, double vx, double vy) {
    // Poisson weights gather around m = g, so for large g the one term there stands in for the
    // series.
    if (g > 20.0) return spectrumTerm(s, g, vx, vy);
    const double last = std::trunc(g);
    double logSum = 0.0;
    double sum = 0.0;
    float w = 0.0f;
    int m = 1;
    for (;; ++m) {
        // Accumulates log(g^m / m!) so that neither the power nor the factorial can overflow. With
        // g = 0 the logarithm is minus infinity, the weight is 0 and the loop ends after one term.
        logSum += std::log(g / m);
        w = std::exp(static_cast<float>(logSum - g));
        sum += w * spectrumTerm(s, m, vx, vy);
        // `m < last` keeps the loop going up to the peak: at g = 20 the first weight is 20
        // exp(-20), about 4e-8, and the size test alone would stop there. Past the peak the size
        // test ends it. A NaN fails both tests.
        if (!((m < 200 && std::fabs(w) > 1e-7f) || m < last)) break;
    }
    return sum;
}

double anisoDirectionalDiffuse(const AnisotropicSurface& s, double thetaI, double phiI, double thetaR, double phiR) {
    // Fully shadowed directions skip the terms that are undefined there.
    const double S = anisoShadowing(s, thetaI, phiI, thetaR, phiR);
    if (S == 0.0) return 0.0;
    const Directions v = directions(thetaI, phiI, thetaR, phiR);
    const double g = roughExponent(s, v.vz);
    const double sum = anisoRoughSum(s, g, v.vx, v.vy);
    return kWaveNumber * kWaveNumber * kInverseFourPiSquared * sum * geometry(thetaI, phiI, thetaR, phiR) * S *
           fresnel(s.n, thetaI);
}

double anisoSpecular(const AnisotropicSurface& s, double thetaI, double phiI, double thetaR, double phiR) {
    const Directions v = directions(thetaI, phiI, thetaR, phiR);
    return fresnel(s.n, thetaI) * anisoShadowing(s, thetaI, phiI, thetaR, phiR) * std::exp(-roughExponent(s, v.vz));
}

VexaAnisotropicShader::VexaAnisotropicShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addMaterialOutputs(*this, std::make_unique<AnisotropicColorNode>());
}

bool VexaAnisotropicShader::AnisotropicColorNode::init(ShaderBlock& block) {
    if (!VexaReflectiveNode::init(block)) return false;
    // A failed link sets `linked` to false, so shade() returns before it reads a null input.
    linked = linkInputs(
        {
            {&angle, "angle", &linkFloatInput},
            {&anisotropicReflectivity, "anisotropicReflectivity", &linkBoolInput},
            {&fresnelRefractiveIndex, "fresnelRefractiveIndex", &linkFloatInput},
            {&hideSource, "hideSource", &linkBoolInput},
            {&roughness, "roughness", &linkFloatInput},
            {&rayDepth, "ICrayDepth", &linkIntInput},
            {&reflectionSpecularity, "reflectionSpecularity", &linkFloatInput},
            {&spreadX, "spreadX", &linkFloatInput},
            {&spreadY, "spreadY", &linkFloatInput},
            {&tangentU, "tangentUWorld", &linkVec3Input},
            {&tangentV, "tangentVWorld", &linkVec3Input},
        },
        block);
    return linked;
}

Color VexaAnisotropicShader::AnisotropicColorNode::diffuseColor(ShaderContext& context) const {
    AnisotropicDiffuseModel model;
    return shadePrimary(context, model);
}

Color VexaAnisotropicShader::AnisotropicColorNode::diffuseColorSecondary(ShaderContext& context) const {
    AnisotropicDiffuseModel model;
    return shadeSecondary(context, model);
}

template <bool Secondary> Color VexaAnisotropicShader::AnisotropicColorNode::shade(ShaderContext& context) const {
    if (!linked) return Color(0, 0, 0, 0);
    const restoreNormalOverride restore(context);
    V3 N;
    V3 lightNormal;
    if constexpr (Secondary) {
        (void)matteOpacityMode->calcIntSecondary(context);
        N = normal->evalVec3Secondary(context);
        lightNormal = ShaderContext::readShadingNormal(context);
    } else {
        const int mode = matteOpacityMode->calcInt(context);
        N = normal->evalVec3(context);
        // N is a local, so this pointer must not stay in the context after the call; `restore` is
        // declared ahead of the returns below for that reason.
        context.normalOverride = &N;
        // Mode 0 yields only what is seen through the surface, with alpha 0, and skips lights and
        // reflection. The secondary form has no such exit.
        if (mode == 0) {
            Color B(0, 0, 0, 0);
            float alpha = 0.0f;
            (void)transmit(context, N, B, alpha);
            return Color(B.r, B.g, B.b, 0.0f);
        }
        lightNormal = N;
    }

    const Color specular = colorOf<Secondary>(*specularColor, context);
    const bool reflected = (Secondary ? rayDepth->calcIntSecondary(context) : rayDepth->calcInt(context)) != 0;
    const float specularity = floatOf<Secondary>(*reflectionSpecularity, context);
    const V3 P = vecOf<Secondary>(*point, context);
    const V3 D = vecOf<Secondary>(*rayDirection, context);
    const Frame f = makeFrame(N, D, vecOf<Secondary>(*tangentU, context), vecOf<Secondary>(*tangentV, context),
                              floatOf<Secondary>(*angle, context));
    const V3 R = vec3Reflect(vecOf<Secondary>(*rayDirection, context), f.N);
    // Aggregate order: roughness is sigma, and the two spreads are the correlation lengths.
    const AnisotropicSurface surface{floatOf<Secondary>(*roughness, context), floatOf<Secondary>(*spreadX, context),
                                     floatOf<Secondary>(*spreadY, context),
                                     floatOf<Secondary>(*fresnelRefractiveIndex, context)};

    Color sum(0, 0, 0, 0);
    // Seen from below, the surface has no highlight.
    const bool highlights = f.c > 0.0f && (Secondary || passMaskTest(context.passMask, kPassSpecular));
    LightIterator lights;
    if (highlights) context.getLights(lights);
    while (LightSourceBase* base = highlights ? lights.next() : nullptr) {
        const LightSource& light = asLightSource(*base);
        if (!passMaskTest(light.passBits, kPassSpecular)) continue;
        V3 L;
        light.getDirection(L, P, R);
        const float cl = L.dot(f.N);
        // A light behind the surface adds nothing: no shadow ray for it.
        if (!(cl > 0.0f)) continue;
        Color Cl;
        light.getColor(Cl, P, lightNormal, context, true);
        if (light.isAreaLight) Cl = colorScale(Cl, clampedCosine(light.getCosine(P, f.N)));
        // A cosine a hair above 1 would make acos NaN and lose the light.
        const float clampedCl = std::min(cl, 1.0f);
        const double thetaI = std::acos(static_cast<double>(clampedCl));
        V3 Lp = L - f.N * cl;
        vec3Normalize(Lp);
        // Past the model's domain (a zero spread, a grazing angle) the
        // reflectance is not a finite number; such a light adds nothing.
        float rho = usable(anisoDirectionalDiffuse(surface, thetaI, f.azimuth(Lp), f.thetaR, f.phiR));
        if (!(rho > 0.0f)) continue;
        rho *= clampedCl;
        if (reflected) {
            if (!(specularity > 0.0f)) continue;
            rho *= specularity;
        }
        colorAddInPlace(sum, colorScale(Cl, rho));
    }
    sum = colorMul(sum, specular);

    Color result = Secondary ? diffuseColorSecondary(context) : diffuseColor(context);
    const float alpha = result.a;
    // Hiding the source drops diffuse, transmission and highlights but keeps the alpha saved above
    // and the reflection added below.
    if (hideSource->calcBool(context)) {
        result.r = result.g = result.b = 0.0f;
    } else {
        colorAddInPlace(result, sum);
    }

    const float reflectivityValue = floatOf<Secondary>(*reflectivity, context);
    const bool reflects = Secondary ? reflectivityValue > 0.01f : passMaskTest(context.passMask, kPassReflection);
    if (reflects) {
        float w = reflectivityValue;
        bool skip = false;
        if (anisotropicReflectivity->calcBool(context)) {
            skip = !(f.c > 0.0f);
            // The light is placed at the view's mirror image: same polar angle, azimuth turned by
            // pi. The result replaces the reflectivity as the weight, though the secondary form
            // still needs a reflectivity above 0.01 to get here.
            if (!skip) w = usable(anisoSpecular(surface, f.thetaR, f.phiR + kPi, f.thetaR, f.phiR));
        }
        if (!skip && w > 0.01f && std::isfinite(w)) {
            const Color weight = colorScale(specular, w);
            colorAddInPlace(result,
                            Secondary ? reflectSecondary(context, lightNormal, weight) : reflect(context, N, weight));
        }
    }
    // Whatever the additions above did to alpha, the opacity stays that of the diffuse step.
    result.a = alpha;
    return result;
}

Color VexaAnisotropicShader::AnisotropicColorNode::calcColor(ShaderContext& context) const {
    return shade<false>(context);
}

Color VexaAnisotropicShader::AnisotropicColorNode::calcColorSecondary(ShaderContext& context) const {
    return shade<true>(context);
}

} // namespace kx
