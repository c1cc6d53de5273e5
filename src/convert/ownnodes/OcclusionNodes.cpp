/*
 * Produces two colour outputs for ambient occlusion: one gathers occlusion around the hit while
 * rendering, the other lights an environment lookup with occlusion read from inputs. In both, init
 * links inputs and reads settings once, and the per-sample methods are const and keep their
 * changes in the context. The sampler also needs prepare, which builds the integrator that
 * evaluate later queries. While a sample runs, the context's ray direction, normal override or UV
 * offset may be changed for nested inputs, so each change has to end with the sample. Directions
 * become colours through vectorColor in the sampler, and lookupDirection reverses that encoding in
 * the data node.
 */
#include "convert/ownnodes/OcclusionNodes.h"

#include "convert/EnvironmentShaderImp.h"
#include "convert/ShaderLinkContext.h"
#include "core/FileSystemUtilities.h"
#include "core/Log.h"
#include "gi/OcclusionLi.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/ShaderNode.h"

#include <memory>
#include <string>

namespace kx {

namespace {

// Values of the sampler's `output` setting, tested by the switch in OccSampler's evaluate.
constexpr int kOutputOcclusion = 0;
constexpr int kOutputVectors = 1;
constexpr int kOutputVectorsAndOcclusion = 2;
constexpr int kOutputEnvironment = 3;
constexpr int kTangentSpace = 0;

// Without a hit the answer is +Z, so callers get a unit vector and need no null test of their own.
Vec3<float> shadingNormalOf(const ShaderContext& context) {
    return context.intersection ? context.intersection->normal : Vec3<float>(0, 0, 1);
}

// Linear blend in which v = 0 gives `low` and v = 1 gives `high`; 0.2 and 1.0 at v = 0.25 give
// 0.4. Alpha is 1 whatever the inputs hold.
Color mix(const Color& low, const Color& high, float v) {
    return Color(low.r * (1.0f - v) + high.r * v, low.g * (1.0f - v) + high.g * v, low.b * (1.0f - v) + high.b * v,
                 1.0f);
}

// Maps components from -1..1 to 0..1, so (0, 0, 1) is stored as (0.5, 0.5, 1). lookupDirection
// undoes it with (c - 0.5) * 2, so the two formulas must change together.
Color vectorColor(const Vec3<float>& w, float alpha) {
    return Color((w.x + 1.0f) * 0.5f, (w.y + 1.0f) * 0.5f, (w.z + 1.0f) * 0.5f, alpha);
}

// Points the context's ray (when it has one) along `direction` for its
// lifetime.
class RayDirectionGuard {
public:
    RayDirectionGuard(ShaderContext& context, const Vec3<float>& direction) : ray(context.ray) {
        if (!ray) return;
        saved = ray->direction;
        ray->direction = direction;
    }
    // Restores through the pointer taken at construction, so the same ray is put back even if the
    // context points at another one by then.
    ~RayDirectionGuard() {
        if (ray) ray->direction = saved;
    }
    // A copy would write the saved direction back a second time, at the end of its own lifetime.
    RayDirectionGuard(const RayDirectionGuard&) = delete;
    RayDirectionGuard& operator=(const RayDirectionGuard&) = delete;

private:
    Ray* ray;
    Vec3<float> saved;
};

} // namespace

// No separator is added between the parts, so "proj/" and "a.occ" give
// "proj/nimbal/occMaps/a.occ".
std::string occlusionCachePath(const std::string& projectDir, const std::string& file) {
    if (file.empty()) return {};
    return projectDir + "nimbal/occMaps/" + file;
}

// ------------------------------------------------------------ occlusion sampler

class OccSampler::OutColorNode : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        if (!(minColor = linkColorInput("minColor", block))) return false;
        if (!(maxColor = linkColorInput("maxColor", block))) return false;
        if (!(normalWorld = linkVec3Input("normalWorld", block))) return false;
        if (!(environment = linkColorInput("environment", block))) return false;
        if (!(tangentU = linkVec3Input("tangentUWorld", block))) return false;
        if (!(tangentV = linkVec3Input("tangentVWorld", block))) return false;
        // The chain stops at the first setting that cannot be read, which fails the whole node.
        // These values are fixed from here on and do not vary per sample.
        const bool settings =
            block.getConstantInt("minSamples", minSamples, true) &&
            block.getConstantInt("maxSamples", maxSamples, true) &&
            block.getConstantFloat("coneAngle", coneAngle, true) &&
            block.getConstantFloat("maxDistance", maxDistance, true) &&
            block.getConstantFloat("contrast", contrast, true) && block.getConstantFloat("scale", scale, true) &&
            block.getConstantFloat("accuracy", accuracy, true) && block.getConstantFloat("smooth", smooth, true) &&
            block.getConstantInt("type", type, true) && block.getConstantInt("output", output, true) &&
            block.getConstantInt("useFile", useFile, true) &&
            block.getConstantBool("uniformSampling", uniformSampling, true) &&
            block.getConstantBool("bendNormals", bendNormals, true) &&
            block.getConstantBool("useTransparency", useTransparency, true) &&
            block.getConstantInt("selfOcclusion", selfOcclusion, true) &&
            block.getConstantBool("enableAdaptiveSampling", adaptive, true) &&
            block.getConstantBool("faceTangents", faceTangents, true) &&
            block.getConstantInt("coordSys", coordSys, true);
        if (!settings) return false;
        const ShaderNode* file = linkStringInput("file", block);
        if (!file) return false;
        // The name is evaluated once, with a zero context, because the cache path is chosen per
        // render and no hit exists at link time.
        ShaderContext zero = ShaderContext::makeZeroContext();
        fileName = file->calcString(zero);
        return true;
    }

    // Builds the integrator over the run's GI handler; the adaptive one also
    // answers the gather and file events of the run's gather handler.
    [[nodiscard]] bool prepare(ShaderLinkContext& context) override {
        // The message names one missing item: the scene if that is null, otherwise the GI handler.
        if (!context.scene || !context.giHandler) {
            printMessage(ERROR, kChannelShading, "Occlusion sampler %s: no %s to build its integrator over",
                         context.blockName.c_str(), context.scene ? "GI handler" : "scene");
            return false;
        }
        // Adaptive sampling gives way to the plain integrator when bent normals are wanted or
        // `type` is 1, even if the setting is on. Those two options are passed to the plain
        // constructor only.
        const bool useAdaptive = adaptive && !bendNormals && type != 1;
        if (useAdaptive && !context.gatherEvents) {
            printMessage(ERROR, kChannelShading, "Occlusion sampler %s: no gather event handler for adaptive sampling",
                         context.blockName.c_str());
            return false;
        }
        if (!useAdaptive) {
            integrator = std::make_unique<OcclusionLi>(minSamples, maxSamples, coneAngle, maxDistance, contrast, scale,
                                                       uniformSampling, useTransparency, bendNormals, type == 1,
                                                       selfOcclusion);
            (void)integrator->init(*context.scene, *context.giHandler);
        } else {
            // With no project directory the path stays relative, starting at "nimbal/occMaps/".
            const std::string projectDir = context.projectDir ? *context.projectDir : std::string();
            const std::string path = occlusionCachePath(projectDir, fileName);
            // A cache to be written goes into the project's folder for it,
            // which a project made without the renderer lacks.
            if (!path.empty() && (useFile == 1 || useFile == 3)) (void)makeProjectFolder(projectDir, "nimbal/occMaps/");
            // Held by its own type until the callbacks are registered, then handed to the base
            // pointer. Moving a unique_ptr leaves the object at the same address.
            auto made = std::make_unique<AdaptiveOcclusionLi>(minSamples, maxSamples, coneAngle, maxDistance,
                                                              contrast, scale, uniformSampling, useTransparency,
                                                              selfOcclusion, accuracy, smooth, useFile, path);
            (void)made->init(*context.scene, *context.giHandler);
            made->registerOcclusionCallbacks(*context.gatherEvents, context.blockName);
            integrator = std::move(made);
        }
        // Set for the plain integrator too, which may run without a gather handler; hence the null
        // test here.
        if (context.gatherEvents) context.gatherEvents->hasGatherCallbacks = true;
        return true;
    }

    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return evaluate(context, false); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return evaluate(context, true); }

private:
    // The two end colours are evaluated before the normal override is set, so they see the context
    // as the caller left it. Primary samples then use the linked normal; secondary ones take the
    // hit's shading normal and set no override.
    Color evaluate(ShaderContext& context, bool secondary) const {
        const Color low = secondary ? minColor->calcColorSecondary(context) : minColor->calcColor(context);
        const Color high = secondary ? maxColor->calcColorSecondary(context) : maxColor->calcColor(context);
        const restoreNormalOverride keep(context);
        Vec3<float> normal = secondary ? shadingNormalOf(context) : normalWorld->calcVec3(context);
        // The context now holds the address of a local, valid only until this call returns; `keep`
        // is there to put the earlier override back by then.
        if (!secondary) context.normalOverride = &normal;

        float v = 1.0f;
        Vec3<float> bent = normal;
        // Plain vectors without bending are just the normal, so the integrator is skipped. In the
        // other cases the defaults v = 1 and +Z stand if prepare has made no integrator, which
        // yields the `high` colour.
        if (output != kOutputVectors || bendNormals) {
            bent = Vec3<float>(0, 0, 1);
            if (integrator) integrator->computeOcclusion(context, &v, &bent);
        }
        switch (output) {
        case kOutputVectors: return vectorColor(outputSpace(context, bent), 1.0f);
        case kOutputVectorsAndOcclusion:
            // Alpha carries occlusion as a blend of the end colours' luminances: 0.2 and 0.8 at v
            // = 0.5 give 0.5.
            return vectorColor(outputSpace(context, bent),
                               low.luminance() * (1.0f - v) + high.luminance() * v);
        case kOutputEnvironment: {
            Color seen;
            {
                // The inner block ends the redirection right after the lookup, so the ray has its
                // own direction again before control leaves this case.
                const RayDirectionGuard along(context, bent);
                seen = secondary ? environment->calcColorSecondary(context) : environment->calcColor(context);
            }
            const Color blend = mix(low, high, v);
            return Color(blend.r * seen.r, blend.g * seen.g, blend.b * seen.b, 1.0f);
        }
        case kOutputOcclusion:
        // Modes outside the four the host offers give the plain occlusion.
        default: return mix(low, high, v);
        }
    }

    // World space unchanged; tangent space as (w.U, w.V, w.N), normalised
    // unless zero.
    Vec3<float> outputSpace(ShaderContext& context, const Vec3<float>& w) const {
        // Each component is the projection of w on one axis of the frame. With U, V and N along x,
        // y and z, (0, 0, 1) stays (0, 0, 1). N is the hit's shading normal whichever tangents are
        // chosen.
        if (coordSys != kTangentSpace) return w;
        const Intersection* hit = context.intersection;
        Vec3<float> U;
        Vec3<float> V;
        if (faceTangents && hit) {
            U = hit->dPdu;
            V = hit->dPdv;
        } else {
            U = tangentU->calcVec3(context);
            V = tangentV->calcVec3(context);
        }
        Vec3<float> r(w.dot(U), w.dot(V), w.dot(shadingNormalOf(context)));
        // A zero vector has no direction and normalising it would divide by zero, so it passes
        // through and is encoded as mid grey.
        if (r.lengthSquared() > 0.0f) vec3Normalize(r);
        return r;
    }

    // The linked inputs are plain pointers that this class does not free. They are non-null once
    // init has succeeded, which evaluate relies on.
    ShaderNode* minColor = nullptr;
    ShaderNode* maxColor = nullptr;
    ShaderNode* normalWorld = nullptr;
    ShaderNode* environment = nullptr;
    ShaderNode* tangentU = nullptr;
    ShaderNode* tangentV = nullptr;
    int minSamples = 0;
    int maxSamples = 0;
    float accuracy = 0.0f;
    float smooth = 0.0f;
    float coneAngle = 0.0f;
    // 1 rules out the adaptive integrator and is handed to the plain one as a flag.
    int type = 0;
    int output = 0;
    // 1 and 3 make prepare create the cache folder; the value itself goes on to the adaptive
    // integrator.
    int useFile = 0;
    float maxDistance = 0.0f;
    float contrast = 0.0f;
    float scale = 0.0f;
    bool uniformSampling = false;
    bool bendNormals = false;
    bool useTransparency = false;
    int selfOcclusion = 0;
    bool adaptive = false;
    bool faceTangents = false;
    std::string fileName;
    // 0 selects tangent space; other values leave vectors in world space.
    int coordSys = 0;
    // Null until prepare succeeds. Render threads share it during sampling, so it must not be
    // replaced while they run.
    std::unique_ptr<OcclusionLi> integrator;
};

OccSampler::OccSampler(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<OutColorNode>());
}

// ------------------------------------------------------------ occlusion data

class VexaOccData::OutColorNode : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        if (!(occlusion = linkFloatInput("occlusion", block))) return false;
        if (!(bentNormal = linkColorInput("bentNormal", block))) return false;
        // Decided once at link time: a constant bent normal holds no per-point direction, so
        // lookupDirection then uses the shading normal and never evaluates this input.
        bentNormalVaries = !bentNormal->isConstant();
        if (!(environment = linkColorInput("environment", block))) return false;
        if (!(pixelCenter = linkVec2Input("pixelCenter", block))) return false;
        if (!(normalWorld = linkVec3Input("normalWorld", block))) return false;
        if (!(tangentU = linkVec3Input("tangentUWorld", block))) return false;
        if (!(tangentV = linkVec3Input("tangentVWorld", block))) return false;
        if (!block.getConstantInt("mapping", mapping, true)) return false;
        if (!(screenSize = linkVec2Input("screenSize", block))) return false;
        if (!block.getConstantInt("coordSys", coordSys, true)) return false;
        return block.getConstantBool("faceTangents", faceTangents, true);
    }

    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return evaluate(context, false); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return evaluate(context, true); }

private:
    // Sets the UV offset first, since the bent normal, occlusion and environment inputs are all
    // evaluated under it, and restores it last.
    Color evaluate(ShaderContext& context, bool secondary) const {
        const Vec2<float> savedOffset = context.uvOffset;
        if (mapping == 1) {
            // Every lookup below sees the screen position as its UV.
            const Vec2<float> pixel = pixelCenter->calcVec2(context);
            const Vec2<float> size = screenSize->calcVec2(context);
            // A zero width or height gives coordinate 0 instead of a division by zero; pixel 320
            // of 640 gives 0.5.
            const Vec2<float> s(size.x != 0.0f ? pixel.x / size.x : 0.0f, size.y != 0.0f ? pixel.y / size.y : 0.0f);
            // The offset is the difference from the hit's own UV: s = 0.5 over a hit at 0.2 gives
            // 0.3, and 0.2 + 0.3 lands on 0.5. Without a hit there is nothing to subtract.
            context.uvOffset = context.intersection ? s - contextHitUV(context) : s;
        }
        Color result;
        {
            // The argument is evaluated before the guard exists, so the bent normal is read with
            // the original ray direction. Occlusion and environment are then both read along the
            // new one.
            const RayDirectionGuard along(context, lookupDirection(context, secondary));
            const float a = secondary ? occlusion->calcFloatSecondary(context) : occlusion->calcFloat(context);
            const Color e = secondary ? environment->calcColorSecondary(context) : environment->calcColor(context);
            result = Color(e.r * a, e.g * a, e.b * a, e.a * a);
        }
        // The context outlives this node, and later inputs would otherwise go on using the screen
        // position.
        context.uvOffset = savedOffset;
        return result;
    }

    // The stored bent normal decoded (into world space from tangent space),
    // or the shading normal when the bent normal is constant.
    Vec3<float> lookupDirection(ShaderContext& context, bool secondary) const {
        if (!bentNormalVaries) return shadingNormalOf(context);
        const Color c = secondary ? bentNormal->calcColorSecondary(context) : bentNormal->calcColor(context);
        // Stored (0.5, 0.5, 1) decodes to (0, 0, 1), which in tangent space becomes N itself.
        const Vec3<float> d((c.r - 0.5f) * 2.0f, (c.g - 0.5f) * 2.0f, (c.b - 0.5f) * 2.0f);
        if (coordSys != kTangentSpace) return d;
        const Intersection* hit = context.intersection;
        Vec3<float> N;
        Vec3<float> U;
        Vec3<float> V;
        // Face tangents take the whole frame from the hit, with its geometric normal; otherwise
        // all three axes come from the linked inputs.
        if (faceTangents && hit) {
            N = hit->geometricNormal;
            U = hit->dPdu;
            V = hit->dPdv;
        } else {
            N = normalWorld->calcVec3(context);
            U = tangentU->calcVec3(context);
            V = tangentV->calcVec3(context);
        }
        // Weighted sum of the axes, the reverse of the dot products in the sampler's outputSpace
        // when the frame is orthonormal.
        return U * d.x + V * d.y + N * d.z;
    }

    ShaderNode* occlusion = nullptr;
    ShaderNode* environment = nullptr;
    ShaderNode* bentNormal = nullptr;
    ShaderNode* pixelCenter = nullptr;
    ShaderNode* tangentU = nullptr;
    ShaderNode* tangentV = nullptr;
    ShaderNode* normalWorld = nullptr;
    ShaderNode* screenSize = nullptr;
    // 1 replaces the hit's UV by the screen position; other values leave the UV offset alone.
    int mapping = 0;
    bool bentNormalVaries = false;
    bool faceTangents = false;
    int coordSys = 0;
};

VexaOccData::VexaOccData(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<OutColorNode>());
}

} // namespace kx
