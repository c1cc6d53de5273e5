/*
 * Measures how far rays travel from the hit before they strike something and returns the mean as
 * grey. Evaluation reads the linked inputs, picks the cone's axis from the shading normal or the
 * viewing ray, lets measure cast and average the rays, and hands the mean to grey for the optional
 * division. The node's members are set in init and only read afterwards; the random numbers come
 * from the render context's generator, whose state each ray advances.
 */
#include "convert/ownnodes/SurfaceThickness.h"

#include "config/RenderSettings.h"
#include "core/MersenneTwister.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "shading/ShaderNode.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kx {

class SurfaceThickness::SurfaceThicknessNode : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        // All six links are required: evaluation calls through the pointers without a null test,
        // so any failed link makes init return false.
        if (!(probeDirection = linkBoolInput("probeDirection", block))) return false;
        if (!(numberOfRays = linkIntInput("numberOfRays", block))) return false;
        if (!(coneAngle = linkFloatInput("coneAngle", block))) return false;
        if (!(maxDistance = linkFloatInput("maxDistance", block))) return false;
        if (!(useCameraDirection = linkBoolInput("useCameraDirection", block))) return false;
        return (normalize = linkBoolInput("normalize", block)) != nullptr;
    }

    [[nodiscard]] Color calcColor(ShaderContext& context) const override {
        const bool probe = probeDirection->calcBool(context);
        const bool toViewer = useCameraDirection->calcBool(context);
        const bool divide = normalize->calcBool(context);
        const int n = numberOfRays->calcInt(context);
        const float dmax = maxDistance->calcFloat(context);
        const float angle = coneAngle->calcFloat(context);
        // The negated ray direction points back towards the viewer; without a ray the shading
        // normal stands in. Probing then flips the axis, so the rays go into the surface, or
        // onwards along the viewing ray.
        Vec3<float> axis = toViewer && context.ray ? -context.ray->direction : shadingNormal(context);
        if (probe) axis = -axis;
        return grey(measure(context, axis, n, dmax, angle), dmax, divide);
    }

    // Always along the shading normal and always divided by maxDistance.
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override {
        const bool probe = probeDirection->calcBool(context);
        const int n = numberOfRays->calcIntSecondary(context);
        const float dmax = maxDistance->calcFloatSecondary(context);
        const float angle = coneAngle->calcFloatSecondary(context);
        Vec3<float> axis = shadingNormal(context);
        if (probe) axis = -axis;
        return grey(measure(context, axis, n, dmax, angle), dmax, true);
    }

private:
    static Vec3<float> shadingNormal(const ShaderContext& context) {
        // The fixed axis only keeps the callers going: without a hit, measure returns before it
        // uses the axis.
        return context.intersection ? context.intersection->normal : Vec3<float>(0, 0, 1);
    }

    // A count below 1 (only reachable through a connection) casts nothing and
    // gives 0 rather than 0 / n. A maxDistance of 0 (or less) caps every ray
    // at nothing: the thickness is 0, also when normalised.
    static Color grey(float mean, float dmax, bool divide) {
        float t = mean;
        // With a mean of 2.5 and a maxDistance of 10 the result is 0.25. Undivided, the grey value
        // is the distance itself and may exceed 1.
        if (divide) t = dmax > 0.0f ? t / dmax : 0.0f;
        return Color(t, t, t, 1.0f);
    }

    // The mean of min(dmax, distance) over n rays around `axis`; 0 for n < 1.
    static float measure(ShaderContext& context, const Vec3<float>& axis, int n, float dmax, float angleDegrees) {
        // The count is tested first, so no rays gives 0 even without a hit. With rays wanted but
        // no hit or render context, the result is dmax, as if every ray had reached the cap;
        // normalised, that is 1 for a positive dmax.
        if (n < 1 || !context.intersection || !context.renderContext) return n < 1 ? 0.0f : dmax;
        const Vec3<float> q = vec3Perpendicular(axis);
        // The 3.14 and 6.28 below (not pi) are part of the node's look.
        const auto radius = static_cast<float>(std::tan(static_cast<double>(angleDegrees) * 3.14 / 180.0));
        MersenneTwister& random = context.renderContext->getRandom();
        const RenderSettingsBase* settings = context.renderContext->settings;
        const float bias = settings ? settings->bias.get() : 0.0f;
        // The start is moved along the axis, after any flip, so that it lies on the side being
        // probed and the rays do not meet the surface they leave.
        const Vec3<float> origin = context.intersection->position + axis * bias;
        const Vec3<float> r = vec3Cross(axis, q);
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            const float phi = random.nextFloatClamped() * 6.28f;
            // q rotated about the axis by phi (axis, q, r orthonormal).
            const Vec3<float> rotated = q * std::cos(phi) + r * std::sin(phi);
            // Each ray takes two draws, the angle first and then the offset; changing their number
            // or order changes what later users of this generator get. The offset is linear in the
            // draw, without a square root, so rays crowd towards the axis. coneAngle is the half
            // angle: 45 gives a radius of about 0.999.
            const float offset = random.nextFloatClamped() * radius;
            Ray ray;
            ray.origin = origin;
            ray.direction = axis + rotated * offset;
            // Capping each ray before the sum keeps one far hit from dominating: distances 2 and
            // 50 with a dmax of 10 average to 6, not 26.
            sum += std::min(dmax, context.traceDistance(ray));
        }
        return static_cast<float>(sum / n);
    }

    ShaderNode* probeDirection = nullptr;
    ShaderNode* numberOfRays = nullptr;
    ShaderNode* coneAngle = nullptr;
    ShaderNode* maxDistance = nullptr;
    ShaderNode* useCameraDirection = nullptr;
    ShaderNode* normalize = nullptr;
};

SurfaceThickness::SurfaceThickness(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outThickness", std::make_unique<SurfaceThicknessNode>());
}

} // namespace kx
