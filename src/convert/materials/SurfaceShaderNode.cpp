/*
 * Works out how much light a surface lets through and what is seen behind it, along with the
 * helpers for refraction, glossy jitter and translucent lighting. The node's init links the inputs
 * and caches the settings that stay fixed while rendering, so it must succeed before the other
 * methods are used. At a hit, transmit weighs the transparency and either traces straight through
 * or calls refract, which builds child rays and averages what they return. A reduced variant,
 * transmitSecondary, follows a single ray. Both hand back the share left for the surface's own
 * shading and report the traced colour and alpha through reference parameters.
 */
#include "convert/materials/SurfaceShaderNode.h"

#include "config/RenderSettings.h"
#include "core/Geometry.h"
#include "core/Matrix.h"
#include "lights/LightSource.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "shading/ShaderBlock.h"
#include "shading/interfaces/PassBits.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Returns a reference so that a single channel can be assigned; a k other than 0 or 1 selects
// blue.
float& channelOf(Color& c, int k) { return k == 0 ? c.r : (k == 1 ? c.g : c.b); }

// A context without a ray counts at full weight, so thresholds then apply to the transparency
// alone.
Color contributionOf(const ShaderContext& context) { return context.ray ? context.ray->pathWeight : colorWhite; }

// Tangent of half the angle `degrees`, in double precision.
float halfAngleTangent(float degrees) {
    // Dividing by 360 instead of 180 does the halving: 90 degrees becomes pi / 4, whose tangent is
    // 1.
    return static_cast<float>(std::tan(static_cast<double>(degrees) * kPi / 360.0));
}

} // namespace

// One context per thread, built on the thread's first call and shared by later callers there. It
// carries no real shading point, so it suits constant inputs and values meant to be read once, not
// inputs that vary over a surface.
ShaderContext& linkTimeContext() {
    thread_local ShaderContext context = ShaderContext::makeZeroContext();
    return context;
}

TraceLimits TraceLimits::of(const ShaderContext& context) {
    TraceLimits limits;
    const RenderSettingsBase* settings = context.renderContext ? context.renderContext->settings : nullptr;
    if (!settings) return limits;
    // Child depths are stored through a cast to 8 bits. Capping the limits at 255 means a ray at
    // depth 255 already counts as being at the limit, instead of wrapping to 0 and recursing on.
    limits.maxRayDepth = static_cast<int>(std::min(settings->maxRayDepth.value, 255u));
    limits.refractions = static_cast<int>(std::min(settings->refractionDepth.value, 255u));
    limits.bias = settings->bias.value;
    limits.maxGlossyRays = static_cast<double>(settings->maxGlossyRays.value);
    return limits;
}

float thinSurfaceIor(float ior, float thickness, const Vec3<float>& N, const Vec3<float>& V) {
    const float c = N.dot(V);
    const float f = 1.0f - std::fabs(c);
    // The bend grows toward grazing angles: with ior 1.5 and thickness 0.2, a head-on view gives 1
    // + 0.5 * 0.2 = 1.1 and an edge-on view 1 + 0.5 * 0.2 * 3 = 1.3. The result is kept within
    // 0.01 to 3, and the negated test below sends NaN to 0.01.
    const float eta = 1.0f + (ior - 1.0f) * thickness * (1.0f + 2.0f * f * f);
    if (!(eta >= 0.01f)) return 0.01f;
    return std::min(eta, 3.0f);
}

void refractRayDirection(Ray& ray, const Vec3<float>& direction, float ior, int channel, const Vec3<float>& N,
                         bool thin) {
    bool totalInternal = false;
    // A ray that already carries this surface's index is taken to be leaving it, so it refracts
    // into index 1. The exact comparison works because entering on channel 0 stores the same value
    // in the ray. After total internal reflection the ray is still inside, so its index stays.
    // Thin surfaces skip this branch and refract as if entering.
    if (ray.ior == ior && !thin) {
        ray.direction = vec3Refract(direction, N, ray.ior, 1.0f, &totalInternal);
        if (!totalInternal) ray.ior = 1.0f;
        return;
    }
    // Each channel bends a little more than the one before: an ior of 1.5 gives 1.5, 1.56 and 1.62
    // for red, green and blue.
    const float target = ior + 0.06f * static_cast<float>(channel);
    ray.direction = vec3Refract(direction, N, ray.ior, target, &totalInternal);
    ray.ior = target;
}

Vec3<float> jitterDirection(MersenneTwister& random, const Vec3<float>& direction, const Vec3<float>& U,
                            const Vec3<float>& W, float spreadX, float spreadY) {
    const float theta = random.nextFloatClamped() * 6.2831855f;
    // The radius is used as drawn, without a square root, so samples gather toward the centre of
    // the ellipse spanned by U and W. The spreads are tangents, that is, offsets at unit distance
    // along the direction.
    const float radius = random.nextFloatClamped();
    return vec3Normalized(direction + U * (std::cos(theta) * radius * spreadX) +
                          W * (std::sin(theta) * radius * spreadY));
}

float lightTranslucence(float cosine, const LightSource& light, float translucence, float depth, float focus,
                        const Vec3<float>& V, const Vec3<float>& P) {
    float c = cosine;
    // A positive depth ignores the incoming cosine and takes full strength. Otherwise light at or
    // below 0.1 is cut, and so is a NaN cosine.
    if (depth > 0.0f) {
        c = 1.0f;
    } else if (!(c > 0.1f)) {
        return 0.0f;
    }
    // A linear ramp avoids a hard edge at the cut: a cosine of 0.15 gives 0.5, and 0.2 or more
    // gives 1.
    const float fade = c >= 0.2f ? 1.0f : (c - 0.1f) * 10.0f;
    if (focus == 0.0f) return translucence * fade;
    const float e = std::max((light.getCosine(P, V) + 1.0f) * 0.5f, 0.0f);
    // The exponent sharpens with focus: 0.5 gives about 1 and 0.9 about 9. The extra 0.00001 keeps
    // a focus of exactly 1 from dividing by zero.
    const float term = std::pow(e, focus / (1.00001f - focus)) * translucence * fade;
    // A focus above 1 makes the exponent negative, and e = 0 then infinite.
    return std::isfinite(term) ? term : 0.0f;
}

void glossyFrame(const ShaderContext& context, const Vec3<float>& N, bool anisotropic, float angle, Vec3<float>& U,
                 Vec3<float>& W) {
    // Isotropic spread looks the same under any rotation about N, so any perpendicular pair will
    // do. Anisotropic spread needs the surface's own tangents to keep a consistent direction
    // across the surface.
    if (!anisotropic || !context.intersection) {
        vec3OrthonormalBasis(N, U, W);
        return;
    }
    U = context.intersection->getTangent();
    W = context.intersection->getBitangent();
    if (std::fabs(angle) < 0.01f) return;
    Mtx4<float> turn;
    mtx4SetAxisRotation(turn, N, static_cast<float>(-static_cast<double>(angle) * kPi / 360.0));
    U = mtx4TransformVector(turn, U);
    W = mtx4TransformVector(turn, W);
}

bool linkInputs(std::initializer_list<InputLink> links, ShaderBlock& block) {
    // Inputs are linked in list order up to the first failure; that field is left null and those
    // after it are not touched.
    for (const InputLink& l : links) {
        *l.field = l.link(l.name, block);
        if (!*l.field) return false;
    }
    return true;
}

bool SurfaceShaderNode::init(ShaderBlock& block) {
    // Cleared first and set again only at the very end, so an init that fails at any step leaves
    // the node marked as not linked.
    linked = false;
    const bool all = linkInputs(
        {
            {&color, "color", &linkColorInput},
            {&diffuse, "diffuse", &linkFloatInput},
            {&transparency, "transparency", &linkColorInput},
            {&refractiveIndex, "refractiveIndex", &linkFloatInput},
            {&refractions, "refractions", &linkBoolInput},
            {&normal, "normalWorld", &linkVec3Input},
            {&rayDirection, "rayDirectionWorld", &linkVec3Input},
            {&point, "pointWorld", &linkVec3Input},
            {&incandescence, "incandescence", &linkColorInput},
            {&ambientColor, "ambientColor", &linkColorInput},
            {&translucence, "translucence", &linkFloatInput},
            {&translucenceDepth, "translucenceDepth", &linkFloatInput},
            {&translucenceFocus, "translucenceFocus", &linkFloatInput},
            {&matteOpacityMode, "matteOpacityMode", &linkIntInput},
            {&matteOpacity, "matteOpacity", &linkFloatInput},
            {&lightAbsorbance, "lightAbsorbance", &linkFloatInput},
            {&surfaceThickness, "surfaceThickness", &linkFloatInput},
            {&shadowAttenuation, "shadowAttenuation", &linkFloatInput},
            {&chromaticAberration, "chromaticAberration", &linkFloatInput},
            {&refractionLimitInput, "refractionLimit", &linkIntInput},
        },
        block);
    if (!all) return false;
    ShaderContext& dummy = linkTimeContext();
    // Read once with the empty context, so a limit that varies over the surface has no effect per
    // point.
    refractionLimit = refractionLimitInput->calcInt(dummy);

    bool glossyOn = false;
    // The glossy inputs are linked only here, so refract may read them only when glossyRefraction
    // is set, and the spreads only when glossyRefractionAniso is set too.
    if (block.getConstantBool("kxrGlossyRefractions", glossyOn, true) && glossyOn) {
        glossyRefraction = true;
        glossyRefrSharpness = linkFloatInput("kxrGlossyRefrSharpness", block);
        if (!glossyRefrSharpness) return false;
        glossyRefrAngle = linkFloatInput("kxrGlossyRefrAngle", block);
        if (!glossyRefrAngle) return false;
        glossyRefrMaximumRays = linkIntInput("kxrGlossyRefrMaximumRays", block);
        if (!glossyRefrMaximumRays) return false;
        glossyRefractionCap = glossyRefrMaximumRays->calcInt(dummy);
        glossyRefrAnisotropic = linkBoolInput("kxrGlossyRefrAnisotropic", block);
        if (!glossyRefrAnisotropic) return false;
        if (glossyRefrAnisotropic->isConstant() && glossyRefrAnisotropic->calcBool(dummy)) {
            glossyRefractionAniso = true;
            glossyRefrAngle = linkFloatInput("kxrGlossyRefrAngle", block);
            if (!glossyRefrAngle) return false;
            glossyRefrSpreadX = linkFloatInput("kxrGlossyRefrSpreadX", block);
            if (!glossyRefrSpreadX) return false;
            glossyRefrSpreadY = linkFloatInput("kxrGlossyRefrSpreadY", block);
            if (!glossyRefrSpreadY) return false;
        }
    }
    // Only a constant input can rule translucence out ahead of time; one that varies may rise
    // above 0.001 somewhere.
    if (translucence->isConstant() && !(translucence->calcFloat(dummy) >= 0.001f)) translucent = false;
    absorptionNeeded = needsAbsorption();
    linked = true;
    return true;
}

bool SurfaceShaderNode::needsAbsorption() const {
    // Answers true unless the input is known to be a constant zero, because a true answer costs a
    // distance trace per refracted ray while a wrong false would lose the absorption.
    return !(lightAbsorbance && lightAbsorbance->isConstant() && lightAbsorbance->calcFloat(linkTimeContext()) == 0.0f);
}

float SurfaceShaderNode::absorption(ShaderContext& context, const Ray& ray) const {
    const float s = surfaceThickness->calcFloat(context);
    const float a = lightAbsorbance->calcFloat(context);
    if (a == 0.0f) return 1.0f;
    Ray probe = ray;
    float dist = context.traceDistance(probe);
    // A nonzero surface thickness caps the distance travelled. The falloff is exp(-dist * 0.01 *
    // a): a distance of 50 with absorbance 2 gives exp(-1), about 0.37.
    if (s != 0.0f && dist > s) dist = s;
    return static_cast<float>(1.0 / std::exp(static_cast<double>(dist) * 0.01 * static_cast<double>(a)));
}

// Not every path writes transmitted, yet its alpha is read at the end, so the caller must pass it
// in initialised.
Color SurfaceShaderNode::transmit(ShaderContext& context, const Vec3<float>& N, Color& transmitted,
                                  float& alpha) const {
    Color T = transparency->evalColor(context);
    const float m = matteOpacity->calcFloat(context);
    const float tau = T.luminance();
    T.a = tau;
    const float threshold = context.secondary ? 0.1f : 0.01f;
    // The transparency is weighed by what the path still contributes, so a faint path stops early:
    // a luminance of 0.5 on a path of weight 0.01 gives 0.005 and is dropped. Written so that NaN
    // is dropped too.
    if (!(colorMul(T, contributionOf(context)).luminance() > threshold)) {
        alpha = m;
        return colorWhite;
    }
    if (!passMaskTest(context.passMask, kPassRefraction)) {
        alpha = 1.0f;
        return colorSub(colorWhite, T);
    }
    // The modes change only the alpha, not the colour let through. With luminance 0.4 and matte
    // opacity 0.5, mode 2 gives T.a = 1 - 0.6 * 0.5 = 0.7, mode 1 gives 0.5, and other modes keep
    // 0.4.
    const int mode = matteOpacityMode->calcInt(context);
    if (mode == 2) {
        T.a = 1.0f - (1.0f - tau) * m;
    } else if (mode == 1) {
        T.a = 1.0f - m;
    }
    const bool refract = refractions->calcBool(context);
    if (!refract && context.allowTransparency) {
        transmitted = context.traceTransparency(T);
    } else if (context.allowRefraction && context.ray && context.intersection) {
        this->refract(context, N, T, transmitted);
    }
    alpha = 1.0f - T.a + transmitted.a;
    return colorSub(colorWhite, T);
}

void SurfaceShaderNode::refract(ShaderContext& context, const Vec3<float>& N, const Color& T,
                                Color& transmitted) const {
    transmitted = Color(0, 0, 0, 0);
    const Ray& current = *context.ray;
    const Vec3<float> hitPosition = context.intersection->position;
    const TraceLimits limits = TraceLimits::of(context);
    const float thickness = surfaceThickness->calcFloat(context);
    const bool thin = thickness != 0.0f;
    const bool chroma = chromaticAberration->calcBool(context);
    float eta = refractiveIndex->calcFloat(context);
    if (thin) eta = thinSurfaceIor(eta, thickness, N, rayDirection->evalVec3(context));

    int count = 1;
    bool jitter = false;
    Vec3<float> U;
    Vec3<float> W;
    float spreadX = 0.0f;
    float spreadY = 0.0f;
    // Only the first refractions along a path are split into several samples, which keeps the ray
    // count from multiplying at each deeper surface. The count follows the path's weight:
    // luminance 0.5 with a cap of 8 gives 4 rays, and there is at least one.
    if (glossyRefraction && current.refractionDepth <= 1) {
        const double cap = std::min(limits.maxGlossyRays, static_cast<double>(glossyRefractionCap));
        count = std::max(1, truncateToInt(static_cast<float>(contributionOf(context).luminance() * cap)));
        jitter = true;
        if (glossyRefractionAniso) {
            glossyFrame(context, N, true, glossyRefrAngle->calcFloat(context), U, W);
            spreadX = halfAngleTangent(glossyRefrSpreadX->calcFloat(context));
            spreadY = halfAngleTangent(glossyRefrSpreadY->calcFloat(context));
        } else {
            glossyFrame(context, N, false, 0.0f, U, W);
            spreadX = spreadY = halfAngleTangent(glossyRefrSharpness->calcFloat(context));
        }
    }
    MersenneTwister* random = context.renderContext ? &context.renderContext->getRandom() : nullptr;
    // Without a render context there is no generator, and aim would dereference a null pointer if
    // jitter stayed on.
    if (!random) jitter = false;
    const float offset = 0.1f * limits.bias;
    const Color contribution = contributionOf(context);
    // Sets the child's direction for `channel` and moves its origin off the
    // surface along it.
    const auto aim = [&](Ray& child, int channel) {
        refractRayDirection(child, current.direction, eta, channel, N, thin);
        if (jitter) child.direction = jitterDirection(*random, child.direction, U, W, spreadX, spreadY);
        child.origin = hitPosition + child.direction * offset;
    };
    const bool atLimit = current.depth >= refractionLimit || current.refractionDepth >= limits.refractions ||
                         current.depth >= limits.maxRayDepth;
    for (int sample = 0; sample < count; ++sample) {
        Ray child = current;
        // Aiming overwrites the ray's index. With chromatic aberration the child is therefore left
        // unaimed, so that each channel's copy below refracts from the incoming index and not from
        // an already changed one.
        if (!chroma) aim(child, 0);
        child.weight = T;
        // The weight is this surface's filter alone, while pathWeight accumulates along the path
        // and drives the cut-off and sample count at the next hit.
        child.pathWeight = colorMul(contribution, T);
        child.refractionDepth = static_cast<uint8_t>(current.refractionDepth + 1);
        child.depth = static_cast<uint8_t>(current.depth + 1);
        child.flags ^= Ray::kFlagInside;
        if (atLimit) {
            // At a limit the ray is retyped as an environment ray instead of being traced as
            // another refraction.
            child.type = RayEnvironment;
            colorAddInPlace(transmitted, context.shadeRay(child));
            continue;
        }
        child.type = RayRefraction;
        if (!chroma) {
            if (absorptionNeeded) {
                // The distance is measured along the child's direction, so this has to come after
                // aiming. Alpha is not dimmed, and pathWeight is rebuilt to include the loss.
                const float f = absorption(context, child);
                child.weight = Color(T.r * f, T.g * f, T.b * f, T.a);
                child.pathWeight = colorMul(contribution, child.weight);
            }
            colorAddInPlace(transmitted, context.shadeRay(child));
            continue;
        }
        if (current.refractionDepth + 1 >= refractionLimit) continue;
        for (int channel = 0; channel < 3; ++channel) {
            Ray ray = child;
            aim(ray, channel);
            // Each ray carries one colour channel: a T of (0.5, 0.4, 0.3) gives the green ray the
            // filter (0, 0.4, 0). The three results add up to the full colour.
            Color filter(0, 0, 0, T.a);
            Color tint = T;
            channelOf(filter, channel) = channelOf(tint, channel);
            if (absorptionNeeded) channelOf(filter, channel) *= absorption(context, ray);
            ray.weight = filter;
            ray.pathWeight = colorMul(contribution, filter);
            colorAddInPlace(transmitted, context.shadeRay(ray));
        }
    }
    // Turns the sum over samples into their mean, so brightness does not depend on the ray count.
    colorScaleInPlace(transmitted, 1.0f / static_cast<float>(count));
}

Color SurfaceShaderNode::transmitSecondary(ShaderContext& context, const Vec3<float>& N, Color& transmitted,
                                           float& alpha) const {
    Color T = transparency->evalColorSecondary(context);
    const float eta = refractions->calcBool(context) ? refractiveIndex->calcFloatSecondary(context) : -1.0f;
    const float tau = T.luminance();
    T.a = tau;
    // This cut-off looks at the surface's luminance alone and, unlike the one in transmit, ignores
    // the path's weight.
    if (!(tau > 0.1f)) {
        alpha = 1.0f;
        return colorWhite;
    }
    if (!passMaskTest(context.passMask, kPassRefraction)) {
        alpha = 1.0f;
        return colorSub(colorWhite, T);
    }
    if (!(eta > 0.0f) && context.allowTransparency) {
        transmitted = context.traceTransparency(T);
    } else if (context.allowRefraction && context.ray && context.intersection) {
        transmitted = Color(0, 0, 0, 0);
        const Ray& current = *context.ray;
        const TraceLimits limits = TraceLimits::of(context);
        // At a limit no ray is sent, not even to the environment, so transmitted stays black and a
        // luminance of 0.4 gives an alpha of 0.6.
        if (!(current.depth >= refractionLimit || current.refractionDepth >= limits.refractions ||
              current.depth >= limits.maxRayDepth)) {
            Ray child = current;
            child.weight = T;
            refractRayDirection(child, current.direction, eta, 0, N, false);
            child.origin = context.intersection->position + child.direction * (0.1f * limits.bias);
            child.refractionDepth = static_cast<uint8_t>(current.refractionDepth + 1);
            child.depth = static_cast<uint8_t>(current.depth + 1);
            child.flags ^= Ray::kFlagInside;
            child.type = RayRefraction;
            colorAddInPlace(transmitted, context.shadeRay(child));
        }
    }
    alpha = 1.0f - tau + transmitted.a;
    return colorSub(colorWhite, T);
}

} // namespace kx
