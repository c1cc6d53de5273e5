/*
 * Shades a surface lit partly from below: scattered light from a map, direct diffuse and ambient
 * light, a microfacet highlight and a mirror ray, summed into one colour. The colour node plays
 * two roles. It answers colour requests, and it is handed to SimpleScatterMap as the source of
 * irradiance and scattering parameters for the object. The first lookup for an instance builds the
 * map in the render's extra-data store under a lock, and later lookups find it there. Init has to
 * run first, because the scattering parameters are evaluated there once and shading reads them
 * unlocked.
 */
#include "convert/ownnodes/BssrdfShader.h"

#include "config/RenderSettings.h"
#include "convert/materials/MaterialOutputNodes.h"
#include "convert/materials/MaterialShading.h"
#include "convert/materials/VexaReflectiveNode.h"
#include "convert/ownnodes/OwnLightShadow.h"
#include "convert/ownnodes/ScatterMap.h"
#include "core/Log.h"
#include "frontend/RenderExtraData.h"
#include "gi/BlackDiffuseScope.h"
#include "lights/LightSource.h"
#include "raytrace/RayHit.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "scene/LightIterator.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderNode.h"
#include "shading/interfaces/PassBits.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>

namespace kx {

using V3 = Vec3<float>;

// Multiplies distribution, shadowing and Fresnel. With N, V and L all equal, root, G and VH are 1
// and c is 0, so the result is specularRollOff itself, the lobe's head-on value.
float bssrdfSpecular(const V3& N, const V3& V, const V3& L, float eccentricity, float specularRollOff) {
    V3 H = L + V;
    if (H.lengthSquared() > 0.0f) H = vec3Normalized(H);
    float w = eccentricity * eccentricity - 1.0f;
    // At eccentricity 1 the next line would divide by zero. The substitute makes y 100000, so root
    // stays close to 1 and the lobe is practically flat.
    if (w > -0.00001f && w < 0.00001f) w = 0.00001f;
    const float y = 1.0f / w;
    const float NH = N.dot(H);
    // Eccentricity 0.5 gives w = -0.75 and y = -1.333. Root is then 1 at N.H = 1 and 0.25 at N.H =
    // 0, so D falls from 1 to 0.0625.
    const float root = (y + 1.0f) / (NH * NH + y);
    const float D = root * root;
    const float NV = N.dot(V);
    const float NL = N.dot(L);
    const float VH = V.dot(H);
    const float k = 2.0f * NH;
    float G = 0.0f;
    // G is the smallest of 1, k * NL / VH and k * NV / VH, already divided by N.V. The smaller
    // cosine decides which of the two ratios can matter, and in the other branch N.V cancels out,
    // leaving k / VH.
    if (NV >= NL) G = VH <= k * NL ? 1.0f / NV : k * NL / (VH * NV);
    else G = VH <= k * NV ? 1.0f / NV : k / VH;
    // Blends from the roll-off when V meets H head-on to 1 at a right angle. V.H = 0.5 gives c =
    // 0.125, so a roll-off of 0.7 becomes 0.875 * 0.7 + 0.125 = 0.7375.
    const float c = (1.0f - VH) * (1.0f - VH) * (1.0f - VH);
    return G * D * ((1.0f - c) * specularRollOff + c);
}

namespace {

// Releases the store's lock however the build under it ends.
class StoreUnlock {
public:
    // Does not lock: the caller must have called lockIfFree on this store before constructing it.
    explicit StoreUnlock(RenderExtraData& store) : store(store) {}
    ~StoreUnlock() { store.unlock(); }
    // A copy would unlock the store a second time.
    StoreUnlock(const StoreUnlock&) = delete;
    StoreUnlock& operator=(const StoreUnlock&) = delete;

private:
    RenderExtraData& store;
};

} // namespace

// Serves as the output colour and as the light source for the scatter map. Apart from the atomic
// report flag, its fields are written in init and then just read, which lets render threads share
// one node without locking.
class BssrdfShader::BssrdfColorNode : public ColorNode, public ScatterSourceInterface {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        // The first input that fails to link ends init with false and leaves the later pointers
        // null, so shading must not run after a failure.
        if (!(eccentricity = linkFloatInput("eccentricity", block)) ||
            !(specularRollOff = linkFloatInput("specularRollOff", block)) ||
            !(color = linkColorInput("color", block)) || !(ambientColor = linkColorInput("ambientColor", block)) ||
            !(incandescence = linkColorInput("incandescence", block)) ||
            !(normalWorld = linkVec3Input("normalWorld", block)) ||
            !(pointWorld = linkVec3Input("pointWorld", block)) ||
            !(rayDirectionWorld = linkVec3Input("rayDirectionWorld", block)) ||
            !(reflectivity = linkFloatInput("reflectivity", block)) ||
            !(specularColor = linkColorInput("specularColor", block)) ||
            !(reflectedColor = linkColorInput("reflectedColor", block)) ||
            !(reflectionSpecularity = linkFloatInput("reflectionSpecularity", block)) ||
            !(rayOrigin = linkVec3Input("rayOrigin", block)))
            return false;
        // A constant reflected colour leaves the environment null, and shade passes that null on
        // to traceReflection.
        if (!reflectedColor->isConstant())
            environment = std::make_unique<CustomEnvironmentShader>(*reflectedColor, block.getName() + "_envShader");
        // The scattering set-up is read once per render.
        ShaderContext dummy = ShaderContext::makeZeroContext();
        // From here on, inputs are evaluated against an empty context and stored as values, so a
        // connection that varies over the surface has no per-sample effect. Intensity is the
        // exception: its node is kept and evaluated at each shaded hit.
        ShaderNode* node = nullptr;
        if (!(node = linkIntInput("reflectionLimit", block))) return false;
        reflectionLimit = node->calcInt(dummy);
        if (!(node = linkColorInput("diffuseRefl", block))) return false;
        parameters.diffuseRefl = node->evalColor(dummy);
        if (!(node = linkColorInput("scatterLength", block))) return false;
        parameters.scatterLength = node->evalColor(dummy);
        if (!(node = linkFloatInput("scatterLengthScale", block))) return false;
        parameters.scatterLengthScale = node->calcFloat(dummy);
        if (!(node = linkFloatInput("accuracy", block))) return false;
        parameters.accuracy = node->calcFloat(dummy);
        if (!(node = linkFloatInput("sampleDensity", block))) return false;
        parameters.sampleDensity = node->calcFloat(dummy);
        if (!(intensity = linkColorInput("intensity", block))) return false;
        if (!(node = linkBoolInput("blockerEnabled", block))) return false;
        blockerEnabled = node->calcBool(dummy);
        int tri = 0;
        // Optional, unlike the inputs around it: a failed read means false instead of failing
        // init.
        parameters.triDist = block.getConstantInt("triDist", tri, true) && tri != 0;
        if (!(node = linkColorInput("blockerAbsorbColor", block))) return false;
        blockerAbsorbColor = node->evalColor(dummy);
        if (!(node = linkFloatInput("blockerAbsorbIntensity", block))) return false;
        blockerAbsorbIntensity = node->calcFloat(dummy);
        if (!(node = linkFloatInput("blockerAbsorbExponent", block))) return false;
        blockerAbsorbExponent = node->calcFloat(dummy);
        name = block.getName();
        return true;
    }

    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade<false>(context); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return shade<true>(context); }

    [[nodiscard]] const ScatterParameters& getScatterParameters() const override { return parameters; }

    // Sums light colour times cosine over the lights for one surface sample, without applying the
    // surface colour, which shade multiplies in later. The context must carry an intersection. The
    // secondary flag is forced to 1 for the light and input queries, and the caller's value is put
    // back before returning.
    [[nodiscard]] Color sampleIrradiance(ShaderContext& context) const override {
        const uint8_t wasSecondary = context.secondary;
        context.secondary = 1;
        const Intersection& hit = *context.intersection;
        const V3 P = hit.position;
        const V3 N = hit.normal;
        Color E(0, 0, 0, 0);
        LightIterator lights;
        context.getLights(lights);
        while (LightSourceBase* base = lights.next()) {
            const LightSource& light = asLightSource(*base);
            const float c = light.getCosine(P, N);
            // Written as a negated test so that a NaN cosine is skipped along with lights behind
            // the surface.
            if (!(c > 0.0f)) continue;
            Color Lc;
            light.getColor(Lc, P, N, context, true);
            colorAddInPlace(E, colorScale(Lc, c));
        }
        // Runs after the loop because the absorption is taken from the light total, not from
        // single lights.
        if (blockerEnabled) subtractBlocker(context, P, N, E);
        context.secondary = wasSecondary;
        return E;
    }

private:
    // Another object close under the sample (within the largest scaled
    // scatter length along the view ray) absorbs part of its light.
    void subtractBlocker(ShaderContext& context, const V3& P, const V3& N, Color& E) const {
        V3 d = P - rayOrigin->evalVec3Secondary(context);
        // Continues the line from the ray origin through P, which goes below the surface just when
        // it opposes N. A zero-length line has no direction to normalise, and the cast needs a
        // render context.
        if (!(d.lengthSquared() > 0.0f) || !(N.dot(d) < 0.0f) || !context.renderContext) return;
        d = vec3Normalized(d);
        // The widest channel sets the range: lengths 0.2, 0.5 and 0.1 with a scale of 2 give a
        // reach of 1.
        const float reach = std::max({parameters.scatterLength.r, parameters.scatterLength.g,
                                      parameters.scatterLength.b}) *
                            parameters.scatterLengthScale;
        // A reach of 0 would be an unbounded cast.
        if (!(reach > 0.0f)) return;
        const RenderSettingsBase* settings = context.renderContext->settings;
        Ray ray;
        // The bias moves the start off the surface at P so that the cast does not meet it again at
        // once.
        ray.origin = P + d * (settings ? settings->bias.get() : 0.0f);
        ray.direction = d;
        RayHit blocker;
        // There is a single cast, so when it reports the sample's own instance nothing is
        // absorbed, whatever lies further on.
        if (!context.intersect(ray, blocker, reach) || blocker.instance == context.intersection->instance) return;
        const float t = blocker.distance;
        if (!(t > 0.0f)) return;
        // The loss fades with distance by the exponent. Colour 0.5, intensity 1 and distance 2
        // remove 0.25 at exponent 1 and 0.125 at exponent 2, while exponent 0 makes the loss
        // independent of distance.
        E = colorSub(E, colorScale(blockerAbsorbColor, blockerAbsorbIntensity / std::pow(t, blockerAbsorbExponent)));
    }

    // The subsurface colour at the hit from the map of (hit instance, this
    // node), built by the first thread that asks while the store's lock keeps
    // the others waiting. The map pointer is only taken from the store.
    Color lookupScatter(ShaderContext& context) const {
        const Ray* ray = context.ray;
        // Photon and final gather rays get black before the store is touched, so they do not
        // trigger a map build.
        if (ray && (ray->type == RayPhoton || ray->type == RayFinalGather)) return Color(0, 0, 0, 0);
        const Intersection* hit = context.intersection;
        if (!hit || !hit->instance || !ray) return Color(0, 0, 0, 0);
        RenderContext* rc = context.renderContext;
        RenderExtraData* store = rc ? rc->extraData : nullptr;
        if (!store) {
            // The exchange lets one thread per node print the message, however many hits run into
            // the problem. Relaxed order is enough because no other data depends on the flag.
            if (!missingStoreReported.exchange(true, std::memory_order_relaxed))
                printMessage(ERROR, kChannelGeneral, "%s: the render has no extra-data store for scatter maps",
                             name.c_str());
            return Color(0, 0, 0, 0);
        }
        // Pairing instance and node gives two objects sharing this material separate maps, and
        // likewise two materials on one object.
        const RenderExtraData::Key key{hit->instance, static_cast<const ShaderNode*>(this)};
        Wastable* entry = store->find(key);
        if (!entry) {
            {
                // The result tells whether this thread is the one to build. The unlock follows in
                // both cases, and the inner braces end it before the second find.
                const bool free = store->lockIfFree(key);
                const StoreUnlock unlock(*store);
                if (free) (void)store->insert(key, std::make_unique<SimpleScatterMap>(*hit->instance, *this, *rc));
            }
            // A thread that did not build picks up the other thread's map here. If there is still
            // no entry, the result stays black.
            entry = store->find(key);
        }
        Color out(0, 0, 0, 0);
        // The downcast relies on this key being filled by the insert above, which stores a
        // SimpleScatterMap.
        if (entry) static_cast<const ScatterMap*>(entry)->lookup(out, *ray, *hit);
        out.a = 0.0f;
        return out;
    }

    // Primary hits evaluate the normal input and honour the context's pass mask. Secondary hits
    // take the shading normal from the context and compute every pass.
    template <bool Secondary>
    Color shade(ShaderContext& context) const {
        using namespace materialshading;
        // Guards the context because normalOverride is pointed at the local N below, an address
        // that must not be used once this call returns.
        const restoreNormalOverride restore(context);
        const V3 P = vecOf<Secondary>(*pointWorld, context);
        V3 N;
        if constexpr (Secondary) {
            N = ShaderContext::readShadingNormal(context);
        } else {
            N = normalWorld->evalVec3(context);
            context.normalOverride = &N;
        }
        const float ecc = floatOf<Secondary>(*eccentricity, context);
        const float rollOff = floatOf<Secondary>(*specularRollOff, context);
        const float r = floatOf<Secondary>(*reflectivity, context);
        const Color Is = colorOf<Secondary>(*intensity, context);
        Color Sc = colorOf<Secondary>(*specularColor, context);
        Color K = colorOf<Secondary>(*color, context);
        const uint32_t mask = Secondary ? kPassAll : context.passMask;
        Color I = passMaskTest(mask, kPassIncandescence) ? colorOf<Secondary>(*incandescence, context) : colorBlack;
        const Color Amb = passMaskTest(mask, kPassAmbient) ? colorOf<Secondary>(*ambientColor, context) : colorBlack;
        const V3 D = vecOf<Secondary>(*rayDirectionWorld, context);
        const V3 V = -D;
        const V3 R = vec3Normalized(D - N * (2.0f * D.dot(N)));

        Color Dacc(0, 0, 0, 0);
        Color Aacc(0, 0, 0, 0);
        Color Sacc(0, 0, 0, 0);
        // Scattered light enters the diffuse sum, so it is later tinted by the surface colour K
        // just like direct light.
        if (passMaskTest(mask, kPassSss)) Dacc = colorMul(lookupScatter(context), Is);
        // Scattering replaces direct diffuse light: an intensity of luminance 0.3 leaves 0.7 of
        // it, and a luminance of 1 or more leaves none.
        const float diffuseShare = std::max(0.0f, 1.0f - Is.luminance());
        {
            BlackDiffuseScope scope(context, K, Sc, I);
            const ScopeGuard inside(scope);
            LightIterator lights;
            context.getLights(lights);
            while (LightSourceBase* base = lights.next()) {
                const LightSource& light = asLightSource(*base);
                const uint32_t bits = light.passBits & mask;
                Color Lc;
                light.getColor(Lc, P, N, context, false);
                const float c = std::max(0.0f, light.getCosine(P, N));
                // Ambient light skips both the shadow and the diffuse share.
                if (passMaskTest(bits, kPassAmbient)) colorAddInPlace(Aacc, colorScale(Lc, c));
                Color d(0, 0, 0, 0);
                if (passMaskTest(bits, kPassDiffuse)) d = colorScale(Lc, c * diffuseShare);
                Color sp(0, 0, 0, 0);
                if (passMaskTest(bits, kPassSpecular)) {
                    V3 L;
                    light.getDirection(L, P, R);
                    // bssrdfSpecular expects a light above the surface, so this test has to come
                    // before the call.
                    if (N.dot(L) > 0.0f) {
                        const float s = bssrdfSpecular(N, V, L, ecc, rollOff);
                        // Area lights scale the highlight by the cosine, other lights do not.
                        if (s > 0.0f) sp = colorScale(Lc, s * (light.isAreaLight ? c : 1.0f));
                    }
                }
                // Luminance this light would add without shadow, surface colours included. It is
                // passed to the shadow query as the light's weight.
                const float importance = colorAdd(colorMul(d, K), colorMul(sp, Sc)).luminance();
                if constexpr (Secondary) {
                    Color S;
                    light.getShadow(S, P, context, importance);
                    colorAddInPlace(Dacc, colorMul(d, S));
                    colorAddInPlace(Sacc, colorMul(sp, S));
                } else {
                    addShadowedLight(light, context, P, Lc, importance, d, Dacc, sp, Sacc);
                }
            }
        }
        // With 0.3 diffuse, 0.1 ambient light, 0.1 ambient colour, K = 0.5, highlight 0.2 and Sc =
        // 0.5, this gives 0.5 * 0.5 + 0.1 = 0.35 plus incandescence.
        Color C = colorAdd(colorAdd(colorMul(colorAdd(colorAdd(Dacc, Aacc), Amb), K), colorMul(Sacc, Sc)), I);
        if (r > 0.01f && passMaskTest(mask, kPassReflection)) {
            // R + V lies along the normal, so hv is the viewing cosine and the mirror ray gets the
            // same Fresnel blend as the highlight. For hv = 0.5, roll-off 0.6 and reflectivity 0.5
            // the factor on Sc is 0.65 * 0.5 = 0.325.
            V3 H = R + V;
            if (H.lengthSquared() > 0.0f) H = vec3Normalized(H);
            const float hv = H.dot(V);
            const float c = (1.0f - hv) * (1.0f - hv) * (1.0f - hv);
            const Color weight = colorScale(Sc, ((1.0f - c) * rollOff + c) * r);
            colorAddInPlace(C, context.traceReflection(N, weight, reflectionLimit, environment.get(), false, 0.0f,
                                                       0.0f));
        }
        C.a = 1.0f;
        return C;
    }

    ShaderNode* color = nullptr;
    ShaderNode* ambientColor = nullptr;
    ShaderNode* incandescence = nullptr;
    ShaderNode* normalWorld = nullptr;
    ShaderNode* pointWorld = nullptr;
    ShaderNode* rayDirectionWorld = nullptr;
    ShaderNode* reflectivity = nullptr;
    ShaderNode* specularColor = nullptr;
    ShaderNode* reflectedColor = nullptr;
    ShaderNode* reflectionSpecularity = nullptr; // linked, not used in shading
    ShaderNode* eccentricity = nullptr;
    ShaderNode* specularRollOff = nullptr;
    ShaderNode* intensity = nullptr;
    ShaderNode* rayOrigin = nullptr;
    std::unique_ptr<CustomEnvironmentShader> environment;
    bool blockerEnabled = false;
    Color blockerAbsorbColor{0.5f, 0.5f, 0.5f, 1.0f};
    float blockerAbsorbIntensity = 1.0f;
    float blockerAbsorbExponent = 0.0f;
    int32_t reflectionLimit = 1;
    // Handed out by reference through getScatterParameters, so it must not change after init.
    ScatterParameters parameters;
    std::string name;
    // Mutable because the lookup is const, and atomic because several render threads may reach it
    // together.
    mutable std::atomic<bool> missingStoreReported{false};
};

BssrdfShader::BssrdfShader(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<BssrdfColorNode>());
    addNode("shadowPass", std::make_unique<ShadowPassNode>());
}

} // namespace kx
