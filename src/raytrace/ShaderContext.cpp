/*
 * Makes and copies the state for shading one hit and answers what nodes ask about it: normal,
 * texture derivatives, camera matrices and resolution. The answers are read through the context's
 * pointers at the time of the call, and a null pointer on the way gives a default value.
 */
#include "raytrace/ShaderContext.h"

#include "config/FrameSettings.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "scene/Camera.h"
#include "scene/Instance.h"
#include "scene/Primitive.h"

namespace kx {

ShaderContext::ShaderContext(Intersection* intersection, Ray* ray, RenderContext* renderContext)
    : renderContext(renderContext), intersection(intersection), ray(ray) {}

// normalOverride and colorUnderEvaluation are copied as pointers, so what they point to must
// outlive the copy too. The environment set is duplicated, but its entries still point to the same
// shaders.
ShaderContext::ShaderContext(const ShaderContext& other)
    : renderContext(other.renderContext), intersection(other.intersection), ray(other.ray),
      evalNesting(other.evalNesting), allowRefraction(1), allowTransparency(1), secondary(other.secondary),
      hasDerivativeOverride(other.hasDerivativeOverride), dTdXOverride(other.dTdXOverride),
      dTdYOverride(other.dTdYOverride), passMask(other.passMask), uvSet(other.uvSet), uvOffset(other.uvOffset),
      normalOverride(other.normalOverride), colorUnderEvaluation(other.colorUnderEvaluation),
      extraEnvironments(other.extraEnvironments ? std::make_unique<EnvironmentSet>(*other.extraEnvironments)
                                                : nullptr) {}

ShaderContext::~ShaderContext() = default;

Vec3<float> ShaderContext::readShadingNormal(const ShaderContext& context) {
    return context.intersection ? context.intersection->normal : Vec3<float>(0, 0, 0);
}

// "All zero" includes the flags and the pass mask that an ordinary context
// starts with set.
ShaderContext::ShaderContext(ZeroTag) : allowRefraction(0), allowTransparency(0), passMask(0) {}

const ShaderContext& ShaderContext::zeroContext() {
    static const ShaderContext context{ZeroTag{}};
    return context;
}

bool ShaderContext::getTextureDerivatives(Vec2<float>& dTdX, Vec2<float>& dTdY, const Vec2<float>& scale) const {
    if (hasDerivativeOverride) {
        dTdX = dTdXOverride;
        dTdY = dTdYOverride;
    } else {
        // The tests run left to right, so the primitive is called and the instance dereferenced
        // only once all four pointers are known to be set.
        const bool answered = intersection && intersection->primitive && intersection->instance && ray &&
                              intersection->primitive->getUVDerivatives(dTdX, dTdY, ray->dOdx, ray->dOdy,
                                                                        static_cast<int32_t>(uvSet),
                                                                        *intersection->instance);
        if (!answered) {
            // Clears whatever the primitive may have written before it gave up.
            dTdX = Vec2<float>();
            dTdY = Vec2<float>();
            return false;
        }
    }
    // Overrides reach this step as well and are scaled too: dTdX (0.01, 0.02) with scale (2, 4)
    // becomes (0.02, 0.08).
    dTdX = Vec2<float>(dTdX.x * scale.x, dTdX.y * scale.y);
    dTdY = Vec2<float>(dTdY.x * scale.x, dTdY.y * scale.y);
    return true;
}

Mtx4<float> ShaderContext::getCameraMatrix() const {
    if (!renderContext || !renderContext->camera) return Mtx4<float>();
    // The camera's object space is camera space, so its world-to-object matrix is the one wanted.
    return renderContext->camera->getWorldToObject();
}

Mtx4<float> ShaderContext::getCameraToWorldMatrix() const {
    if (!renderContext || !renderContext->camera) return Mtx4<float>();
    return renderContext->camera->getObjectToWorld();
}

Vec2<int> ShaderContext::getResolution() const {
    if (!renderContext || !renderContext->frameSettings) return Vec2<int>();
    return renderContext->frameSettings->resolution.get();
}

} // namespace kx
