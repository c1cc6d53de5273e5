/*
 * Shades water over a wave field and gives out colour, transparency, foam and displacement as
 * separate nodes of one block. Each node links its inputs in init, precomputes its ramps in
 * prepare and is then sampled through its calc method. Colour, transparency and foam go through
 * one shared node that turns the wave inputs into foam and height, while displacement keeps wave
 * links of its own. Colour and transparency also run the same transmission step, which rewrites
 * the transparency colour passed to it, so the water colour can be settled only after it has run.
 */
#include "convert/materials/VexaOceanShader.h"

#include "convert/VexaEnvironments.h"
#include "convert/materials/MaterialOutputNodes.h"
#include "convert/materials/SurfaceShaderNode.h"
#include "core/Geometry.h"
#include "gi/BlackDiffuseScope.h"
#include "lights/LightSource.h"
#include "raytrace/ShaderContext.h"
#include "scene/LightIterator.h"
#include "shading/StructuralNodes.h"
#include "shading/interfaces/PassBits.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kx {

namespace {

using V3 = Vec3<float>;

// Links `names` in order into `slots`; false at the first failure (the link
// operation has reported it).
struct Linker {
    ShaderBlock& block;
    // Once a link fails this stays false: the failing slot is left null, and the slots after it
    // keep the value they had.
    bool ok = true;
    Linker& operator()(ShaderNode*& slot, ShaderNode* (*link)(const std::string&, ShaderBlock&), const char* name) {
        if (ok) ok = (slot = link(name, block)) != nullptr;
        return *this;
    }
    Linker& ramp(VexaFloatRampAttribute& r, const char* name) {
        if (ok) ok = r.link(name, block);
        return *this;
    }
};

constexpr auto F = &ShaderNode::linkFloatInput;
constexpr auto C = &ShaderNode::linkColorInput;
constexpr auto I = &ShaderNode::linkIntInput;
constexpr auto B = &ShaderNode::linkBoolInput;
constexpr auto V = &ShaderNode::linkVec3Input;
constexpr auto V2 = &ShaderNode::linkVec2Input;
constexpr auto M = &ShaderNode::linkMatrixInput;

Color scaled(const Color& c, float k) { return Color(c.r * k, c.g * k, c.b * k, c.a * k); }
Color times(const Color& a, const Color& b) { return Color(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a); }
void add(Color& a, const Color& b) {
    a.r += b.r;
    a.g += b.g;
    a.b += b.b;
    a.a += b.a;
}

// Whether the sample's pass mask asks for `bit`.
bool asks(const ShaderContext& context, uint32_t bit) { return passMaskTest(context.passMask, bit); }

} // namespace

// Samples the wave inputs for one point. The caller adds foam settings if it wants foam, and then
// has to call prepare() on the record before handing it to evaluate().
OceanWaves OceanWaveLinks::waves(ShaderContext& context) const {
    OceanWaves w;
    const float s = scale->calcFloat(context);
    // Raises smaller values to 0.0001, including zero, negatives and NaN, for which the comparison
    // is false. OceanColorNode::calcColor applies the same floor.
    w.scale = double(s) >= 0.0001 ? s : 0.0001f;
    const Vec2<float> wind = windUV->evalVec2(context);
    w.windU = wind.x;
    w.windV = wind.y;
    w.observerSpeed = observerSpeed->calcFloat(context);
    w.numFrequencies = numFrequencies->calcFloat(context);
    w.waveDirSpread = waveDirSpread->calcFloat(context);
    w.waveLengthMin = waveLengthMin->calcFloat(context);
    w.waveLengthMax = waveLengthMax->calcFloat(context);
    // The record points at the ramps of these links instead of copying them, so it must not
    // outlive this object.
    w.waveHeight = &waveHeight;
    w.waveTurbulence = &waveTurbulence;
    w.wavePeaking = &wavePeaking;
    return w;
}

void OceanWaveLinks::evaluate(ShaderContext& context, const OceanWaves& w, float& height, float* foam) const {
    const V3 p = point->evalVec3(context);
    // The factor is 1/6000: time 60 with waveSpeed 100 gives t = 1. The point's own y does not
    // enter the field.
    const float t = time->calcFloat(context) * waveSpeed->calcFloat(context) * 0.00016666666f;
    w.evaluate(context, p.x, p.z, t, height, foam);
}

// --- shared node ----------------------------------------------------------------

bool VexaOceanShader::OceanFoamAndDisplacementNode::init(ShaderBlock& block) {
    // Three nodes share this one and each calls init on it, so just the first call links. A
    // failure is remembered too, and later callers get the same false.
    if (initialised) return linked;
    initialised = true;
    ShaderNode* unused = nullptr;
    OceanWaveLinks& w = waves;
    Linker link{block};
    link(unused, F, "reflectivity")(w.point, V, "pointWorld")(unused, V, "normalWorld")(unused, M, "matrixWorldToEye")(
        unused, M, "matrixEyeToWorld")(w.time, F, "time")(w.scale, F, "scale")(w.windUV, V2, "windUV")(
        w.observerSpeed, F, "observerSpeed")(w.waveDirSpread, F, "waveDirSpread")(w.numFrequencies, F,
                                                                                   "numFrequencies")(
        w.waveLengthMin, F, "waveLengthMin")(w.waveLengthMax, F, "waveLengthMax")(w.waveHeightOffset, F,
                                                                                  "waveHeightOffset")(
        unused, F, "troughShadowing")(unused, C, "foamColor")(foamEmission, F, "foamEmission")(
        foamThreshold, F, "foamThreshold")(foamOffset, F, "foamOffset")(unused, F, "bumpBlur")(
        w.waveSpeed, F, "waveSpeed")(unused, V, "refPointCamera")
        .ramp(w.waveHeight, "waveHeight")
        .ramp(w.waveTurbulence, "waveTurbulence")
        .ramp(w.wavePeaking, "wavePeaking");
    linked = link.ok;
    return linked;
}

Vec2<float> VexaOceanShader::OceanFoamAndDisplacementNode::calcVec2(ShaderContext& context) const {
    OceanWaves w = waves.waves(context);
    w.foamEmission = foamEmission->calcFloat(context);
    w.foamThreshold = foamThreshold->calcFloat(context);
    w.prepare();
    float height = 0.0f;
    float foam = 0.0f;
    waves.evaluate(context, w, height, &foam);
    foam += foamOffset->calcFloat(context);
    // A connected offset moves only the displacement output.
    if (waves.waveHeightOffset->isConstant()) height += waves.waveHeightOffset->calcFloat(context);
    return Vec2<float>(foam, height);
}

// --- displacement ---------------------------------------------------------------

bool VexaOceanShader::OceanDisplacementNode::init(ShaderBlock& block) {
    OceanWaveLinks& w = waves;
    Linker link{block};
    link(w.point, V, "pointWorld")(w.time, F, "time")(w.scale, F, "scale")(w.windUV, V2, "windUV")(
        w.observerSpeed, F, "observerSpeed")(w.waveDirSpread, F, "waveDirSpread")(w.numFrequencies, F,
                                                                                   "numFrequencies")(
        w.waveLengthMin, F, "waveLengthMin")(w.waveLengthMax, F, "waveLengthMax")(w.waveHeightOffset, F,
                                                                                  "waveHeightOffset")(
        w.waveSpeed, F, "waveSpeed")
        .ramp(w.waveHeight, "waveHeight")
        .ramp(w.waveTurbulence, "waveTurbulence")
        .ramp(w.wavePeaking, "wavePeaking");
    return link.ok;
}

float VexaOceanShader::OceanDisplacementNode::calcFloat(ShaderContext& context) const {
    OceanWaves w = waves.waves(context);
    w.prepare();
    float height = 0.0f;
    waves.evaluate(context, w, height, nullptr);
    // The offset is added whether constant or connected. The shared node adds only a constant one,
    // so with a connected offset the two heights differ by it.
    return height + waves.waveHeightOffset->calcFloat(context);
}

// --- transmission ---------------------------------------------------------------

Color VexaOceanShader::Transmission::transmit(ShaderContext& context, Color& Tc, const V3& N, int mode,
                                              float mo, Color& transmitted, float& alpha) const {
    const Color white(1, 1, 1, 1);
    const float lum = Tc.luminance();
    Tc.a = lum;
    // Nearly opaque water traces nothing. Alpha is then the matte opacity whatever the mode, and
    // Tc keeps its own small colour for the caller's 1 - Tc.
    if (double(lum) <= 0.01) {
        alpha = mo;
        return white;
    }
    // Mode 2 scales the opacity and mode 1 replaces it. With lum 0.6 and mo 0.5, mode 2 gives Tc.a
    // = 1 - 0.4 * 0.5 = 0.8 and mode 1 gives 0.5.
    if (mode == 2) {
        Tc.a = 1.0f - (1.0f - lum) * mo;
    } else if (mode == 1) {
        Tc.a = 1.0f - mo;
    }
    if (!refractions->calcBool(context) && context.allowTransparency) {
        transmitted = context.traceTransparency(Tc);
        alpha = 1.0f - Tc.a + transmitted.a;
        return white;
    }
    // Both pointers are dereferenced below. On this exit transmitted stays as the caller set it,
    // so callers have to pass it in black.
    if (!context.allowRefraction || !context.ray || !context.intersection) {
        alpha = 1.0f - Tc.a;
        return white;
    }
    transmitted = Color(0, 0, 0, 0);
    // At the depth limit no ray is traced and factor stays white. Tc then becomes white as well,
    // which takes the water colour in calcColor to zero and leaves transmitted black.
    Color factor = white;
    const Ray& current = *context.ray;
    const Color contribution = current.pathWeight;
    Ray child = current;
    child.weight = Tc;
    child.pathWeight = times(contribution, Tc);
    if (int(current.refractionDepth) < refractionLimit->calcInt(context)) {
        child.refractionDepth = uint8_t(current.refractionDepth + 1);
        child.depth = uint8_t(current.depth + 1);
        child.origin = context.intersection->position + N * (0.1f * TraceLimits::of(context).bias);
        const float n = refractiveIndex->calcFloat(context);
        const float absorbing = scale->calcFloat(context);
        bool totalInternal = false;
        // A ray already in a medium of this index, with no absorption, is taken to be leaving into
        // index 1. Otherwise it bends from its current index to n.
        if (n != current.ior || absorbing != 0.0f) {
            child.direction = vec3Refract(current.direction, N, current.ior, n, &totalInternal);
            child.ior = n;
        } else {
            child.direction = vec3Refract(current.direction, N, current.ior, 1.0f, &totalInternal);
            if (!totalInternal) child.ior = 1.0f;
        }
        child.flags ^= Ray::kFlagInside;
        child.type = RayRefraction;
        // The distance has to be known before shading, since it sets the weight the child carries.
        // Tc.r = 0.5 over d = 2 leaves 0.25, and d = 0 leaves 1.
        const float d = context.traceDistance(child) * absorbing;
        factor = Color(std::pow(Tc.r, d), std::pow(Tc.g, d), std::pow(Tc.b, d), std::pow(Tc.a, d));
        child.weight = factor;
        child.pathWeight = times(contribution, factor);
        add(transmitted, context.shadeRay(child));
    }
    Tc = factor;
    alpha = 1.0f - factor.luminance();
    return factor;
}

// --- transparency ---------------------------------------------------------------

bool VexaOceanShader::OceanTransparencyNode::init(ShaderBlock& block) {
    Linker link{block};
    link(step.refractionLimit, I, "refractionLimit")(step.refractions, B, "refractions")(
        step.refractiveIndex, F, "refractiveIndex")(step.scale, F, "scale")(step.transparency, C, "transparency")(
        normal, V, "normalWorld");
    return link.ok && shared.init(block);
}

Color VexaOceanShader::OceanTransparencyNode::calcColor(ShaderContext& context) const {
    const Vec2<float> fh = shared.calcVec2(context);
    Color Tc = step.transparency->evalColor(context);
    const V3 N = normal->evalVec3(context);
    Color T(0, 0, 0, 0);
    float alpha = 0.0f;
    // Mode 2 with a matte opacity of 1 leaves Tc.a at lum, so the matte inputs play no part here.
    // T and alpha are discarded.
    Color result = step.transmit(context, Tc, N, 2, 1.0f, T, alpha);
    // Foam begins to cover the water above 0.3 and hides it at 2.3; 1.3 gives a factor of 0.5. The
    // same curve is k in OceanColorNode::calcColor, so change both together.
    if (fh.x > 0.0f) result = scaled(result, std::max(0.0f, 1.0f - std::max(0.0f, fh.x - 0.3f) * 0.5f));
    return result;
}

// --- colour ---------------------------------------------------------------------

bool VexaOceanShader::OceanColorNode::init(ShaderBlock& block) {
    Linker link{block};
    link(normal, V, "normalWorld")(translucence, F, "translucence")(translucenceDepth, F, "translucenceDepth")(
        waterColor, C, "waterColor")(foamColor, C, "foamColor")(incandescence, C, "incandescence")(
        diffuse, F, "diffuse")(troughShadowing, F, "troughShadowing")(ambientColor, C, "ambientColor")(
        pointCamera, V, "pointCamera")(point, V, "pointWorld")(rayDirection, V, "rayDirectionWorld")(
        translucenceFocus, F, "translucenceFocus")(step.refractiveIndex, F, "refractiveIndex")(
        reflectivity, F, "reflectivity")(reflectionLimit, I, "reflectionLimit")
        // The ray's own depth: a host attribute would only hold a constant.
        (rayDepth, I, "ICrayDepth")(eccentricity, F, "eccentricity")(reflectionSpecularity, F,
                                                                     "reflectionSpecularity")(
            specularColor, C, "specularColor")(specularity, F, "specularity")(waveLengthMin, F, "waveLengthMin")(
            waveLengthMax, F, "waveLengthMax")(step.scale, F, "scale")(matteOpacityMode, I, "matteOpacityMode")(
            matteOpacity, F, "matteOpacity")(step.refractionLimit, I, "refractionLimit")(step.refractions, B,
                                                                                         "refractions")(
            step.transparency, C, "transparency");
    if (!link.ok || !shared.init(block)) return false;
    if (!environment.link("environment", block)) return false;
    return waveHeight.link("waveHeight", block);
}

bool VexaOceanShader::OceanColorNode::prepare(ShaderLinkContext& context) {
    return environment.precompute() && waveHeight.precompute() && shared.prepare(context);
}

// Order matters here: trough darkening and transmission settle Cw before the light loop reads it,
// and foam is blended last, over the finished sum.
Color VexaOceanShader::OceanColorNode::calcColor(ShaderContext& context) const {
    const Vec2<float> fh = shared.calcVec2(context);
    const float foam = fh.x;
    const float height = fh.y;
    Color Tc = step.transparency->evalColor(context);
    const V3 P = point->evalVec3(context);
    V3 N = normal->evalVec3(context);
    const restoreNormalOverride restore(context);
    // The override points at the local N, so it must not stay set after return. The guard is
    // declared after N and is therefore destroyed before it.
    context.normalOverride = &N;
    const float n = step.refractiveIndex->calcFloat(context);
    const Color Cf = foamColor->evalColor(context);
    Color result(0, 0, 0, 0);
    Color Ss(0, 0, 0, 0);
    Color Sf(0, 0, 0, 0);
    Color R(0, 0, 0, 0);
    const float ks = specularity->calcFloat(context);
    const V3 D = rayDirection->evalVec3(context);
    const float e = -D.dot(N);
    // Mirror direction: looking straight down on flat water, D = (0, -1, 0) and N = (0, 1, 0) give
    // e = 1 and Rd = (0, 1, 0).
    const V3 Rd = D + N * (2.0f * e);

    const float w = reflectivity->calcFloat(context);
    if (w > 0.0f && asks(context, kPassReflection)) {
        R = context.traceReflection(N, Color(w, w, w, 0), reflectionLimit->calcInt(context), nullptr, false, 1.0f,
                                    0.0f);
        // The ramp is read by the height of the mirror direction: 0 straight down, 0.5 at the
        // horizon, 1 straight up. The Fresnel factor is applied to both parts of R after the light
        // loop.
        add(R, scaled(environment.evaluate((Rd.y + 1.0f) * 0.5f, context), w));
    }
    Color Cs = specularColor->evalColor(context);
    Color Cw = waterColor->evalColor(context);
    Color I = asks(context, kPassIncandescence) ? incandescence->evalColor(context) : Color(0, 0, 0, 0);
    const float kd = diffuse->calcFloat(context);

    const float ts = troughShadowing->calcFloat(context);
    if (ts > 0.0f) {
        const float a = waveLengthMin->calcFloat(context);
        const float b = waveLengthMax->calcFloat(context);
        const float lo = std::min(a, b);
        const float hi = std::max(a, b);
        const float s = step.scale->calcFloat(context);
        // Estimates the wave amplitude from the ramp near both ends of the wavelength range.
        // Sorting into lo and hi keeps the pairing right when the two inputs are swapped.
        const float c = std::max(waveHeight.evaluate(0.9f, context) * hi, waveHeight.evaluate(0.1f, context) * lo) /
                        (double(s) >= 0.0001 ? s : 0.0001f);
        if (c > 0.0001f) {
            // Maps height -c to 0 and c to 0.8, then squares, so a crest at c gets 0.64. With ts =
            // 0.5 the crest keeps k = 0.82 of the water colour and the trough 0.5. The test on c
            // keeps a flat field from dividing by zero.
            float x = (height + c) / (2.5f * c);
            x = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x * x;
            const float k = x * ts + (1.0f - ts);
            Cw.r *= k;
            Cw.g *= k;
            Cw.b *= k;
        }
    }
    const float tr = translucence->calcFloat(context);
    // Translucent light starts at cosine t and is full at t + u. A depth of 0.02 gives t = -0.23
    // and u = 0.38, so light from behind counts, at half strength for cosine -0.04.
    const float t = translucenceDepth->calcFloat(context) * -1.15f * 10.0f;
    const float u = std::min(0.15f - t, 1.0f);

    Color T(0, 0, 0, 0);
    float alpha = 0.0f;
    (void)step.transmit(context, Tc, N, matteOpacityMode->calcInt(context), matteOpacity->calcFloat(context), T,
                        alpha);
    // Has to follow transmit(), which may have replaced Tc by the absorbed factor. The more light
    // passes through, the less of the water's own colour remains.
    Cw = Color(Cw.r * (1.0f - Tc.r), Cw.g * (1.0f - Tc.g), Cw.b * (1.0f - Tc.b), Cw.a * (1.0f - Tc.a));

    // Gets the colours after the changes above and is left before ambient is added. An early exit
    // from the loop would skip the leave() call.
    BlackDiffuseScope scope(context, Cw, Cs, I);
    scope.enter();
    const bool camera = rayDepth->calcInt(context) == 0;
    const float focus = translucenceFocus->calcFloat(context);
    LightIterator lights;
    context.getLights(lights);
    while (LightSourceBase* base = lights.next()) {
        const LightSource& light = asLightSource(*base);
        Color Cl;
        light.getColor(Cl, P, N, context, true);
        float f = passMaskTest(light.passBits, kPassAmbient) ? 1.0f : 0.0f;
        const bool diffuseBit = passMaskTest(light.passBits, kPassDiffuse) && asks(context, kPassDiffuse);
        const bool specularBit = passMaskTest(light.passBits, kPassSpecular) && asks(context, kPassSpecular);
        float c = 0.0f;
        if (passMaskTest(light.passBits, kPassDiffuse) || passMaskTest(light.passBits, kPassSpecular))
            c = light.getCosine(P, N);
        if (diffuseBit) {
            if (c > 0.0f) f += c * kd;
            if (tr != 0.0f && c > t) {
                float Tt = tr;
                if (focus != 0.0f) {
                    const float cD = light.getCosine(P, D);
                    // Focus narrows the glow to lights lying ahead along the view. At 0.5 the
                    // exponent is about 1; at 1 the extra 0.00001 keeps the divisor off zero.
                    Tt = tr * std::pow((cD + 1.0f) * 0.5f, focus / (1.00001f - focus));
                }
                f += c >= t + u ? Tt : Tt * (c - t) / u;
            }
        }
        if (specularBit) {
            V3 L;
            light.getDirection(L, P, Rd);
            const float nl = L.dot(N);
            if (nl > 0.0f) {
                const float s = camera ? ks * reflectionSpecularity->calcFloat(context) : ks;
                V3 H = L - D;
                vec3Normalize(H);
                const float hn = H.dot(N);
                const float hv = -H.dot(D);
                const float ecc = eccentricity->calcFloat(context);
                float x = ecc * ecc - 1.0f;
                if (x > -0.00001f && x < 0.00001f) x = 0.00001f;
                const float q = 1.0f / x;
                // The ratio is 1 at hn = 1 and the squared eccentricity at hn = 0. An eccentricity
                // of 0.5 gives q = -1.333 and a root of 0.25 there, so Db falls to 0.0625.
                const float root = (q + 1.0f) / (hn * hn + q);
                const float Db = root * root;
                float g = 0.0f;
                if (e >= nl) {
                    // g is the smallest of 1, 2*hn*nl/hv and 2*hn*e/hv, divided by e. When e is
                    // the smaller cosine it cancels out, as in the other branch.
                    g = 2.0f * hn * nl >= hv ? 1.0f / e : 2.0f * hn * nl / (hv * e);
                } else {
                    g = 2.0f * hn * e >= hv ? 1.0f / e : 2.0f * hn / hv;
                }
                add(Ss, scaled(times(Cl, Cs), s * g * Db));
            }
        }
        add(result, scaled(times(Cl, Cw), f));
        // Foam gets at least half of the light's colour: f = 0 gives 0.5 and f = 1 gives 1, so
        // shaded foam stays visible.
        if (foam > 0.0f && asks(context, kPassDiffuse)) add(Sf, scaled(times(Cl, Cf), (f + 1.0f) * 0.5f));
    }
    scope.leave();

    if (asks(context, kPassAmbient)) add(result, times(ambientColor->evalColor(context), Cw));
    if (n != 1.0f) R = scaled(R, fresnelReflectance(e, n));
    add(result, I);
    if (asks(context, kPassReflection)) add(result, R);
    add(result, Ss);
    if (asks(context, kPassRefraction)) add(result, T);

    if (foam > 0.0f) {
        // For foam 0.8, m = 0.5 adds foam light tinted by the water, then d = 0.5 adds plain foam
        // and k = 0.75 fades what was there.
        const float m = std::min(foam, 0.5f);
        float d = std::max(0.0f, foam - 0.3f);
        // Taken before d is capped at 1, so the water goes on fading until foam reaches 2.3.
        const float k = std::max(0.0f, 1.0f - 0.5f * d);
        d = std::min(d, 1.0f);
        result.r += Sf.r * Cw.r * m;
        result.g += Sf.g * Cw.g * m;
        result.b += Sf.b * Cw.b * m;
        result.r = Sf.r * d + k * result.r;
        result.g = Sf.g * d + k * result.g;
        result.b = Sf.b * d + k * result.b;
        // Foam raises the coverage: alpha 0.2 with k = 0.75 becomes 1 - 0.8 * 0.75 = 0.4.
        result.a += 1.0f - (1.0f - alpha) * k;
    } else {
        result.a += alpha;
    }
    return result;
}

// --- block ----------------------------------------------------------------------

VexaOceanShader::VexaOceanShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent), shared(std::make_unique<OceanFoamAndDisplacementNode>()) {
    // `shared` is set in the initialiser list, before the nodes that take a reference to it.
    // Moving a unique_ptr into addNode leaves the node at its address, so references taken earlier
    // still hold.
    auto transparency = std::make_unique<OceanTransparencyNode>(*shared);
    auto matte = std::make_unique<VexaMatteOpacityNode>(*transparency);
    addNode("outColor", std::make_unique<OceanColorNode>(*shared));
    addNode("outTransparency", std::move(transparency));
    addNode("displacement", std::make_unique<OceanDisplacementNode>());
    addNode("outFoam", std::make_unique<OceanFoamNode>(*shared));
    addNode("outMatteOpacity", std::move(matte));
    addNode("shadowPass", std::make_unique<ShadowPassNode>());
    addNode("colorOverride", ColorConstantNode::create(Color(0.1f, 0.1f, 0.1f, 1.0f)));
    addNode("transparencyOverride", ColorConstantNode::create(Color(0, 0, 0, 0)));
    addNode("specularOverride", ColorConstantNode::create(Color(0, 0, 0, 0)));
    addNode("reflectivityOverride", FloatConstantNode::create(0.0f));
}

VexaOceanShader::~VexaOceanShader() = default;

} // namespace kx
