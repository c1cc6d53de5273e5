/*
 * Computes the colour a ray sees in five kinds of environment: a scattering sky, a cube, a chrome
 * studio, a mirror ball and a sphere. Each block's constructor adds an "outColor" and an
 * "outAlpha" node; init() links the named inputs into an array of slots, and the evaluation then
 * reads those slots by index without checking them, so it relies on a successful init(). The ray
 * direction is taken into the environment's space by a matrix, turned into a colour or a UV, and
 * images are read through a scoped UV override on the shared context. Alpha is the luminance of a
 * colour lookup. A separate function at the end gives the Fresnel reflectance.
 */
#include "convert/VexaEnvironments.h"

#include "convert/EnvironmentShaderImp.h"
#include "core/Matrix.h"
#include "raytrace/ShaderContext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

namespace kx {

namespace {

using V3 = Vec3<float>;

float luminanceOf(const Color& c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

V3 normalized(V3 v) { return vec3Normalize(v); }

// Steers the context's current UV set to read (u, v) for one lookup and
// gives the offset the context held back at scope exit, so that nodes
// evaluated after the environment in the same network see their own
// coordinates.
class UVLookup {
public:
    // The offset is chosen so that the hit's UV plus the offset equals (u, v): with a hit UV of
    // (0.2, 0.5), asking for (0.7, 0.5) sets (0.5, 0). The old offset is saved before it is
    // overwritten, so nested lookups unwind correctly.
    UVLookup(ShaderContext& context, float u, float v) : context(context), saved(context.uvOffset) {
        context.uvOffset = Vec2<float>(u, v) - contextHitUV(context);
    }
    ~UVLookup() { context.uvOffset = saved; }
    // A copy would write the saved offset back a second time, at the wrong moment.
    UVLookup(const UVLookup&) = delete;
    UVLookup& operator=(const UVLookup&) = delete;

private:
    ShaderContext& context;
    Vec2<float> saved;
};

// Links `names` in order into `slots`; false at the first that does not
// link (the link error is logged there).
enum class Kind : uint8_t { Float, Color, Bool, Vec2, Vec3, Matrix };

// The kind decides which link function is used and so which calc call is valid on the slot later.
// A null result means the link failed.
ShaderNode* linkOne(const char* name, Kind kind, ShaderBlock& block) {
    switch (kind) {
    case Kind::Float: return ShaderNode::linkFloatInput(name, block);
    case Kind::Color: return ShaderNode::linkColorInput(name, block);
    case Kind::Bool: return ShaderNode::linkBoolInput(name, block);
    case Kind::Vec2: return ShaderNode::linkVec2Input(name, block);
    case Kind::Vec3: return ShaderNode::linkVec3Input(name, block);
    case Kind::Matrix: return ShaderNode::linkMatrixInput(name, block);
    }
    return nullptr;
}

// The shared N makes the compiler reject tables of different lengths, but not tables in a
// different order. Slots after a failed one are left as they were.
template <size_t N>
bool linkAll(ShaderBlock& block, const Kind (&kinds)[N], const char* const (&names)[N], ShaderNode* (&slots)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (!(slots[i] = linkOne(names[i], kinds[i], block))) return false;
    }
    return true;
}

// A float output that is the luminance of a colour output of the same block.
template <typename ColorOutput>
class LuminanceOf : public FloatNode {
public:
    // Only a reference is kept, so the colour node has to live as long as this one; the
    // constructors below hand both to the same block.
    explicit LuminanceOf(ColorOutput& color) : color(color) {}
    // Linking is passed on to the colour node, so its slots are filled even when a network uses
    // the alpha alone. If both outputs are used, the same slots are linked again.
    [[nodiscard]] bool init(ShaderBlock& block) override { return color.init(block); }
    [[nodiscard]] bool prepare(ShaderLinkContext& context) override { return color.prepare(context); }
    // Runs the whole colour evaluation again; nothing is shared with a colour request at the same
    // hit.
    [[nodiscard]] float calcFloat(ShaderContext& context) const override {
        return luminanceOf(color.calcColor(context));
    }

private:
    ColorOutput& color;
};

constexpr Kind kFloat = Kind::Float;
constexpr Kind kColor = Kind::Color;
constexpr Kind kBool = Kind::Bool;
constexpr Kind kVec2 = Kind::Vec2;
constexpr Kind kVec3 = Kind::Vec3;
constexpr Kind kMatrix = Kind::Matrix;

} // namespace

// ---------------------------------------------------------------- sky

namespace {

// The order is a contract with the name and type tables below: an enumerator is the index into
// both and into the slots. A new input has to be inserted at the same place in all three.
enum SkyInput {
    SkyPlacement, SkyDirection, SkyOrigin, SkyTotalBrightness, SkySunBrightness, SkyHaloBrightness, SkyElevation,
    SkyAzimuth, SkySize, SkyBlur, SkySkyBrightness, SkySkyRadius, SkyFloorAltitude, SkyCloudBrightness, SkyDensity,
    SkyUseTexture, SkyThreshold, SkyPower, SkyAltitude, SkyHaloSize, SkySkySamples, SkyCloudSamples,
    SkyFloorSamples, SkyFloorColor, SkyCloudTexture, SkyHasFloor, SkyThickness, SkyAirDensity, SkyDustDensity,
    SkyInputCount
};

const char* const kSkyNames[SkyInputCount] = {
    "placementMatrix", "rayDirectionWorld", "rayOrigin",     "totalBrightness", "sunBrightness", "haloBrightness",
    "elevation",       "azimuth",           "size",          "blur",            "skyBrightness", "skyRadius",
    "floorAltitude",   "cloudBrightness",   "density",       "useTexture",      "threshold",     "power",
    "altitude",        "haloSize",          "skySamples",    "cloudSamples",    "floorSamples",  "floorColor",
    "cloudTexture",    "hasFloor",          "skyThickness",  "airDensity",      "dustDensity"};

constexpr Kind kSkyTypes[SkyInputCount] = {
    kMatrix, kVec3,  kVec3,  kFloat, kColor, kColor, kFloat, kFloat, kFloat, kFloat,
    kColor,  kFloat, kFloat, kColor, kFloat, kBool,  kFloat, kFloat, kFloat, kFloat,
    kFloat,  kFloat, kFloat, kColor, kFloat, kBool,  kFloat, kFloat, kFloat};

// Extinction with the exponent capped, so that no exponential underflows.
float extinction(float x) { return std::exp(-std::min(x, 20.0f)); }

struct Rgb {
    float r = 0, g = 0, b = 0;
    Rgb operator+(const Rgb& o) const { return {r + o.r, g + o.g, b + o.b}; }
    Rgb operator*(const Rgb& o) const { return {r * o.r, g * o.g, b * o.b}; }
    Rgb operator*(float s) const { return {r * s, g * s, b * s}; }
};

Rgb rgbOf(const Color& c) { return {c.r, c.g, c.b}; }
Rgb extinctionOf(const Rgb& k, float scale) {
    return {extinction(k.r * scale), extinction(k.g * scale), extinction(k.b * scale)};
}

// What one evaluation of the sky settles before it marches.
struct SkyFrame {
    V3 sun;       // S, unit
    V3 direction; // D, unit or zero
    float thickness = 0; // T
    float radius = 0;    // R
    float top = 0;       // Rtop
    Rgb k;               // extinction per channel
    Rgb skyColor;

    // The light scattered in along o + t·D between t0 and t1 with n steps.
    [[nodiscard]] Rgb inScatter(float n, const V3& o, float t0, float t1) const {
        // No atmosphere, an empty stretch or less than one sample scatters nothing. This also
        // keeps the divisions by n and thickness valid.
        if (thickness <= 0.0f || t1 <= t0 || n < 1.0f) return {};
        Rgb sum;
        const float span = t1 - t0;
        // Walks from the far end back to t0. With n = 4, t0 = 0 and a span of 8 the samples lie at
        // 6, 4, 2 and 0, so t0 is sampled and t1 is not.
        for (float i = 1.0f; i <= n; i += 1.0f) {
            const float t = (n - i) * span / n + t0;
            const V3 X = o + direction * t;
            const float len = X.length();
            const float xs = X.dot(sun);
            // The square root of q, less xs, is the distance from X along the sun direction to the
            // top of the atmosphere. The difference of squares is written as a product to keep
            // precision when both radii are large and close.
            const float q = std::max((top - len) * (len + top) + xs * xs, 0.0f);
            // The light's path is the way from the sun to X plus the way back to t0, in units of
            // the thickness. Subtracting 1 makes the shortest path from the ground free: at height
            // R with the sun overhead the way up is T, so v = T / T - 1 = 0.
            const float v = (std::sqrt(q) - xs + (t - t0)) / thickness - 1.0f;
            sum = sum + extinctionOf(k, v);
        }
        // The step length span / n, again in units of the thickness, turns the sum into an
        // integral.
        return k * skyColor * sum * (span / (n * thickness));
    }
};

} // namespace

class VexaEnvSky::OutColor : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override { return linkAll(block, kSkyTypes, kSkyNames, in); }
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;

private:
    // Inputs are evaluated at each call, under the UV offset in force at that moment. That is why
    // the place of a call relative to a UVLookup matters.
    [[nodiscard]] float f(SkyInput i, ShaderContext& c) const { return in[i]->calcFloat(c); }
    [[nodiscard]] Rgb rgb(SkyInput i, ShaderContext& c) const { return rgbOf(in[i]->calcColor(c)); }

    ShaderNode* in[SkyInputCount] = {};
};

// The frame is settled first, then a ray that meets the floor returns on its own path. Other rays
// collect, from far to near, the scattering above the cloud layer, the sun and its halo, the
// cloud, and last the haze between the eye and the layer. The order matters because each nearer
// layer dims what has been gathered behind it.
Color VexaEnvSky::OutColor::calcColor(ShaderContext& context) const {
    const float azimuth = f(SkyAzimuth, context);
    const float elevation = f(SkyElevation, context);
    SkyFrame frame;
    // Azimuth and elevation go into the functions as radians, while the sizes below are converted
    // from degrees. Both angles at zero give (0, 0, -1). The normalisation is needed because the
    // three terms do not have unit length for every pair of angles.
    frame.sun = normalized(V3(std::sin(azimuth), std::sin(elevation), -std::cos(azimuth) * std::cos(elevation)));
    const V3& S = frame.sun;
    const auto radians = [](float degrees) { return static_cast<float>(degrees * std::numbers::pi / 180.0); };
    const float sunR = radians(f(SkySize, context));
    // Kept above zero because the halo's falloff divides by it.
    const float blurR = std::max(radians(f(SkyBlur, context)), 1e-4f);
    const float haloR = radians(f(SkyHaloSize, context));
    float T = f(SkyThickness, context);
    // The thickness is the unit of the optical depths and a divisor throughout, so zero is
    // replaced by a very thin layer.
    if (T == 0.0f) T = 1e-4f;
    frame.thickness = T;
    const float floorAltitude = f(SkyFloorAltitude, context);
    // A floor below zero thins the air: with T = 1 and an altitude of -0.5 the factor is 1 / (1 +
    // 1) = 0.5.
    const float floorFactor = floorAltitude >= 0.0f ? 1.0f : T / (T - 2.0f * floorAltitude);
    const float dust = f(SkyDustDensity, context);
    const float air = f(SkyAirDensity, context);
    // Blue has the largest coefficients and red the smallest, so long paths lose blue first. This
    // is what reddens a low sun.
    frame.k = Rgb{(0.61f * dust + 0.37f * air) * floorFactor, (0.68f * dust + 0.47f * air) * floorFactor,
                  (dust + air) * floorFactor};
    const Rgb& k = frame.k;
    const float B = f(SkyTotalBrightness, context);
    frame.skyColor = rgb(SkySkyBrightness, context) * B;
    const Rgb sunC = rgb(SkySunBrightness, context) * B;
    const Rgb haloC = rgb(SkyHaloBrightness, context) * B;
    const Rgb cloudC = rgb(SkyCloudBrightness, context) * B;

    const Mtx4<float> M = in[SkyPlacement]->calcMatrix(context);
    // The origin is transformed as a point and the direction as a vector, so the placement's
    // translation moves only the former. P matters for the floor alone; the sky is computed from
    // O.
    const V3 P = mtx4TransformPoint(M, in[SkyOrigin]->calcVec3(context));
    frame.direction = normalized(mtx4TransformVector(M, in[SkyDirection]->calcVec3(context)));
    const V3& D = frame.direction;
    // The radius is given in thicknesses and is at least 4 units: skyRadius 10 with T = 0.5 gives
    // 5, skyRadius 2 with T = 1 gives 4.
    const float R = std::max(f(SkySkyRadius, context) * T, 4.0f);
    frame.radius = R;
    const float Rtop = R + T;
    frame.top = Rtop;
    // The planet's centre is the coordinate origin, which puts a viewer on the ground at height R.
    const V3 O(0.0f, R, 0.0f);

    const bool hasFloor = in[SkyHasFloor]->calcBool(context);
    float disc = 0.0f;
    float bFloor = 0.0f;
    if (D.y < 0.0f && hasFloor) {
        // The floor is met as a sphere of radius R with the eye h above its centre. For R = 4, h =
        // 5 and a ray straight down, bFloor = 5 and disc = 16 - (25 - 25) = 16, so the floor is 5
        // - 4 = 1 away. With D.y = -0.5 disc is 16 - (25 - 6.25) = -2.75: the ray passes over the
        // horizon and is treated as sky.
        const float h = P.y + R - floorAltitude;
        bFloor = -D.y * h;
        disc = R * R - (h * h - bFloor * bFloor);
    }
    const auto result = [](const Rgb& c) { return Color(c.r, c.g, c.b, 0.0f); };

    if (disc > 0.0f) {
        // An eye at or below the floor has no valid view of it and gets a plain red marker.
        if (P.y <= floorAltitude) return Color(1.0f, 0.0f, 0.0f, 0.0f);
        const float t = bFloor - std::sqrt(disc);
        Rgb F;
        {
            // One repeat of the floor image spans ten units, with its middle under the placement's
            // origin. The inner scope ends the override before the sample count is read, so that
            // input sees its own coordinates.
            const UVLookup lookup(context, (D.x * t + P.x) * 0.1f + 0.5f, (D.z * t + P.z) * 0.1f + 0.5f);
            F = rgb(SkyFloorColor, context);
        }
        // The 0.2 keeps some light on the floor when the sun is at the horizon: the factor is 0.16
        // · B there and 0.96 · B with the sun overhead.
        F = F * ((S.y + 0.2f) * B * 0.8f);
        const float n = f(SkyFloorSamples, context);
        // Without samples both the scattering and the dimming over the distance are left out.
        if (n <= 0.0f) return result(F);
        const Rgb L = frame.inScatter(n, V3(0.0f, R - floorAltitude + P.y, 0.0f), 0.0f, t);
        // The floor is dimmed over its distance, then the light scattered in front of it is added.
        return result(extinctionOf(k, t / T) * F + L);
    }

    // Without a floor the sky below the horizon mirrors the sky above it.
    const float Dy = (!hasFloor && D.y < 0.0f) ? -D.y : D.y;
    const float hc = std::max(f(SkyAltitude, context), 0.01f) * T;
    const float Rc = R + hc;
    const float b = Dy * R;
    // Distance along the ray to the cloud sphere, and on the next line to the top of the
    // atmosphere. Straight up with R = 4 and hc = 0.5, b = 4 and tc = sqrt(4.25 + 16) - 4 = 0.5.
    const float tc = std::sqrt((Rc - R) * (Rc + R) + b * b) - b;
    const float tTop = std::sqrt((Rtop - R) * (Rtop + R) + b * b) - b;
    const float skySamples = f(SkySkySamples, context);
    // Covers only the stretch above the clouds; the one below is added at the end, so that it lies
    // in front of them.
    Rgb L = skySamples > 0.0f ? frame.inScatter(skySamples, O, tc, tTop) : Rgb{};

    const V3 Q(D.x * tc, Dy * tc + R, D.z * tc);
    const float r = Q.dot(S);
    const float lenQ = Q.length();
    // The sunlight's way from the crossing point Q to the top of the atmosphere. It sets how much
    // of the sun's colour survives, for the disc, the halo and the cloud alike.
    const float ds = std::sqrt(std::max((Rtop - lenQ) * (lenQ + Rtop) + r * r, 0.0f)) - r;
    const Rgb tr = extinctionOf(k, ds / T);
    const Rgb sunL = sunC * tr;

    const float c = std::max(D.dot(S), 0.0f);
    // Distances from the sun are measured as the sine of the angle to it and compared with radii
    // in radians, which agree for small angles. Directions facing away have c clamped to 0 and so
    // count as s = 1.
    const float s = std::sqrt(std::max(1.0f - c * c, 0.0f));
    if (s < sunR) {
        L = L + sunL;
    } else {
        const float d = s - sunR;
        const float x = (d / blurR) * (d / blurR);
        if (s < sunR + 1.0f) {
            const float e = x > 20.0f ? 4.5e-5f : std::exp(-0.5f * x) * d;
            // Near the disc a white glow falling linearly from the rim joins the coloured halo,
            // and both are tinted by the dimmed sun.
            L = L + (haloC * e + Rgb{1.0f - d, 1.0f - d, 1.0f - d}) * sunL;
        } else {
            // At x = 20 the exponential has fallen to exp(-10), about 4.5e-5; the constant takes
            // over from there.
            const float e = x > 20.0f ? 4.5e-5f : std::exp(-0.5f * x);
            L = L + haloC * sunL * e;
        }
    }

    if (in[SkyUseTexture]->calcBool(context)) {
        float a = 0.0f;
        {
            // The cloud image is laid out by horizontal distance in units of the layer's height,
            // so raising the layer does not by itself stretch the pattern by its height.
            const UVLookup lookup(context, D.x * tc / hc * 0.1f + 0.5f, D.z * tc / hc * 0.1f + 0.5f);
            a = f(SkyCloudTexture, context) + f(SkyThreshold, context);
        }
        // From a = 1 upwards the sky is clear here and L stays untouched.
        if (a < 1.0f) {
            // dd is the cloud's density and o the share of light let through. Density 1, power 1
            // and a = 0.25 give dd = 0.75 and o = 0.25. The lower bounds keep the power and the
            // logarithm below finite.
            const float dd = std::max(f(SkyDensity, context) * (1.0f - a), 1e-6f);
            const float o = std::max(1.0f - std::pow(dd, f(SkyPower, context)), 1e-6f);
            const float tau = 1.0f - o;
            const Rgb cloud = cloudC * (tr.g * tau);
            // The term of the sun behind the cloud (cosC < 0) reads a colour
            // slot no attribute feeds: it counts as black and adds nothing.
            const float g = std::log(o) * o * -2.71828f;
            const float hz = ((s - sunR) / haloR) * ((s - sunR) / haloR);
            // Also 0 for a halo of no size (hz infinite or undefined).
            const float q = hz < 20.0f ? g * std::exp(-0.5f * hz) : 0.0f;
            // Replaces L instead of adding to it, because the cloud hides part of the sky and sun
            // gathered so far.
            L = sunL * q + L * o + cloud;
        }
    }

    const float cloudSamples = f(SkyCloudSamples, context);
    // The haze in front of the layer dims all that was gathered and adds its own light. With no
    // cloud samples both effects are skipped.
    if (cloudSamples > 0.0f) L = extinctionOf(k, tc / T) * L + frame.inScatter(cloudSamples, O, 0.0f, tc);
    return result(L);
}

class VexaEnvSky::OutAlpha : public LuminanceOf<VexaEnvSky::OutColor> {
    using LuminanceOf::LuminanceOf;
};

VexaEnvSky::VexaEnvSky(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    auto color = std::make_unique<OutColor>();
    // The reference has to be taken before `color` is moved from. The node itself stays at its
    // address when the pointer changes hands.
    auto alpha = std::make_unique<OutAlpha>(*color);
    addNode("outColor", std::move(color));
    addNode("outAlpha", std::move(alpha));
}

// ---------------------------------------------------------------- cube

namespace {

// The evaluation addresses these slots by plain number, so the position of each name is fixed.
const char* const kCubeNames[] = {"rayDirectionWorld", "placementMatrix", "rayOrigin", "left", "right",
                                  "top", "bottom", "front", "back", "infiniteSize"};
constexpr Kind kCubeTypes[] = {kVec3, kMatrix, kVec3, kColor, kColor, kColor, kColor, kColor, kColor, kBool};

} // namespace

class VexaEnvCube::OutColor : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override { return linkAll(block, kCubeTypes, kCubeNames, in); }

    [[nodiscard]] Color calcColor(ShaderContext& context) const override {
        const Mtx4<float> M = in[1]->calcMatrix(context);
        // Left unnormalised, since only ratios of the components and points along the ray are
        // used.
        const V3 D = mtx4TransformVector(M, in[0]->calcVec3(context));
        // No direction meets no face.
        if (D.lengthSquared() == 0.0f) return colorBlack;
        int axis = 0;
        V3 Q;
        if (in[9]->calcBool(context)) {
            // An infinitely large cube is seen from its centre, so the largest component picks the
            // face; on a tie the lower axis stays. D = (2, 1, -1) gives axis 0 and Q = (1, 0.75,
            // 0.25), hence the right face at u = 0.25, v = 0.75.
            for (int i = 1; i < 3; ++i) {
                if (std::fabs(D[i]) > std::fabs(D[axis])) axis = i;
            }
            Q = (D / std::fabs(D[axis]) + V3(1, 1, 1)) * 0.5f;
        } else {
            const V3 O = mtx4TransformPoint(M, in[2]->calcVec3(context));
            // The finite cube spans -1 to 1 and is drawn from inside only; an origin on or beyond
            // a face sees black.
            if (std::fabs(O.x) >= 1.0f || std::fabs(O.y) >= 1.0f || std::fabs(O.z) >= 1.0f) return colorBlack;
            float tMin = 0.0f;
            for (int i = 0; i < 3; ++i) {
                // From inside, the ray leaves through the nearest of the three planes it heads to.
                // The first axis is taken unconditionally, so tMin needs no large starting value.
                const float t = ((D[i] >= 0.0f ? 1.0f : -1.0f) - O[i]) / D[i];
                if (i == 0 || t < tMin) {
                    tMin = t;
                    axis = i;
                }
            }
            Q = (O + D * tMin + V3(1, 1, 1)) * 0.5f;
        }
        // Faces: right, left, top, bottom, front, back.
        const int face = 2 * axis + (D[axis] < 0.0f ? 1 : 0);
        // Maps that face order to slot numbers, as "left" is linked before "right". A negative y
        // direction gives face 3 and so slot 6, "bottom".
        static constexpr int kFaceInput[6] = {4, 3, 5, 6, 7, 8};
        const float u = axis == 0 ? Q.z : Q.x;
        const float v = axis == 2 ? Q.y : (axis == 0 ? Q.y : Q.z);
        // Has to stay alive through the return expression: the face's colour is computed before
        // the destructor puts the offset back.
        const UVLookup lookup(context, u, v);
        return in[kFaceInput[face]]->calcColor(context);
    }

private:
    ShaderNode* in[10] = {};
};

VexaEnvCube::VexaEnvCube(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    auto color = std::make_unique<OutColor>();
    auto alpha = std::make_unique<LuminanceOf<OutColor>>(*color);
    addNode("outColor", std::move(color));
    addNode("outAlpha", std::move(alpha));
}

// ---------------------------------------------------------------- chrome

namespace {

// As with the sky, an enumerator is the index into the names, the types and the slots, and all
// three must be kept in step.
enum ChromeInput {
    ChDirection, ChPlacement, ChWorldToEye, ChOrigin, ChLightWidth, ChLightWidthGain, ChLightWidthOffset,
    ChLightDepth, ChLightDepthGain, ChLightDepthOffset, ChSkyColor, ChZenithColor, ChLightColor, ChGridWidth,
    ChGridWidthGain, ChGridWidthOffset, ChGridDepth, ChGridDepthGain, ChGridDepthOffset, ChFloorAltitude,
    ChRealFloor, ChGridColor, ChFloorColor, ChHorizonColor, ChInputCount
};

const char* const kChromeNames[ChInputCount] = {
    "rayDirectionWorld", "placementMatrix", "matrixWorldToEye", "rayOrigin",       "lightWidth",
    "lightWidthGain",    "lightWidthOffset", "lightDepth",      "lightDepthGain",  "lightDepthOffset",
    "skyColor",          "zenithColor",     "lightColor",       "gridWidth",       "gridWidthGain",
    "gridWidthOffset",   "gridDepth",       "gridDepthGain",    "gridDepthOffset", "floorAltitude",
    "realFloor",         "gridColor",       "floorColor",       "horizonColor"};
constexpr Kind kChromeTypes[ChInputCount] = {kVec3,  kMatrix, kMatrix, kVec3,  kFloat, kFloat, kFloat, kFloat,
                                               kFloat, kFloat,  kColor,  kColor, kColor, kFloat, kFloat, kFloat,
                                               kFloat, kFloat,  kFloat,  kFloat, kBool,  kColor, kColor, kColor};

// Rounds down for negative values too: -0.25 gives 0.75, so the pattern runs on through zero
// without a mirrored seam.
float fractionOf(float x) { return x - std::floor(x); }

// Stripes and depth lines stay within this squared radius of the plane's
// centre.
constexpr float kChromeReach = 200.0f;

} // namespace

class VexaEnvChrome::OutColor : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override { return linkAll(block, kChromeTypes, kChromeNames, in); }

    [[nodiscard]] Color calcColor(ShaderContext& context) const override {
        const Mtx4<float> M = in[ChPlacement]->calcMatrix(context);
        const V3 D = mtx4TransformVector(M, in[ChDirection]->calcVec3(context));
        // The height of the direction picks the half and serves as blend weight below. It stays
        // within -1 and 1 as long as the transformed direction is no longer than one unit.
        const float a = D.y;
        if (a >= 0.0f) {
            // Projects the direction onto the plane at height 1. A level ray has a = 0 and no
            // finite point there; the reach test then fails and the plain sky colour results.
            const V3 p = D / a;
            const float x = p.x * f(ChLightWidthGain, context) + f(ChLightWidthOffset, context);
            const float z = p.z * f(ChLightDepthGain, context) + f(ChLightDepthOffset, context);
            // A light is a rectangle in each cell, so both fractions have to be inside. With width
            // 0.5, gain 1 and offset 0, p.x = 2.25 is inside and 2.75 is not.
            if (fractionOf(x) < f(ChLightWidth, context) && fractionOf(z) < f(ChLightDepth, context) &&
                p.x * p.x + p.z * p.z < kChromeReach)
                return in[ChLightColor]->calcColor(context);
            return colorAdd(colorScale(in[ChZenithColor]->calcColor(context), a),
                            colorScale(in[ChSkyColor]->calcColor(context), 1.0f - a));
        }
        V3 Q;
        float h = 1.0f;
        if (in[ChRealFloor]->calcBool(context)) {
            Q = mtx4TransformPoint(M, in[ChOrigin]->calcVec3(context));
            h = f(ChFloorAltitude, context);
            // The negated comparison also turns away a height that is not a number. Only an eye
            // above the floor can see it.
            if (!(Q.y > h)) return colorBlack;
        }
        // Follows the ray to height h. From an eye at height 3 over a floor at 1 with a = -0.5 the
        // factor is -2 / -0.5 = 4, which lowers y by 2.
        const V3 H = Q + D * ((h - Q.y) / a);
        const float x = H.x * f(ChGridWidthGain, context) + f(ChGridWidthOffset, context);
        const float z = H.z * f(ChGridDepthGain, context) + f(ChGridDepthOffset, context);
        // Either fraction is enough here, which draws lines instead of patches. Lines across the
        // width run on to the horizon, while the depth lines end at the reach.
        if (fractionOf(x) < f(ChGridWidth, context) ||
            (fractionOf(z) < f(ChGridDepth, context) && H.x * H.x + H.z * H.z < kChromeReach))
            return in[ChGridColor]->calcColor(context);
        return colorAdd(colorScale(in[ChFloorColor]->calcColor(context), -a),
                        colorScale(in[ChHorizonColor]->calcColor(context), 1.0f + a));
    }

private:
    [[nodiscard]] float f(ChromeInput i, ShaderContext& c) const { return in[i]->calcFloat(c); }

    ShaderNode* in[ChInputCount] = {};
};

VexaEnvChrome::VexaEnvChrome(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    auto color = std::make_unique<OutColor>();
    auto alpha = std::make_unique<LuminanceOf<OutColor>>(*color);
    addNode("outColor", std::move(color));
    addNode("outAlpha", std::move(alpha));
}

// ---------------------------------------------------------------- ball

namespace {

// Index into the ball's names, types and slots, so the order is shared by all of them.
enum BallInput {
    BallImage, BallDirection, BallPlacement, BallEyeSpace, BallWorldToEye, BallInclination, BallElevation,
    BallSkyRadius, BallBottom, BallTop, BallLeft, BallRight, BallFront, BallBack, BallReflect, BallOrigin,
    BallInputCount
};

const char* const kBallNames[BallInputCount] = {
    "image",  "rayDirectionWorld", "placementMatrix", "eyeSpace", "matrixWorldToEye", "inclination",
    "elevation", "skyRadius", "bottom", "top", "left", "right", "front", "back", "reflect", "rayOrigin"};
constexpr Kind kBallTypes[BallInputCount] = {kColor, kVec3,  kMatrix, kBool,  kMatrix, kFloat, kFloat, kFloat,
                                               kFloat, kFloat, kFloat,  kFloat, kFloat,  kFloat, kBool,  kVec3};

// A radius, wall distance or elevation smaller than this counts as switched off.
constexpr float kBallMinimum = 1e-4f;

// Reads a node through its primary or its secondary slot.
template <bool Secondary>
struct Slot {
    static float f(const ShaderNode& n, ShaderContext& c) {
        return Secondary ? n.calcFloatSecondary(c) : n.calcFloat(c);
    }
    static Color color(const ShaderNode& n, ShaderContext& c) {
        return Secondary ? n.calcColorSecondary(c) : n.calcColor(c);
    }
    static V3 vec3(const ShaderNode& n, ShaderContext& c) { return Secondary ? n.calcVec3Secondary(c) : n.calcVec3(c); }
};

} // namespace

class VexaEnvBall::OutColor : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override { return linkAll(block, kBallTypes, kBallNames, in); }
    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade<false>(context); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return shade<true>(context); }

private:
    template <bool Secondary>
    [[nodiscard]] Color shade(ShaderContext& context) const;

    ShaderNode* in[BallInputCount] = {};
};

// The primary and secondary variants share this code. Colours, floats and vectors follow the
// chosen slot, while the switches and matrices are read through the primary one in both.
template <bool Secondary>
Color VexaEnvBall::OutColor::shade(ShaderContext& context) const {
    using S = Slot<Secondary>;
    const ShaderNode& image = *in[BallImage];
    // A constant image looks the same from everywhere, so the geometry is skipped, including the
    // red marker.
    if (image.isConstant()) return S::color(image, context);
    const auto f = [&](BallInput i) { return S::f(*in[i], context); };
    const V3 V = in[BallReflect]->calcBool(context) ? S::vec3(*in[BallDirection], context) : V3(0, 1, 0);
    V3 W;
    if (in[BallEyeSpace]->calcBool(context)) {
        // In eye space only the direction counts; the ball and its walls are not looked at.
        W = mtx4TransformVector(in[BallWorldToEye]->calcMatrix(context), V);
    } else {
        const Mtx4<float> M = in[BallPlacement]->calcMatrix(context);
        const V3 O = mtx4TransformPoint(M, S::vec3(*in[BallOrigin], context));
        W = mtx4TransformVector(M, V);
        const float bottom = f(BallBottom);
        // The nearest surface wins: the sphere and each wall replace H only with a smaller t. The
        // starting H remains if nothing is reached.
        float tMax = 1e7f;
        V3 H(bottom, bottom, bottom);
        bool hit = false;
        bool outside = false;
        const float radius = f(BallSkyRadius);
        if (std::fabs(radius) >= kBallMinimum) {
            hit = true;
            // The exit of O + t·W through the sphere, for any length of W.
            const float ww = W.dot(W);
            const float b = O.dot(W);
            const float oo = O.dot(O);
            outside = oo > radius * radius;
            if (!outside && ww > 0.0f) {
                // Solves |O + t·W|² = radius² for the larger root. From the centre with W = (0, 0,
                // 2) and radius 4, ww = 4 and q = 64, so t = 8 / 4 = 2 and H = (0, 0, 4).
                const float q = b * b - ww * (oo - radius * radius);
                const float t = (std::sqrt(std::max(q, 0.0f)) - b) / ww;
                if (t < tMax) {
                    H = O + W * t;
                    tMax = t;
                }
            }
        }
        // One plane per axis, on the side the ray heads to: y, z, then x.
        struct Planes {
            int axis;
            BallInput negative, positive;
        };
        static constexpr Planes kPlanes[3] = {{1, BallBottom, BallTop}, {2, BallBack, BallFront},
                                              {0, BallLeft, BallRight}};
        for (const Planes& planes : kPlanes) {
            const int i = planes.axis;
            const float low = f(planes.negative);
            const float high = f(planes.positive);
            float plane = 0.0f;
            if (std::fabs(low) >= kBallMinimum && W[i] < 0.0f) {
                // The lower walls are given as positive distances from the centre: a bottom of 2
                // puts the plane at y = -2.
                plane = -low;
                if (O[i] < plane) outside = true;
            } else if (std::fabs(high) >= kBallMinimum && W[i] > 0.0f) {
                plane = high;
                if (O[i] > plane) outside = true;
            } else {
                // A wall that is switched off, or that the ray runs parallel to, takes no part.
                continue;
            }
            hit = true;
            const float t = (plane - O[i]) / W[i];
            if (t < tMax) {
                H = O + W * t;
                // Put exactly on the wall, free of the rounding in O + W · t.
                H[i] = plane;
                tMax = t;
            }
        }
        // The lookup direction becomes the one from the centre to the point hit, which makes the
        // image shift as the origin moves. With neither ball nor walls the ray's direction is
        // kept.
        if (hit) W = normalized(H);
        // An origin outside the ball or its box is marked in red.
        if (outside) return Color(1.0f, 0.0f, 0.0f, 0.0f);
    }
    const float inclination = f(BallInclination);
    if (inclination > 0.0f) {
        const float c = std::cos(inclination), s = std::sin(inclination);
        // Turns about the y axis; the elevation then turns the result about x, so the two steps
        // cannot be swapped.
        W = V3(W.x * c - W.z * s, W.y, W.z * c + W.x * s);
    }
    const float elevation = f(BallElevation);
    if (std::fabs(elevation) >= kBallMinimum) {
        const float c = std::cos(elevation), s = std::sin(elevation);
        W = V3(W.x, W.y * c - W.z * s, W.y * s + W.z * c);
    }
    // Half of W plus the z axis is the normal a mirror ball needs to reflect the view into W; its
    // x and y are the place on the ball's image. W = (0, 0, 1) gives the middle (0.5, 0.5), W =
    // (1, 0, 0) gives u of about 0.85.
    V3 m(0.5f * W.x, 0.5f * W.y, 0.5f * (W.z + 1.0f));
    const float len2 = m.lengthSquared();
    // W = (0, 0, -1) makes m zero; skipping the division leaves x and y at 0 and so reads the
    // middle of the image.
    if (len2 > 0.0f) {
        const float len = std::sqrt(len2);
        m.x /= len;
        m.y /= len;
    }
    const UVLookup lookup(context, (m.x + 1.0f) * 0.5f, (m.y + 1.0f) * 0.5f);
    return S::color(image, context);
}

VexaEnvBall::VexaEnvBall(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    auto color = std::make_unique<OutColor>();
    auto alpha = std::make_unique<LuminanceOf<OutColor>>(*color);
    addNode("outColor", std::move(color));
    addNode("outAlpha", std::move(alpha));
}

// ---------------------------------------------------------------- sphere

namespace {

// The lookup of the sphere's image along one direction input: "image",
// "shearUV", "flip", the direction, "placementMatrix".
class SphereLookup {
public:
    // Only the pointer is kept until init(), so the name needs lasting storage such as a string
    // literal.
    explicit SphereLookup(const char* directionName) : directionName(directionName) {}

    [[nodiscard]] bool init(ShaderBlock& block) {
        const char* const names[5] = {"image", "shearUV", "flip", directionName, "placementMatrix"};
        static constexpr Kind types[5] = {kColor, kVec2, kBool, kVec3, kMatrix};
        return linkAll(block, types, names, in);
    }

    [[nodiscard]] Color lookUp(ShaderContext& context) const {
        const ShaderNode& image = *in[0];
        if (image.isConstant()) return image.calcColor(context);
        // Unit length is needed for the arc cosine below.
        const V3 D = normalized(mtx4TransformVector(in[4]->calcMatrix(context), in[3]->calcVec3(context)));
        const Vec2<float> shear = in[1]->calcVec2(context);
        // Measured from straight down: D.y = -1 gives 0 and D.y = 1 gives pi. The clamp catches
        // rounding just past 1, for which the arc cosine is undefined.
        const float theta = std::acos(std::clamp(-D.y, -1.0f, 1.0f));
        const float halfPi = std::numbers::pi_v<float> / 2.0f;
        const float phi = D.x != 0.0f ? std::atan2(D.x, D.z) : (D.z >= 0.0f ? halfPi : -halfPi);
        // Both angles are brought to the range 0 to 1. D = (1, 0, 0) gives phi = pi / 2 and f =
        // 0.75, with theta = pi / 2 and g = 0.5.
        const float f = phi * (1.0f / (2.0f * std::numbers::pi_v<float>)) + 0.5f;
        const float g = theta * (1.0f / std::numbers::pi_v<float>);
        const bool flip = in[2]->calcBool(context);
        // Each coordinate is shifted in proportion to the other's distance from the middle, so the
        // image's centre stays put. With f = 0.5, g = 0.75 and shear.x = 0.2, u is 0.55. Flipping
        // swaps the axes after the shear, which stays tied to its own angle.
        const float u = flip ? g + (f - 0.5f) * shear.y : f + (g - 0.5f) * shear.x;
        const float v = flip ? f + (g - 0.5f) * shear.x : g + (f - 0.5f) * shear.y;
        const UVLookup uv(context, u, v);
        return image.calcColor(context);
    }

private:
    const char* directionName;
    ShaderNode* in[5] = {};
};

} // namespace

class VexaEnvSphere::OutColor : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override { return lookup.init(block); }
    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return lookup.lookUp(context); }

private:
    SphereLookup lookup{"rayDirectionWorld"};
};

// Has a lookup with slots of its own because its direction comes from another input than the
// colour's; a change of one does not reach the other.
class VexaEnvSphere::OutAlpha : public FloatNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override { return lookup.init(block); }
    [[nodiscard]] float calcFloat(ShaderContext& context) const override {
        return luminanceOf(lookup.lookUp(context));
    }

private:
    SphereLookup lookup{"rayDirection"};
};

VexaEnvSphere::VexaEnvSphere(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<OutColor>());
    addNode("outAlpha", std::make_unique<OutAlpha>());
}

// ---------------------------------------------------------------- Fresnel

float fresnelReflectance(float cosTheta, float n) {
    // A cosine below zero is treated as grazing, and the upper cap makes head-on views share the
    // value at 0.99. For n = 1.5 that is about 0.04.
    const float c = std::clamp(cosTheta, 0.0f, 0.99f);
    const float sin2 = 1.0f - c * c;
    const float n2 = n * n;
    const float w = n2 - sin2;
    // Total internal reflection, possible only for n below 1: n = 0.5 and c = 0.5 give w = 0.25 -
    // 0.75 = -0.5.
    if (w < 0.0f) return 1.0f;
    const float e = std::sqrt(w);
    // The amplitudes of the two polarisations; unpolarised light reflects the mean of their
    // squares.
    const float rs = (c - e) / (c + e);
    const float rp = (n2 * c - e) / (n2 * c + e);
    return 0.5f * (rs * rs + rp * rp);
}

} // namespace kx
