/*
 * Turns the host's lights into shader blocks that answer, for one shaded point, how much light
 * arrives, how much of it is shadowed and which colour the shadow takes. Each light kind is a
 * geometry type that templated nodes use at compile time to test range, derive coordinates and
 * attenuate. A block first links inputs and caches constant ones in init, then receives matrices,
 * shadow sampler and pass bits through setupLight; that order matters because the spot's setup
 * uses the cone read in init. An evaluation takes the hit position, asks the geometry whether the
 * light reaches it, runs varying inputs under temporary UVs, and applies range, ray-kind and
 * shadow factors.
 */
#include "translate/VexaLightShaders.h"

#include "convert/BlockClassRegistry.h"
#include "convert/EnvironmentShaderImp.h"
#include "convert/VexaRampAttribute.h"
#include "core/Log.h"
#include "gi/GlobalIlluminationHandler.h"
#include "lights/ShadowSampler.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "scene/Instance.h"
#include "shading/ShaderBlock.h"
#include "shading/interfaces/PassBits.h"
#include "translate/VexaLightUtilities.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

namespace kx {

namespace {

// Stands for no limit. With it the custom curve is practically flat: d = 10 gives d / radius near
// 3e-38, so for positive exponents the factor rounds to 1.
constexpr float kUnboundedRadius = FLT_MAX;
constexpr double kInvPi = 0.3183098861837907;
constexpr double kInvTwoPi = 0.15915494309189535;
constexpr float kInvPiSingle = 0.31830987f;
// The area light divides its polar angle by 3.141592 rather than by pi.
constexpr double kInvAreaPi = 0.3183099524062959;

// Used by LightPlacement wherever a light was given a null matrix.
const Mtx4<float> kIdentity;

// Evaluates a constant input once, on a context of its own.
Color constantColor(const ShaderNode& node) {
    // A constant input does not depend on the hit, so a zero context is enough and no shading
    // state has to exist yet at init time.
    ShaderContext zero = ShaderContext::makeZeroContext();
    return node.calcColor(zero);
}
float constantFloat(const ShaderNode& node) {
    ShaderContext zero = ShaderContext::makeZeroContext();
    return node.calcFloat(zero);
}

// One parameter may feed two ray kinds: reflection also sets glossy reflection, and indirect sets
// both photon and final gather. A parameter that cannot be read leaves its entries as they were,
// so the defaults already in the array stand.
void readRayScales(const ShaderBlock& block, float (&scale)[kLightRayKindCount]) {
    float value = 1.0f;
    if (block.getConstantFloat("kxrEyeIntensity", value, false)) scale[RayPrimary] = value;
    if (block.getConstantFloat("kxrReflIntensity", value, false)) scale[RayReflection] = scale[RayGlossyReflection] = value;
    if (block.getConstantFloat("kxrRefrIntensity", value, false)) scale[RayRefraction] = value;
    if (block.getConstantFloat("kxrIndirectIntensity", value, false)) scale[RayPhoton] = scale[RayFinalGather] = value;
}

// Without a ray, or with a ray type beyond the table, the light keeps its full strength instead of
// indexing past the array.
float rayScaleOf(const ShaderContext& context, const float (&scale)[kLightRayKindCount]) {
    if (!context.ray || context.ray->type >= kLightRayKindCount) return 1.0f;
    return scale[context.ray->type];
}

// Alpha is scaled together with the colour, so intensity and range factors reach it as well.
Color scaled(Color c, float f) { return Color(c.r * f, c.g * f, c.b * f, c.a * f); }

// Rounding can push the component of a normalised vector slightly past 1, where acosf would return
// NaN; the clamp prevents that.
float acosClamped(float x) { return acosf(std::clamp(x, -1.0f, 1.0f)); }

// Light space direction `d` normalised when it has a length.
Vec3<float> normalisedInLight(const LightPlacement& placement, const Vec3<float>& d) {
    // Normalising after the transform removes any scale the light's matrix carries, which the arc
    // cosine of a component depends on. The squared length is summed in double to keep precision
    // for large distances.
    Vec3<float> dl = mtx4TransformVector(placement.toLight(), d);
    const double len2 = static_cast<double>(dl.x) * dl.x + static_cast<double>(dl.y) * dl.y +
                        static_cast<double>(dl.z) * dl.z;
    // A point exactly at the light keeps the zero vector. sphericalCoords then still gives defined
    // values: atan2f(0, 0) = 0 and acos(0) / pi = 0.5, so (0, 0.5).
    if (len2 > 0) dl = dl * static_cast<float>(1.0 / std::sqrt(len2));
    return dl;
}

// Spherical coordinates of the direction from P to the light.
Vec2<float> sphericalCoords(const Vec3<float>& P, const LightPlacement& placement, double vScale = kInvPi) {
    // The u coordinate runs from -0.5 to 0.5 around the light's y axis and v from 0 at +y to about
    // 1 at -y. Light-space direction (1, 0, 0) gives atan2(1, 0) = pi / 2, so u = 0.25, and
    // acos(0) = pi / 2, so v = 0.5.
    const Vec3<float> dl = normalisedInLight(placement, placement.position - P);
    return Vec2<float>(static_cast<float>(atan2f(dl.x, dl.z) * kInvTwoPi), static_cast<float>(acosClamped(dl.y) * vScale));
}

// 1/d^n beyond distance 1 (d^|n| for a negative n), by repeated squaring.
float decayByRate(float d, int rate) {
    // Distances up to 1 return 1, so the light does not grow without bound close to its origin.
    if (rate == 0 || d <= 1.0f) return 1.0f;
    float power = 1.0f;
    float base = d;
    // Negating in unsigned arithmetic avoids signed overflow for the smallest int. For d = 3 and
    // rate 2 the low bit is clear, base becomes 9, the next bit multiplies it into power, and the
    // result is 1 / 9; rate -2 returns 9.
    for (unsigned n = rate < 0 ? 0u - static_cast<unsigned>(rate) : static_cast<unsigned>(rate); n; n >>= 1) {
        if (n & 1u) power *= base;
        base *= base;
    }
    return rate < 0 ? power : 1.0f / power;
}

// The radius of influence and the custom decay curve.
struct DecayCurve {
    // Points farther away than this are rejected in reach by the point, spot and ambient lights.
    float radius = kUnboundedRadius;
    bool custom = false;
    float distanceExp = 1.0f;
    float falloffExp = 1.0f;

    // Every value is optional and falls back to its default, so reading cannot fail. A radius that
    // is missing, zero, negative or NaN becomes unbounded, which also keeps customFactor from
    // dividing by zero.
    void read(const ShaderBlock& block) {
        radius = 0.0f;
        if (!block.getConstantFloat("kxrRadiusOfInfluence", radius, false)) radius = 0.0f;
        if (!block.getConstantBool("kxrCustomDecay", custom, false)) custom = false;
        if (!block.getConstantFloat("kxrDistanceExp", distanceExp, false)) distanceExp = 1.0f;
        if (!block.getConstantFloat("kxrFalloffExp", falloffExp, false)) falloffExp = 1.0f;
        if (!(radius > 0.0f)) radius = kUnboundedRadius;
    }
    // Falls from 1 at the light to 0 at the radius for positive exponents. With radius 10, d = 5,
    // distanceExp 2 and falloffExp 1 it is 1 - 0.25 = 0.75. Call it only after reach has accepted
    // the point: beyond the radius the outer base turns negative, and a fractional falloffExp
    // would then give NaN.
    [[nodiscard]] float customFactor(float d) const { return powf(1.0f - powf(d / radius, distanceExp), falloffExp); }
    // The custom curve, else 1/d^n beyond distance 1.
    [[nodiscard]] float factor(float d, int rate) const { return custom ? customFactor(d) : decayByRate(d, rate); }
};

// The message goes through "%s", so a percent sign in it is not read as a format.
void failure(const char* message) { printMessage(ERROR, kChannelShading, "%s", message); }

// "decayRate", failing the node with `message` when it cannot be read.
bool readDecayRate(const ShaderBlock& block, int& rate, bool onlyIfConstant, const char* message) {
    if (block.getConstantInt("decayRate", rate, onlyIfConstant)) return true;
    failure(message);
    return false;
}

// Hands (u, v) to the inputs around one evaluation: written into the hit's
// main UV, or through the context's UV offset, and given back afterwards.
class LightCoordinates {
public:
    // Needs context.intersection to be non-null, as its UV is read even when the offset route is
    // chosen; each evaluate checks the hit before building one. Both old values are saved, but
    // only the one that was changed is written back.
    LightCoordinates(ShaderContext& context, const Vec2<float>& uv, bool viaOffset)
        : context(context), viaOffset(viaOffset), savedUV(context.intersection->uv), savedOffset(context.uvOffset) {
        if (viaOffset) {
            // The offset is the difference to the hit's UV: for a wanted (0.25, 0.5) on a hit at
            // (0.1, 0.1) it becomes (0.15, 0.4). The hit itself stays untouched on this route.
            context.uvOffset = uv - contextHitUV(context);
        } else {
            context.intersection->uv = uv;
        }
    }
    ~LightCoordinates() {
        // The offset found is restored, not zeroed, so that a placement node
        // evaluating this light keeps its own offset.
        if (viaOffset) context.uvOffset = savedOffset;
        else context.intersection->uv = savedUV;
    }
    // A copy would restore the context a second time, possibly after someone else has set new
    // coordinates.
    LightCoordinates(const LightCoordinates&) = delete;
    LightCoordinates& operator=(const LightCoordinates&) = delete;

private:
    // Held by reference, so the object must not outlive the context; it is meant for a local scope
    // around the input evaluations.
    ShaderContext& context;
    bool viaOffset;
    Vec2<float> savedUV;
    Vec2<float> savedOffset;
};

} // namespace

// One shaded point as a light sees it.
struct LightReach {
    // Set by the caller before reach, shadowReach or coords runs. The other fields are filled only
    // as far as the light kind needs them; the directional light, for one, leaves D and d alone.
    Vec3<float> P;
    Vec3<float> D;   // from the point to the light (spot: from the light to the point)
    float d = 0.0f;  // |D|
    float m = 1.0f;  // range factor before the ray-kind scale
    float c = 1.0f;  // spot: cosine to the axis
};

// ---------------------------------------------------------------- light kinds

// The lights without an ambient shade: no inputs of their own to link, no
// attenuation after their range factor.
struct UnshadedLight {
    // These answers make initGeometry leave the constant cache as the base init decided it, and
    // make the shade a fixed 0 that attenuation ignores.
    [[nodiscard]] static bool link(ShaderBlock&) { return true; }
    [[nodiscard]] static bool shadeConstant() { return true; }
    static void cacheShade() {}
    [[nodiscard]] static float constantShade() { return 0.0f; }
    [[nodiscard]] static float evalShade(ShaderContext&, bool) { return 0.0f; }
    [[nodiscard]] static float attenuation(ShaderContext&, const LightReach&, float) { return 1.0f; }
};

// The node templates call init, initShadow, setup, reach, shadowReach and coords by name, with no
// virtual base, so a geometry missing one of them fails to compile where a node uses it.
struct PointLightGeometry : UnshadedLight {
    static constexpr const char* kFailure = "Failed to initialize pointlight shader node";
    // Decides whether the range factor also dims the shadow colour. When false, the light is
    // scaled first and then blended, so the shadow colour keeps its full strength at any distance.
    static constexpr bool kScalesShadowColor = false;
    // When true, primary evaluations pass the coordinates through the context's UV offset;
    // secondary evaluations write them into the hit in either case.
    static constexpr bool kPrimaryViaOffset = false;

    bool init(ShaderBlock& block, bool) {
        if (!readDecayRate(block, decayRate, false, kFailure)) return false;
        decay.read(block);
        return true;
    }
    static bool initShadow(ShaderBlock&) { return true; }
    void setup(const LightPlacement&) {}
    // Measures from the point towards the light and rejects points beyond the radius before the
    // decay is computed, as customFactor requires.
    [[nodiscard]] bool reach(const LightPlacement& placement, LightReach& r) const {
        r.D = placement.position - r.P;
        r.d = r.D.length();
        // At the light itself there is no direction to light from.
        if (r.d > decay.radius || !(r.d > 0.0f)) return false;
        r.m = decay.factor(r.d, decayRate);
        return true;
    }
    // Leaves D and d unset, which is enough because coords works from P alone.
    [[nodiscard]] static bool shadowReach(const LightPlacement&, LightReach&) { return true; }
    [[nodiscard]] static Vec2<float> coords(const LightPlacement& placement, const LightReach& r) {
        return sphericalCoords(r.P, placement);
    }

    int decayRate = 0;
    DecayCurve decay;
};

// The one light here whose D points from the light to the surface, so the cosine to the axis is
// positive in front of it.
struct SpotLightGeometry : UnshadedLight {
    static constexpr const char* kFailure = "Failed to initialize spotlight shader node";
    static constexpr bool kScalesShadowColor = true;
    static constexpr bool kPrimaryViaOffset = true;

    // The first three reads all run, since each call stands before "&& ok"; the decay rate is read
    // only if they succeeded. The pre-shadow node passes true as the last argument of that read,
    // the light-intensity node false.
    bool init(ShaderBlock& block, bool preShadow) {
        float cone = 0.0f;
        bool ok = block.getConstantFloat("coneAngle", cone, false);
        ok = block.getConstantFloat("penumbraAngle", penumbra, false) && ok;
        ok = block.getConstantFloat("dropoff", dropoff, false) && ok;
        ok = ok && block.getConstantInt("decayRate", decayRate, preShadow);
        if (!ok) {
            failure(kFailure);
            return false;
        }
        // The cone angle is the full opening in radians, while every later test measures from the
        // axis.
        halfCone = cone * 0.5f;
        decay.read(block);
        return true;
    }
    // The shadow-colour node needs just the cone, for the projection scale computed in setup.
    // Penumbra, dropoff and decay keep their defaults, as shadowReach does not look at them.
    bool initShadow(ShaderBlock& block) {
        float cone = 0.0f;
        if (!block.getConstantFloat("coneAngle", cone, false)) {
            failure(kFailure);
            return false;
        }
        halfCone = cone * 0.5f;
        return true;
    }
    // Requires halfCone, so init or initShadow must have run, and has to run again whenever the
    // placement changes, because the axis and projection vectors are cached in world space.
    void setup(const LightPlacement& placement) {
        // Makes the cone's width span one unit of texture. A 90 degree cone has tan(45) = 1 and
        // scale 0.5, so its edges project to -0.5 and 0.5 before coords subtracts 0.5.
        scale = 1.0f / (2.0f * tanf(halfCone));
        // The light shines along its local -z. Normalising removes the matrix's scale so that the
        // dot product in direction is a true cosine.
        axis = vec3Normalized(mtx4TransformVector(placement.toWorld(), Vec3<float>(0, 0, -1)));
        // Rows of the world-to-light matrix: the transpose applied to the axes.
        const float* w = placement.toLight().m;
        u = Vec3<float>(-w[0], -w[4], -w[8]);
        v = Vec3<float>(-w[1], -w[5], -w[9]);
        // The third vector's length normalises both u and v. For a light scaled evenly by 2 the
        // world-to-light vectors have length 0.5, and k = 2 brings them back to 1.
        const float k = 1.0f / Vec3<float>(w[2], w[6], w[10]).length();
        u = u * k;
        v = v * k;
    }
    // Direction and cosine to the axis; false where they are undefined.
    [[nodiscard]] bool direction(const LightPlacement& placement, LightReach& r) const {
        r.D = r.P - placement.position;
        r.d = r.D.length();
        // With no distance there is no direction, and dividing by d would spread infinities or
        // NaN.
        if (!(r.d > 0.0f)) return false;
        r.c = (r.D * (1.0f / r.d)).dot(axis);
        // Rejects a cosine of exactly 0 as well as NaN, because coords divides by it. Negative
        // cosines pass, as a half cone above 90 degrees reaches behind the light.
        return r.c > 0.0f || r.c < 0.0f;
    }
    [[nodiscard]] bool reach(const LightPlacement& placement, LightReach& r) const {
        if (!direction(placement, r) || r.d > decay.radius) return false;
        // Shrinking the cosine keeps theta above zero: on the axis acos(0.9999) is about 0.014
        // radians, or 0.8 degrees. Without a positive penumbra, a half cone narrower than that
        // lights nothing.
        const float theta = acosClamped(0.9999f * r.c);
        // A positive penumbra widens the lit cone beyond halfCone; a negative one fades inside it
        // and leaves the limit where it is.
        if (theta > halfCone + std::max(penumbra, 0.0f)) return false;
        float m = 1.0f;
        // Linear fade, capped at 1. Half cone 20 and penumbra 10 degrees at theta 25 give (10 + 20
        // - 25) / 10 = 0.5, reaching 1 at 20. With penumbra -5 the fade lies between 15 and 20:
        // theta 18 gives (20 - 18) / 5 = 0.4. A zero penumbra keeps m at 1 and skips both
        // divisions.
        if (penumbra > 0.0f) m = std::min(1.0f, (penumbra + halfCone - theta) / penumbra);
        else if (penumbra < 0.0f) m = std::min(1.0f, (halfCone - theta) / -penumbra);
        // A negative cosine has no real fractional power.
        if (r.c < 0.0f && (std::trunc(dropoff) < dropoff || std::trunc(dropoff) > dropoff)) return false;
        // Dropoff 0 changes nothing since powf(c, 0) is 1; dropoff 2 at a cosine of 0.9 multiplies
        // by 0.81.
        m *= powf(r.c, dropoff);
        r.m = m * decay.factor(r.d, decayRate);
        return true;
    }
    // Neither cone nor radius limits the shadow colour; just the direction is needed, because
    // coords reads D, d and c.
    [[nodiscard]] bool shadowReach(const LightPlacement& placement, LightReach& r) const {
        return direction(placement, r);
    }
    [[nodiscard]] Vec2<float> coords(const LightPlacement&, const LightReach& r) const {
        // Projects perspectively: dividing by the cosine puts the point on a plane at unit
        // distance along the axis. A point on the axis gives (-0.5, -0.5), and the cone's edges
        // lie at -1 and 0.
        const Vec3<float> dir = r.D * (1.0f / r.d);
        return Vec2<float>(scale * dir.dot(u) / r.c - 0.5f, scale * dir.dot(v) / r.c - 0.5f);
    }

    Vec3<float> axis{0, 0, -1};
    Vec3<float> u;
    Vec3<float> v;
    float halfCone = 0.0f;
    // In radians and signed; the sign selects whether the fade lies outside or inside the cone.
    float penumbra = 0.0f;
    float dropoff = 0.0f;
    float scale = 1.0f;
    int decayRate = 0;
    DecayCurve decay;
};

// Lights every point equally, so there is no distance to test and LightReach keeps its factor of
// 1.
struct DirectionalLightGeometry : UnshadedLight {
    static constexpr const char* kFailure = "Failed to initialize directionalLight shader node";
    static constexpr bool kScalesShadowColor = false;
    static constexpr bool kPrimaryViaOffset = false;

    bool init(ShaderBlock& block, bool) { return readDecayRate(block, decayRate, false, kFailure); }
    static bool initShadow(ShaderBlock&) { return true; }
    // The vectors are not normalised, unlike the spot's, so scaling the light changes how quickly
    // the coordinates run across a surface.
    void setup(const LightPlacement& placement) {
        const float* w = placement.toLight().m;
        u = Vec3<float>(w[0], w[4], w[8]);
        v = Vec3<float>(w[1], w[5], w[9]);
    }
    [[nodiscard]] static bool reach(const LightPlacement&, LightReach&) { return true; }
    [[nodiscard]] static bool shadowReach(const LightPlacement&, LightReach&) { return true; }
    // A parallel projection in world units with no bounds. The light's translation takes no part,
    // so moving the light does not shift the coordinates.
    [[nodiscard]] Vec2<float> coords(const LightPlacement&, const LightReach& r) const {
        return Vec2<float>(r.P.dot(u), r.P.dot(v));
    }

    Vec3<float> u{1, 0, 0};
    Vec3<float> v{0, 1, 0};
    int decayRate = 0; // read, takes no part in the shading
};

// Supplies its own link, shade and attenuation instead of inheriting the neutral ones, since its
// shade input can vary over the surface.
struct AmbientLightGeometry {
    static constexpr bool kScalesShadowColor = false;
    static constexpr bool kPrimaryViaOffset = false;

    bool init(ShaderBlock& block, bool) {
        decay.read(block);
        return true;
    }
    static bool initShadow(ShaderBlock&) { return true; }
    void setup(const LightPlacement&) {}
    // Accepts a point at the light itself, unlike the point light, because flat ambient light
    // needs no direction. The factor m stays 1; the custom decay enters later, in attenuation.
    [[nodiscard]] bool reach(const LightPlacement& placement, LightReach& r) const {
        r.D = placement.position - r.P;
        r.d = r.D.length();
        return !(r.d > decay.radius);
    }
    [[nodiscard]] static bool shadowReach(const LightPlacement&, LightReach&) { return true; }
    [[nodiscard]] static Vec2<float> coords(const LightPlacement& placement, const LightReach& r) {
        // Not interchangeable with sphericalCoords: u is taken from x and y and divided by pi, so
        // it runs from -1 to 1. Direction (1, 0, 0) gives (0.5, 0.5) here but (0.25, 0.5) there.
        const Vec3<float> dl = normalisedInLight(placement, placement.position - r.P);
        return Vec2<float>(static_cast<float>(atan2f(dl.x, dl.y) * kInvPi), static_cast<float>(acosClamped(dl.y) * kInvPi));
    }
    // A missing input fails the node at init, which lets the evaluation methods use both pointers
    // without checking them.
    bool link(ShaderBlock& block) {
        normal = ShaderNode::linkVec3Input("normalWorld", block);
        shadeInput = ShaderNode::linkFloatInput("ambientShade", block);
        return normal && shadeInput;
    }
    [[nodiscard]] bool shadeConstant() const { return shadeInput->isConstant(); }
    // Called only for a constant shade. Otherwise the cache stays 0 and evaluate replaces it with
    // evalShade, since a varying shade has cleared allConstant.
    void cacheShade() { cachedShade = constantFloat(*shadeInput); }
    [[nodiscard]] float constantShade() const { return cachedShade; }
    [[nodiscard]] float evalShade(ShaderContext& context, bool secondary) const {
        return secondary ? shadeInput->calcFloatSecondary(context) : shadeInput->calcFloat(context);
    }
    // Between flat light (shade 0) and light falling off with N . L (1).
    [[nodiscard]] float attenuation(ShaderContext& context, const LightReach& r, float s) const {
        // At a negligible shade neither the normal nor the custom curve is evaluated, so flat
        // ambient light has no falloff inside its radius.
        if (!(s > 0.001f)) return 1.0f;
        float c = 1.0f; // at the light itself every side faces it
        if (r.d > 0.0f) c = normal->evalVec3(context).dot(r.D * (1.0f / r.d));
        if (decay.custom) c *= decay.customFactor(r.d);
        // Blends linearly from 1 to c. With N . L = 0.2 and shade 0.5 the result is (0.2 - 1) *
        // 0.5 + 1 = 0.6. The custom curve is already part of c, so the shade weighs it too.
        return (c - 1.0f) * s + 1.0f;
    }

    ShaderNode* normal = nullptr;
    ShaderNode* shadeInput = nullptr;
    float cachedShade = 0.0f;
    DecayCurve decay;
};

// Lit as from a point at its origin; the light source samples the area.
struct AreaLightGeometry : UnshadedLight {
    static constexpr bool kScalesShadowColor = false;
    static constexpr bool kPrimaryViaOffset = false;

    // The light source reports a block that does not link.
    bool init(ShaderBlock& block, bool) { return block.getConstantInt("decayRate", decayRate, false); }
    static bool initShadow(ShaderBlock&) { return true; }
    void setup(const LightPlacement&) {}
    // A distance of 0 needs no rejection, because decayByRate returns 1 up to distance 1 and D is
    // not divided by d. There is no radius of influence either.
    [[nodiscard]] bool reach(const LightPlacement& placement, LightReach& r) const {
        r.D = placement.position - r.P;
        r.d = r.D.length();
        r.m = decayByRate(r.d, decayRate);
        return true;
    }
    [[nodiscard]] static bool shadowReach(const LightPlacement&, LightReach&) { return true; }
    [[nodiscard]] static Vec2<float> coords(const LightPlacement& placement, const LightReach& r) {
        return sphericalCoords(r.P, placement, kInvAreaPi);
    }

    int decayRate = 0;
};

// The pre-shadow and shadow-colour nodes of the volume light: spherical
// coordinates, no range and no decay. Its light-intensity node is its own.
struct VolumeLightGeometry : UnshadedLight {
    static constexpr const char* kFailure = "Failed to initialize volumelight shader node";
    static constexpr bool kScalesShadowColor = false;
    static constexpr bool kPrimaryViaOffset = false;

    bool init(ShaderBlock& block, bool) { return readDecayRate(block, decayRate, false, kFailure); }
    static bool initShadow(ShaderBlock&) { return true; }
    void setup(const LightPlacement&) {}
    [[nodiscard]] static bool reach(const LightPlacement&, LightReach&) { return true; }
    [[nodiscard]] static bool shadowReach(const LightPlacement&, LightReach&) { return true; }
    [[nodiscard]] static Vec2<float> coords(const LightPlacement& placement, const LightReach& r) {
        return sphericalCoords(r.P, placement);
    }

    int decayRate = 0; // read, takes no part in the shading
};

// ---------------------------------------------------------------- shared bases

void LightPlacement::set(const Mtx4<float>* toWorldMatrix, const Mtx4<float>* toLightMatrix) {
    // The matrices are kept by pointer and must stay alive while the node is in use. The position
    // is computed here once, so a matrix changed in place needs another set, followed by the
    // geometry's setup.
    lightToWorld = toWorldMatrix;
    worldToLight = toLightMatrix;
    position = mtx4TransformPoint(toWorld(), Vec3<float>(0, 0, 0));
}
const Mtx4<float>& LightPlacement::toWorld() const { return lightToWorld ? *lightToWorld : kIdentity; }
const Mtx4<float>& LightPlacement::toLight() const { return worldToLight ? *worldToLight : kIdentity; }

// Must succeed before anything is evaluated: the evaluation methods use the three input pointers
// unchecked.
bool LightIntensityNode::init(ShaderBlock& block) {
    colorInput = linkColorInput("color", block);
    intensityInput = linkFloatInput("intensity", block);
    shadowColorInput = linkColorInput("shadowColor", block);
    if (!colorInput || !intensityInput || !shadowColorInput) return false;
    allConstant = colorInput->isConstant() && intensityInput->isConstant() && shadowColorInput->isConstant();
    if (allConstant) {
        // Colour and intensity are folded into one value: (1, 0.5, 0) at intensity 2 is cached as
        // (2, 1, 0).
        cachedColor = scaled(constantColor(*colorInput), constantFloat(*intensityInput));
        cachedShadowColor = constantColor(*shadowColorInput);
    }
    indirectLight = false;
    if (!block.getConstantBool("kxrIndirectLight", indirectLight, false)) indirectLight = false;
    // Gathered light differs from hit to hit, so an indirect light must run evalLightColor each
    // time even when its inputs are constant.
    if (indirectLight) allConstant = false;
    readRayScales(block, rayScale);
    return true;
}

bool LightIntensityNode::setLight(const Mtx4<float>* lightToWorld, const Mtx4<float>* worldToLight,
                                  const ShadowSampler* shadowSampler, const uint32_t* lightPassBits) {
    // Sampler and pass bits are kept as pointers. The bits are read at each shadow lookup, so a
    // change to them takes effect without another call.
    placement.set(lightToWorld, worldToLight);
    sampler = shadowSampler;
    passBits = lightPassBits;
    return true;
}

// For an indirect light the colour acts as a filter on the illumination gathered at the hit. The
// early returns give black when there is no handler or hit, when the evaluation is nested, or when
// the surface does not receive GI.
Color LightIntensityNode::evalLightColor(ShaderContext& context) const {
    Color colour = colorInput->calcColor(context);
    if (!indirectLight) return colour;
    GlobalIlluminationHandler* gi = context.renderContext ? context.renderContext->giHandler : nullptr;
    const Intersection* hit = context.intersection;
    if (!gi || context.evalNesting != 0 || !hit) return colorBlack;
    // An instance's flags take precedence over those stored in the hit.
    const uint32_t flags = hit->instance ? hit->instance->renderFlags.flags : hit->renderFlags;
    if (!(flags & RenderStats::kReceivesGI)) return colorBlack;
    Vec3<float> e;
    gi->computeIndirect(context, e);
    // Dividing by pi converts irradiance to the radiance of a white diffuse surface: a gathered
    // value of pi leaves the colour unchanged. Alpha is not affected.
    colour.r *= e.x * kInvPiSingle;
    colour.g *= e.y * kInvPiSingle;
    colour.b *= e.z * kInvPiSingle;
    return colour;
}

float LightIntensityNode::rayKindScale(const ShaderContext& context) const { return rayScaleOf(context, rayScale); }

Color LightIntensityNode::shadowBlend(ShaderContext& context, const Color& colour, const Color& shadow,
                                      float importance) const {
    // The conditions come before the sampler call, so no shadow is computed for a pass or context
    // that does not want one. In that case the unshadowed colour comes back.
    if (!sampler || !passBits || !(*passBits & kPassShadow) || !context.shadowsEnabled()) return colour;
    Color t;
    sampler->getShadow(t, context, importance);
    // Each channel of t is the share of light that gets through: t = 0.25 with colour 0.8 and
    // black shadow gives 0.2. Alpha is taken from the light's colour.
    return Color((1 - t.r) * shadow.r + t.r * colour.r, (1 - t.g) * shadow.g + t.g * colour.g,
                 (1 - t.b) * shadow.b + t.b * colour.b, colour.a);
}

// No shadow colour is linked here, so a textured shadow colour does not cost this node its
// constant cache. The indirect-light switch is not read either.
bool PreShadowIntensityNode::init(ShaderBlock& block) {
    colorInput = linkColorInput("color", block);
    intensityInput = linkFloatInput("intensity", block);
    if (!colorInput || !intensityInput) return false;
    allConstant = colorInput->isConstant() && intensityInput->isConstant();
    if (allConstant) cachedColor = scaled(constantColor(*colorInput), constantFloat(*intensityInput));
    readRayScales(block, rayScale);
    return true;
}

bool PreShadowIntensityNode::setLight(const Mtx4<float>* lightToWorld, const Mtx4<float>* worldToLight) {
    placement.set(lightToWorld, worldToLight);
    return true;
}

float PreShadowIntensityNode::rayKindScale(const ShaderContext& context) const {
    return rayScaleOf(context, rayScale);
}

// A shadow luminance of 0.3 gives a fraction of 0.7. The lower clamp keeps the result at 1 or
// less, and without a sampler the point counts as unshadowed. Pass bits are not consulted, unlike
// in shadowBlend.
float ShadowFractionNode::calcFloat(ShaderContext& context) const {
    if (!sampler) return 0.0f;
    Color t;
    sampler->getShadow(t, context, 1.0f);
    return 1.0f - std::max(t.luminance(), 0.0f);
}

bool ShadowFractionNode::setShadowSampler(const ShadowSampler* shadowSampler) {
    sampler = shadowSampler;
    return true;
}

// ---------------------------------------------------------------- light nodes

// The light's own inputs after the shared ones; a varying ambient shade
// ends the constant cache.
template <typename Geometry>
bool initGeometry(Geometry& geometry, ShaderBlock& block, bool& allConstant, bool preShadow) {
    // Linking comes first because shadeConstant uses the linked input. The flag passed in must
    // already hold the base init's answer, as it is only ever cleared here.
    if (!geometry.link(block)) return false;
    if (geometry.shadeConstant()) geometry.cacheShade();
    else allConstant = false;
    return geometry.init(block, preShadow);
}

template <typename Geometry>
class LightIntensityNodeOf : public LightIntensityNode {
public:
    // The base init has to run before the geometry's, since it sets allConstant; the "&&" keeps
    // that order and stops at the first failure.
    bool init(ShaderBlock& block) override {
        return LightIntensityNode::init(block) && initGeometry(geometry, block, allConstant, false);
    }
    bool setLight(const Mtx4<float>* lightToWorld, const Mtx4<float>* worldToLight, const ShadowSampler* shadowSampler,
                  const uint32_t* lightPassBits) override {
        // Fills the placement that setup reads on the next line, so the two calls cannot be
        // swapped.
        LightIntensityNode::setLight(lightToWorld, worldToLight, shadowSampler, lightPassBits);
        geometry.setup(placement);
        return true;
    }
    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return evaluate(context, false); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return evaluate(context, true); }
    // Returns the factor by which evaluate dims the shadow colour: 1 for lights that leave it at
    // full strength, and the range factor for the spot. Missing hits, unreached points and
    // non-finite factors give 0.
    [[nodiscard]] float shadowColorScale(ShaderContext& context) const override {
        if constexpr (!Geometry::kScalesShadowColor) {
            return 1.0f;
        } else {
            if (!context.intersection) return 0.0f;
            LightReach r;
            r.P = context.intersection->position;
            if (!geometry.reach(placement, r)) return 0.0f;
            const float m = rangeFactor(context, r, geometry.constantShade());
            return std::isfinite(m) ? m : 0.0f;
        }
    }

private:
    // The range, attenuation and ray-kind factors at the reached point.
    [[nodiscard]] float rangeFactor(ShaderContext& context, const LightReach& r, float shade) const {
        return r.m * geometry.attenuation(context, r, shade) * rayKindScale(context);
    }

    // The shared path of primary and secondary evaluations. The geometry's reach test comes first,
    // so a point out of range costs no input evaluation, and coords can rely on the fields reach
    // has filled.
    Color evaluate(ShaderContext& context, bool secondary) const {
        if (!context.intersection) return colorBlack;
        LightReach r;
        r.P = context.intersection->position;
        if (!geometry.reach(placement, r)) return colorBlack;
        float shade = geometry.constantShade();
        Color colour = cachedColor;
        Color shadow = cachedShadowColor;
        // With everything constant the cached values stand and the context's UVs are not touched.
        if (!allConstant) {
            const bool viaOffset = Geometry::kPrimaryViaOffset && !secondary;
            // Lives to the end of this block, so the original coordinates are back before
            // attenuation evaluates the normal and before the shadow sampler runs. Moving those
            // calls inside would hand them the light's UVs.
            LightCoordinates uv(context, geometry.coords(placement, r), viaOffset);
            const float intensity =
                secondary ? intensityInput->calcFloatSecondary(context) : intensityInput->calcFloat(context);
            colour = scaled(evalLightColor(context), intensity);
            shadow = secondary ? shadowColorInput->calcColorSecondary(context) : shadowColorInput->calcColor(context);
            shade = geometry.evalShade(context, secondary);
        }
        const float m = rangeFactor(context, r, shade);
        // Overflowing or undefined powers from the decay curves end here as black instead of
        // spreading through the image.
        if (!std::isfinite(m)) return colorBlack;
        if constexpr (Geometry::kScalesShadowColor) {
            // Blends first and scales after, so the range factor dims the shadow colour too. With
            // colour 1, shadow 0.2, t = 0.25 and m = 0.5 this gives (0.15 + 0.25) * 0.5 = 0.2,
            // while the other branch gives 0.15 + 0.25 * 0.5 = 0.275.
            return scaled(shadowBlend(context, colour, shadow, colour.luminance()), m);
        } else {
            return shadowBlend(context, scaled(colour, m), shadow, 1.0f);
        }
    }

    Geometry geometry;
};

template <typename Geometry>
class PreShadowIntensityNodeOf : public PreShadowIntensityNode {
public:
    bool init(ShaderBlock& block) override {
        // Passes true for preShadow, which so far only the spot's init looks at.
        return PreShadowIntensityNode::init(block) && initGeometry(geometry, block, allConstant, true);
    }
    bool setLight(const Mtx4<float>* lightToWorld, const Mtx4<float>* worldToLight) override {
        PreShadowIntensityNode::setLight(lightToWorld, worldToLight);
        geometry.setup(placement);
        return true;
    }
    [[nodiscard]] float calcFloat(ShaderContext& context) const override { return evaluate(context, false); }
    [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return evaluate(context, true); }

private:
    // Follows the steps of the light-intensity node but ends in a single luminance, with no shadow
    // lookup.
    float evaluate(ShaderContext& context, bool secondary) const {
        if (!context.intersection) return 0.0f;
        LightReach r;
        r.P = context.intersection->position;
        if (!geometry.reach(placement, r)) return 0.0f;
        float shade = geometry.constantShade();
        Color colour = cachedColor;
        if (!allConstant) {
            // Writes the coordinates into the hit in both variants; the spot's offset route is not
            // used here.
            LightCoordinates uv(context, geometry.coords(placement, r), false);
            const Color c = secondary ? colorInput->calcColorSecondary(context) : colorInput->calcColor(context);
            colour = scaled(c, secondary ? intensityInput->calcFloatSecondary(context) : intensityInput->calcFloat(context));
            shade = geometry.evalShade(context, secondary);
        }
        const float value = colour.luminance() * r.m * geometry.attenuation(context, r, shade) * rayKindScale(context);
        return std::isfinite(value) ? value : 0.0f;
    }

    Geometry geometry;
};

template <typename Geometry>
class ShadowColorNodeOf : public ColorNode {
public:
    // The geometry's initShadow still runs for a constant colour, so a spot without a readable
    // cone fails in either case.
    bool init(ShaderBlock& block) override {
        input = linkColorInput("shadowColor", block);
        if (!input) return false;
        constant = input->isConstant();
        if (constant) cached = constantColor(*input);
        return geometry.initShadow(block);
    }
    // Runs after init, because setup may need values read by initShadow.
    bool setLight(const Mtx4<float>* lightToWorld, const Mtx4<float>* worldToLight) {
        placement.set(lightToWorld, worldToLight);
        geometry.setup(placement);
        return true;
    }
    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return evaluate(context, false); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return evaluate(context, true); }

private:
    Color evaluate(ShaderContext& context, bool secondary) const {
        // Comes before the hit check, so a constant shadow colour is available even without an
        // intersection.
        if (constant) return cached;
        if (!context.intersection) return colorBlack;
        LightReach r;
        r.P = context.intersection->position;
        if (!geometry.shadowReach(placement, r)) return colorBlack;
        // Has to be a named local: the return value is computed while it is alive, and the
        // coordinates are restored afterwards.
        LightCoordinates uv(context, geometry.coords(placement, r), Geometry::kPrimaryViaOffset && !secondary);
        return secondary ? input->calcColorSecondary(context) : input->calcColor(context);
    }

    Color cached;
    bool constant = false;
    ShaderNode* input = nullptr;
    LightPlacement placement;
    Geometry geometry;
};

// The volume light lights only points inside its unit shape in light
// space, shaped by a colour ramp along the shape and a float ramp across it.
// Neither the constant cache, nor the indirect-light rule, nor the ray-kind
// scales, nor any decay take part.
template <>
class LightIntensityNodeOf<VolumeLightGeometry> : public LightIntensityNode {
public:
    bool init(ShaderBlock& block) override {
        if (!LightIntensityNode::init(block)) return false;
        float arcAngle = 0.0f;
        if (!block.getConstantInt("lightShape", shape, false) || !block.getConstantInt("volumeLightDir", direction, false) ||
            !block.getConstantFloat("arc", arcAngle, false) || !block.getConstantFloat("coneEndRadius", coneEndRadius, false)) {
            failure(VolumeLightGeometry::kFailure);
            return false;
        }
        // The host hands angles in radians; the arc test works in degrees.
        arcDegrees = static_cast<float>(arcAngle * 180.0 * kInvPi);
        // The penumbra here is a ramp read across the shape, not the spot's angle. If the colour
        // ramp does not link, the second link is not attempted.
        return colorRange.link("colorRange", block) && penumbra.link("penumbra", block);
    }
    // Prepares both ramps for the lookups in shapeFactor; returns false as soon as one of them
    // cannot be precomputed.
    bool prepare(ShaderLinkContext&) override { return colorRange.precompute() && penumbra.precompute(); }
    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return evaluate(context, false); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return evaluate(context, true); }

private:
    [[nodiscard]] bool outsideArc(const Vec3<float>& q) const {
        // The box ignores the arc, and an arc of 360 degrees or more cuts nothing away.
        if (!(arcDegrees < 360.0f) || shape == 0) return false;
        float x = q.x;
        float z = q.z;
        const float r2 = x * x + z * z;
        if (r2 > 0.0f) {
            const float k = 1.0f / std::sqrt(r2);
            x *= k;
            z *= k;
        }
        const double a = static_cast<double>(acosClamped(z)) * 180.0 * kInvPi;
        // The arc cosine covers only half a turn, so the sign of x picks the side. The angle
        // starts at +z and grows towards +x: (1, 0, 0) lies at 90 degrees and (-1, 0, 0) at 270,
        // so an arc of 180 keeps the first and drops the second.
        const double theta = x > 0.0f ? a : 360.0 - a;
        return theta > arcDegrees;
    }
    // The shape's factor at light-space q, false outside the shape.
    bool shapeFactor(ShaderContext& context, const Vec3<float>& q, bool secondary, Color& f) const {
        auto ramp = [&](float x) {
            return secondary ? colorRange.evaluateSecondary(x, context) : colorRange.evaluate(x, context);
        };
        auto across = [&](float x) {
            return secondary ? penumbra.evaluateSecondary(x, context) : penumbra.evaluate(x, context);
        };
        // A lambda, so that the intensity input is evaluated only once the point is known to be
        // inside the shape.
        auto intensity = [&] {
            return secondary ? intensityInput->calcFloatSecondary(context) : intensityInput->calcFloat(context);
        };
        const float ax = std::fabs(q.x);
        const float ay = std::fabs(q.y);
        const float az = std::fabs(q.z);
        // Distance from the y axis, around which the cylinder and the cone are built.
        const float r = std::sqrt(q.x * q.x + q.z * q.z);
        switch (shape) {
        case 0: {
            if (std::max({ax, ay, az}) >= 1.0f) return false;
            // A rounded distance for the box, with an exponent that changes with the distance from
            // the centre. The centre gives s = 0 and reads the ramp at 1; q = (0.5, 0, 0) gives
            // 0.125 to the power 0.4, about 0.435, and reads it at about 0.565.
            const float s = powf(ax, 3.0f) + powf(ay, 3.0f) + powf(az, 3.0f);
            f = scaled(ramp(1.0f - powf(s, 1.0f / (q.length() + 2.0f))), intensity());
            return true;
        }
        case 1: {
            // The ramp position is 1 at the centre and 0 on the surface.
            const float d = q.length();
            if (d > 1.0f) return false;
            f = scaled(ramp(1.0f - d), intensity());
            return true;
        }
        case 2: {
            if (ay > 1.0f || r > 1.0f) return false;
            // Colour runs along the height and the penumbra ramp across the radius: height 0.25
            // and radius 0.5 read them at 0.75 and 0.5. Both ends of the cylinder fade alike, as
            // the height is taken without its sign.
            f = scaled(ramp(1.0f - ay), across(1.0f - r) * intensity());
            return true;
        }
        case 3: {
            // The cone fills y from -1 to 0, so h runs from 0 to 1 along it.
            const float h = q.y + 1.0f;
            if (h < 0.0f || h > 1.0f) return false;
            // The radius goes linearly from 1 at h = 0 to coneEndRadius at h = 1. With an end
            // radius of 0.5, h = 0.5 gives R = 0.75, and a point at r = 0.3 reads the penumbra
            // ramp at 1 - 0.4 = 0.6.
            const float R = (coneEndRadius - 1.0f) * h + 1.0f;
            // At a closed tip (R = 0) there is no radius to read the ramp across.
            if (!(R > 0.0f) || r > R) return false;
            // Direction 2 reads the colours along the height; other values read them by distance
            // from the light's origin. The other shapes do not use the direction.
            const Color c = ramp(direction == 2 ? h : 1.0f - q.length());
            f = scaled(c, across(1.0f - r / R) * intensity());
            return true;
        }
        default: // no such shape: nothing is lit
            return false;
        }
    }
    Color evaluate(ShaderContext& context, bool secondary) const {
        if (!context.intersection) return colorBlack;
        const Vec3<float> P = context.intersection->position;
        const Vec3<float> q = mtx4TransformPoint(placement.toLight(), P);
        Color f;
        // The arc test needs no shader inputs, so it runs before the ramps and the intensity are
        // evaluated.
        if (outsideArc(q) || !shapeFactor(context, q, secondary, f)) return colorBlack;
        // Both variants read the shadow colour through its first form.
        f = shadowBlend(context, f, shadowColorInput->calcColor(context), 1.0f);
        Color colour;
        {
            // Only the light's colour input sees the spherical coordinates; ramps, intensity and
            // shadow colour have already run with the hit's own UVs.
            LightCoordinates uv(context, sphericalCoords(P, placement), false);
            colour = secondary ? colorInput->calcColorSecondary(context) : colorInput->calcColor(context);
        }
        // The light's colour multiplies the blended result, so it tints the shadow colour as well.
        return Color(colour.r * f.r, colour.g * f.g, colour.b * f.b, colour.a * f.a);
    }

    // 0 is a box, 1 a sphere, 2 a cylinder and 3 a cone, as shapeFactor tests them.
    int shape = 0;
    int direction = 0;
    float arcDegrees = 360.0f;
    float coneEndRadius = 0.0f;
    VexaColorRampAttribute colorRange;
    VexaFloatRampAttribute penumbra;
};

// ---------------------------------------------------------------- blocks

template <typename Geometry, int Code>
VexaLightShader<Geometry, Code>::VexaLightShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaDagNodeBase(node, gammaExponent) {
    // The names are the keys by which setupLight finds the nodes again, so a renamed output has to
    // change in both places.
    addNode("lightIntensity", std::make_unique<LightIntensityNode>());
    addNode("preShadowIntensity", std::make_unique<PreShadowIntensityNode>());
    addNode("shadowColor", std::make_unique<ShadowColorNode>());
    addNode("lightShadowFraction", std::make_unique<ShadowFractionNode>());
}

template <typename Geometry, int Code>
bool VexaLightShader<Geometry, Code>::setupLight(const Mtx4<float>* lightToWorld, const Mtx4<float>* worldToLight,
                                                 const ShadowSampler* sampler, const uint32_t* passBits) {
    // A missing output or one of another type gives null from the cast. All four are checked
    // before the first is changed, so a failure here leaves the block as it was.
    auto* intensity = dynamic_cast<LightIntensityNode*>(getOutputNode("lightIntensity"));
    auto* fraction = dynamic_cast<ShadowFractionNode*>(getOutputNode("lightShadowFraction"));
    auto* preShadow = dynamic_cast<PreShadowIntensityNode*>(getOutputNode("preShadowIntensity"));
    auto* shadow = dynamic_cast<ShadowColorNode*>(getOutputNode("shadowColor"));
    if (!intensity || !fraction || !preShadow || !shadow) return false;
    bool ok = intensity->setLight(lightToWorld, worldToLight, sampler, passBits);
    // Each call stands before "&& ok", so the remaining nodes still receive their light when an
    // earlier one reports failure.
    ok = fraction->setShadowSampler(sampler) && ok;
    ok = preShadow->setLight(lightToWorld, worldToLight) && ok;
    return shadow->setLight(lightToWorld, worldToLight) && ok;
}

// The member definitions and geometry types are in this .cpp, so each light kind must be
// instantiated here for other translation units to link against it.
template class VexaLightShader<PointLightGeometry, kVexaPointLightCode>;
template class VexaLightShader<SpotLightGeometry, kVexaSpotLightCode>;
template class VexaLightShader<DirectionalLightGeometry, kVexaDirectionalLightCode>;
template class VexaLightShader<AmbientLightGeometry, kVexaAmbientLightCode>;
template class VexaLightShader<AreaLightGeometry, kVexaAreaLightCode>;
template class VexaLightShader<VolumeLightGeometry, kVexaVolumeLightCode>;

namespace {

template <typename Block>
std::unique_ptr<ShaderBlock> makeLight(const VFnDependencyNode& node, const BlockServices& services) {
    return std::make_unique<Block>(node, services.gammaExponent);
}

} // namespace

// The codes must match those of the instantiations above. A new light kind needs a geometry, an
// instantiation and an entry here.
void registerTranslateBlocks(BlockClassRegistry& registry) {
    registry.add(kVexaPointLightCode, makeLight<VexaPointLightShader>);
    registry.add(kVexaSpotLightCode, makeLight<VexaSpotLightShader>);
    registry.add(kVexaDirectionalLightCode, makeLight<VexaDirectionalLightShader>);
    registry.add(kVexaAmbientLightCode, makeLight<VexaAmbientLightShader>);
    registry.add(kVexaAreaLightCode, makeLight<VexaAreaLightShader>);
    registry.add(kVexaVolumeLightCode, makeLight<VexaVolumeLightShader>);
    registry.add(kVexaLightInfoCode, makeBlock<VexaLightInfo>);
    registry.add(kVexaLightFogCode, makeBlock<VexaLightFog>);
}

} // namespace kx
