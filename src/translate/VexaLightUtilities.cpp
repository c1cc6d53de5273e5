/*
 * Computes the outputs of two shading blocks that look at lights: one turns a light's matrix into
 * its position, axis and distance to the shaded point, the other sums light colours into a fog
 * colour. Each constructor registers its output nodes by name. A node's init links its inputs and
 * reads its constant switches, and its calc method then evaluates those inputs for the given
 * context. Calc methods use the linked pointers unchecked, so init must have returned true first.
 * They write no members, which keeps one node usable by several render threads.
 */
#include "translate/VexaLightUtilities.h"

#include "core/Matrix.h"
#include "raytrace/LightLoopInterface.h"
#include "raytrace/RunServices.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/hit/Intersection.h"
#include "scene/LightIterator.h"
#include "scene/LightSourceBase.h"
#include "shading/interfaces/PassBits.h"

#include <cmath>
#include <memory>

namespace kx {

namespace {

using V3 = Vec3<float>;

// The light's axis: its -Z in world space, unit (zero stays zero).
V3 lightAxis(const Mtx4<float>& lightToWorld) {
    // The axis is transformed as a direction, so the light's translation must not enter;
    // normalizing then removes any scale in the matrix.
    V3 axis = mtx4TransformVector(lightToWorld, V3(0.0f, 0.0f, -1.0f));
    return vec3Normalize(axis);
}

// Beyond this optical depth the fog counts as opaque.
constexpr float kOpaqueDepth = 15.0f;

} // namespace

class VexaLightInfo::SampleDistanceNode : public FloatNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        if (!(pointWorld = linkVec3Input("pointWorld", block))) return false;
        if (!(worldMatrix = linkMatrixInput("worldMatrix", block))) return false;
        return block.getConstantBool("lightDirectionOnly", directionOnly, true);
    }
    [[nodiscard]] float calcFloat(ShaderContext& context) const override {
        const V3 P = pointWorld->calcVec3(context);
        const Mtx4<float> M = worldMatrix->calcMatrix(context);
        const V3 toPoint = P - mtx4TransformPoint(M, V3());
        // The first form is signed: a point behind the light gives a negative value. For an
        // unrotated light at the origin and P = (3, 0, -4), it yields 4 along the axis, while the
        // plain distance is 5.
        return directionOnly ? lightAxis(M).dot(toPoint) : toPoint.length();
    }

private:
    ShaderNode* pointWorld = nullptr;
    ShaderNode* worldMatrix = nullptr;
    bool directionOnly = false;
};

class VexaLightInfo::LightPositionNode : public Vec3Node {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        return (worldMatrix = linkMatrixInput("worldMatrix", block)) != nullptr;
    }
    [[nodiscard]] V3 calcVec3(ShaderContext& context) const override {
        return mtx4TransformPoint(worldMatrix->calcMatrix(context), V3());
    }

private:
    ShaderNode* worldMatrix = nullptr;
};

class VexaLightInfo::LightDirectionNode : public Vec3Node {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        return (worldMatrix = linkMatrixInput("worldMatrix", block)) != nullptr;
    }
    [[nodiscard]] V3 calcVec3(ShaderContext& context) const override {
        return lightAxis(worldMatrix->calcMatrix(context));
    }

private:
    ShaderNode* worldMatrix = nullptr;
};

VexaLightInfo::VexaLightInfo(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("sampleDistance", std::make_unique<SampleDistanceNode>());
    addNode("lightPosition", std::make_unique<LightPositionNode>());
    addNode("lightDirection", std::make_unique<LightDirectionNode>());
}

class VexaLightFog::OutColorNode : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        if (!(pointWorld = linkVec3Input("pointWorld", block))) return false;
        if (!(normalWorld = linkVec3Input("normalWorld", block))) return false;
        if (!(color = linkColorInput("color", block))) return false;
        if (!(density = linkFloatInput("density", block))) return false;
        // Kept for the host's sake; it does not change the fog.
        if (!block.getConstantBool("colorBasedTransparency", colorBasedTransparency, true)) return false;
        return block.getConstantBool("fastDropOff", fastDropOff, true);
    }

    [[nodiscard]] Color calcColor(ShaderContext& context) const override {
        const V3 P = pointWorld->calcVec3(context);
        const V3 N = normalWorld->calcVec3(context);
        const Color C = color->calcColor(context);
        const float d = density->calcFloat(context);
        float factor = d;
        if (fastDropOff) {
            // Without an intersection the distance is 0, so the fast drop-off factor becomes 0 and
            // the fog is black.
            const float distance = context.intersection ? context.intersection->distance : 0.0f;
            const float a = d * distance;
            // Density 0.1 over distance 10 gives a = 1 and a factor of about 0.632; without fast
            // drop-off the factor is the density itself, 0.1. At the cutoff exp(-15) is about
            // 3e-7, so the jump to 1 is negligible.
            factor = a >= kOpaqueDepth ? 1.0f : 1.0f - std::exp(-a);
        }
        LightIterator lights;
        context.getLights(lights);
        // The first light is fetched before the light loop is requested, so a hit that no light
        // reaches returns black without a missing loop being reported.
        const LightSourceBase* light = lights.next();
        if (!light) return colorBlack;
        // Reported once per run when missing.
        const LightLoopInterface* loop = context.getServices().needLights();
        if (!loop) return colorBlack;
        Color sum = colorBlack;
        for (; light; light = lights.next()) {
            // The count is 0, 1 or 2. A light with neither bit is skipped before its colour is
            // evaluated.
            const int count = ((light->passBits & kPassAmbient) ? 1 : 0) + ((light->passBits & kPassDiffuse) ? 1 : 0);
            if (count == 0) continue;
            const Color L = loop->getColor(*light, P, N, context, true);
            const float w = factor * static_cast<float>(count);
            // With C.r = 0.5, L.r = 0.8, factor 0.1 and both bits set, w is 0.2 and the light adds
            // 0.08. The sum is not clamped, so several lights can exceed 1.
            sum.r += C.r * L.r * w;
            sum.g += C.g * L.g * w;
            sum.b += C.b * L.b * w;
        }
        sum.a = 0.0f;
        return sum;
    }

private:
    ShaderNode* pointWorld = nullptr;
    ShaderNode* normalWorld = nullptr;
    ShaderNode* color = nullptr;
    ShaderNode* density = nullptr;
    bool colorBasedTransparency = false;
    bool fastDropOff = false;
};

VexaLightFog::VexaLightFog(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<OutColorNode>());
}

} // namespace kx
