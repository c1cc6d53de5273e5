/*
 * Bakes the light reaching a hit along three tilted tangent-space directions and along the normal,
 * for relighting with a normal map. The constructor fixes what does not depend on the sample:
 * basis, gather parameters, output slot size, and whether indirect light comes from spherical
 * harmonics or hemisphere cells. For a primary sample, evaluate turns the basis into world space,
 * sums direct and indirect light per direction and packs the total into groups of four floats. The
 * float count is worked out in both places from the same two settings, so a change to one must be
 * made in the other.
 */
#include "shading/RnmPass.h"

#include "config/GISettings.h"
#include "config/KXCAssignVisitor.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/base/Ray.h"
#include "raytrace/GatherServicesInterface.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/LightLoopInterface.h"
#include "raytrace/RunServices.h"
#include "raytrace/ShaderContext.h"
#include "scene/LightIterator.h"
#include "scene/LightSourceBase.h"
#include "shading/GatherPasses.h"
#include "shading/interfaces/PassBits.h"
#include "shading/interfaces/SurfaceShaderInterface.h"
#include "shading/SphericalHarmonics.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace kx {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kInvPi = 0.31830987f;
// The cosine weight of the normal in the basis: 1 / sqrt(3), as the
// real-time shaders round it.
constexpr float kBasisWeight = 0.577f;

// Red, green and blue of the four directions (three basis vectors, normal).
struct Rgb {
    float c[3] = {0, 0, 0};
    void add(const Color& v, float f) {
        c[0] += v.r * f;
        c[1] += v.g * f;
        c[2] += v.b * f;
    }
    [[nodiscard]] float largest() const { return std::max({c[0], c[1], c[2]}); }
};
using Directions = Rgb[4];

// A zero vector comes back unchanged instead of being divided by its zero length.
Vec3<float> normalized(Vec3<float> v) {
    const float len2 = v.lengthSquared();
    return len2 > 0 ? v * (1.0f / std::sqrt(len2)) : v;
}

// Shapes a cosine below 1 with the exponent and passes larger values through: 0.5 with exponent 2
// gives 0.25. Callers hand in positive values, because pow of a negative base with a fractional
// exponent is NaN.
float lobe(float f, float exponent) { return f < 1 ? std::pow(f, exponent) : f; }

} // namespace

// An unknown flag leaves `components` untouched, so the caller's earlier value survives.
bool rnmComponentsFromFlag(int flag, int& components) {
    switch (flag) {
    case 0: components = RNMComponentsDirectAndIndirectLight; return true;
    case 1: components = RNMComponentsDirectLight; return true;
    case 2: components = RNMComponentsIndirectLight; return true;
    default: return false;
    }
}

void rnmBasisVectors(int basis, Vec3<float> out[3]) {
    // These roots make each vector unit length with equal tilt: a² + z² = 2/3 + 1/3 and b² + c² +
    // z² = 1/6 + 1/2 + 1/3.
    const float a = std::sqrt(2.0f / 3.0f);
    const float b = 1.0f / std::sqrt(6.0f);
    const float c = 1.0f / std::sqrt(2.0f);
    const float z = 1.0f / std::sqrt(3.0f);
    switch (basis) {
    case RNMBasisUnrealEngine:
        out[0] = Vec3<float>(a, 0, z);
        out[1] = Vec3<float>(-b, -c, z);
        out[2] = Vec3<float>(-b, c, z);
        break;
    case RNMBasisUnrealEngineFlipped:
        // The same three vectors as above with x and y exchanged.
        out[0] = Vec3<float>(0, a, z);
        out[1] = Vec3<float>(-c, -b, z);
        out[2] = Vec3<float>(c, -b, z);
        break;
    default:
        // The short constants real-time shaders use, not the exact roots.
        out[0] = Vec3<float>(0.8165f, 0, 0.577f);
        // The second and third vectors have their y signs the other way round from the Unreal
        // basis, so the order of the output directions differs too.
        out[1] = Vec3<float>(-0.408f, 0.707f, 0.577f);
        out[2] = Vec3<float>(-0.408f, -0.707f, 0.577f);
        break;
    }
}

RnmPass::RnmPass(const RNMSettingsBase& rnm, const GISettingsBase& gi, IntersectionExtraDataHandler& handler)
    : RenderPass("tpRnm") {
    overridesShading = true;
    assignSetting(settings, rnm);
    const bool radianceCache = gi.enableGI.get() && gi.primaryIntegrator.get() == LightIntegratorFinalGather &&
                               gi.fgUseCache.get() == FinalGatherCacheRadianceSH;
    // Replaces the copied setting, since evaluate and gatherRequest both branch on it.
    settings.adaptive.set(radianceCache);
    const int32_t samples = radianceCache ? static_cast<int32_t>(gi.fgRays.get()) : settings.samples.get();
    gather.sampleType = GatherParameters::kIndirectIllumination;
    gather.space = 2;
    // A negative count becomes 0 here; a plain cast to unsigned would wrap to a huge number.
    gather.basisSamples = samples > 0 ? static_cast<uint32_t>(samples) : 0u;
    gather.sampleCount = samples;

    // Each group is four floats: monochrome writes 2 groups (chromaticity, intensities), otherwise
    // 3 directions or 4 with the normal. Monochrome takes precedence over the normal component.
    // Sixteen floats make a slot of 64 bytes.
    const uint32_t count = settings.monochrome.get() ? 8 : settings.includeNormalComponent.get() ? 16 : 12;
    outputSlot.index = handler.define("rnmPassWideOutput", static_cast<int32_t>(count * sizeof(float)));
    outputSlot.count = count;
    slotNames.insert("rnmPassWideOutput");
    registerTargetSlots(handler, slotNames, targetSlots);
    wideOutput = std::make_unique<WideOutputMapper>("rnmPassWideOutput", count);
    rnmBasisVectors(settings.basis.get(), basisVectors);
}

void RnmPass::evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const {
    if (!bakesOwnValue(context, surface, out)) return;
    if (context.ray->transparencyDepth != 0) {
        if (surface) surface->shade(context, out);
        return;
    }
    Vec3<float> N, T, B;
    int32_t uvSet = 0;
    // Without a target frame the sample ends here and nothing is written to the slot.
    if (!targetFrame(targetSlots, context, N, T, B, uvSet, false)) return;
    Vec3<float> w[4];
    for (int k = 0; k < 3; ++k)
        w[k] = T * basisVectors[k].x + B * basisVectors[k].y + N * basisVectors[k].z;
    w[3] = N;

    const int components = settings.components.get();
    const int allowNegative = settings.allowNegative.get();
    const float exponent = settings.cosLobeExponent.get();
    Directions direct;
    const RunServices& run = context.getServices();
    const LightLoopInterface* loop = components != RNMComponentsIndirectLight ? run.needLights() : nullptr;
    if (loop) {
        const Vec3<float> P = context.intersection->position;
        LightIterator lights;
        context.getLights(lights);
        while (const LightSourceBase* light = lights.next()) {
            // Lights carrying the indirect-illumination bit do not count as direct light.
            if (passMaskTest(light->passBits, kPassIndirectIllum)) continue;
            // Collected per light, so that the clamp below can scale one light without dimming the
            // others.
            Directions own;
            float s[3] = {0, 0, 0};
            const float dN = std::max(loop->getCosine(*light, P, N), 0.0f);
            if (dN > 0) own[3].add(loop->getColor(*light, P, N, context, true), lobe(dN, exponent));
            for (int k = 0; k < 3; ++k) {
                const float ck = loop->getCosine(*light, P, w[k]);
                float f = 0;
                if (allowNegative == AllowNegativeAllow) {
                    // In this mode a light must be in front of the normal, but a basis vector may
                    // still face away from it. A cosine of -0.3 then stays -0.3 and subtracts
                    // light; pow is skipped for it because it could give NaN.
                    if (!(dN > 0)) continue;
                    s[k] = ck;
                    f = ck > 0 && ck < 1 ? std::pow(ck, exponent) : ck;
                } else {
                    // The cull mode drops lights behind the normal even when a tilted basis vector
                    // faces them; the remaining mode keeps that contribution.
                    if (allowNegative == AllowNegativeDisallowCullHorizon && !(dN > 0)) continue;
                    s[k] = std::max(ck, 0.0f);
                    if (s[k] == 0) continue;
                    f = lobe(s[k], exponent);
                }
                own[k].add(loop->getColor(*light, P, w[k], context, true), f);
            }
            float scale = 1;
            if (settings.enableLambertianClamp.get()) {
                // The sum uses the plain cosines, before the exponent. For a light along the
                // normal with plain cosines each s is about 0.577, so t is about 1, and a clamp of
                // 0.5 roughly halves all four directions of this light.
                const float t = (s[0] + s[1] + s[2]) * kBasisWeight;
                if (t > settings.lambertianClamp.get()) scale = settings.lambertianClamp.get() / t;
            }
            for (int k = 0; k < 4; ++k)
                for (int x = 0; x < 3; ++x) direct[k].c[x] += own[k].c[x] * scale;
        }
    }

    Directions indirect;
    if (components != RNMComponentsDirectLight) {
        if (settings.adaptive.get()) {
            if (const GatherServicesInterface* services = run.needGather()) {
                float sh[3][kSh3Count] = {};
                services->computeIndirectSH(context, sh[0], sh[1], sh[2], 3);
                for (int k = 0; k < 4; ++k) {
                    _RGB<float> e;
                    shIrradianceRGB(e, normalized(w[k]), sh[0], sh[1], sh[2]);
                    // Dividing irradiance by pi puts this branch on the same scale as the 2 / n
                    // factor of the cell branch.
                    indirect[k].add(Color(e.r, e.g, e.b, 0), kInvPi);
                }
            }
        } else if (const std::unique_ptr<HemisphereGatherInterface> cells =
                       gatherAtHit(context, gather, kPi, surface)) {
            const std::span<const _RGB<float>> values = cells->getCellValues();
            for (uint32_t i = 0; i < values.size(); ++i) {
                const Vec3<float> c = cells->getCellDirection(i, false);
                const Color v(values[i].r, values[i].g, values[i].b, 0);
                for (int k = 0; k < 3; ++k) {
                    // Cell directions are dotted with the untransformed basis, so they must be in
                    // tangent space with z along the normal.
                    const float e = c.dot(basisVectors[k]);
                    if (e > 0) indirect[k].add(v, e);
                }
                if (c.z > 0) indirect[3].add(v, c.z);
            }
            // For n cells spread evenly over the hemisphere, irradiance is 2 pi / n times the
            // cosine-weighted sum, and dividing by pi leaves 2 / n. Constant light of 1 averages a
            // cosine of 0.5 about the normal, giving 2 * 0.5 = 1.
            if (!values.empty())
                for (Rgb& d : indirect)
                    for (float& x : d.c) x *= 2.0f / static_cast<float>(values.size());
        }
        // Truncated spherical harmonics can dip below zero. The negated test also turns NaN into
        // 0.
        if (allowNegative != AllowNegativeAllow)
            for (Rgb& d : indirect)
                for (float& x : d.c)
                    if (!(x >= 0)) x = 0;
    }

    Directions total;
    for (int k = 0; k < 4; ++k)
        for (int x = 0; x < 3; ++x) total[k].c[x] = direct[k].c[x] + indirect[k].c[x];

    std::vector<float> values;
    const auto push = [&values](float r, float g, float b) { values.insert(values.end(), {r, g, b, 1.0f}); };
    if (settings.monochrome.get()) {
        float a[3];
        for (int x = 0; x < 3; ++x) a[x] = (total[0].c[x] + total[1].c[x] + total[2].c[x]) / 3.0f;
        // Dividing by the largest channel leaves chromaticity with a maximum of 1: averages of
        // 0.2, 0.4, 0.1 become 0.5, 1, 0.25. Brightness goes into the second group, one value per
        // basis direction.
        const float m = std::max({a[0], a[1], a[2]});
        // A texel with no light has no chromaticity: black, not 0 / 0.
        if (m != 0)
            push(a[0] / m, a[1] / m, a[2] / m);
        else
            push(0, 0, 0);
        push(total[0].largest(), total[1].largest(), total[2].largest());
    } else {
        if (settings.adjustIntensity.get())
            for (int x = 0; x < 3; ++x) {
                // Rescales each colour channel so that the weighted sum of the three directions
                // equals the light along the normal. Values 0.3, 0.4, 0.3 sum to 0.577 after
                // weighting; with 0.75 along the normal g is 1.3, and the new sum is 0.75. A
                // channel without a positive sum becomes 0.
                const float sum = (total[0].c[x] + total[1].c[x] + total[2].c[x]) * kBasisWeight;
                const float g = sum > 0 ? total[3].c[x] / sum : 0.0f;
                for (int k = 0; k < 3; ++k) total[k].c[x] *= g;
            }
        const int written = settings.includeNormalComponent.get() ? 4 : 3;
        for (int k = 0; k < written; ++k) push(total[k].c[0], total[k].c[1], total[k].c[2]);
    }
    writeWideOutput(context, outputSlot, values);
}

} // namespace kx
