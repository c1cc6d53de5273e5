/*
 * Follows the pointers that lead from a shading context to its hit, material, instance and render
 * context, testing the links on the way so that a gap yields null instead of a crash. Results are
 * plain borrowed pointers, and callers must test them before use.
 */
#include "gi/HitShading.h"

#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/hit/Intersection.h"
#include "scene/Instance.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

namespace kx {

const SurfaceShaderInterface* hitSurfaceShader(const ShaderContext& context) {
    const Intersection* hit = context.intersection;
    if (!hit || !hit->material) return nullptr;
    return hit->material->surface;
}

// Builds on hitSurfaceShader, so its null cases carry over.
const ShadingSampleInterface* hitShadingSample(const ShaderContext& context) {
    const SurfaceShaderInterface* surface = hitSurfaceShader(context);
    return surface ? surface->sample.get() : nullptr;
}

const Shape* hitShape(const ShaderContext& context) {
    const Intersection* hit = context.intersection;
    return hit && hit->instance ? hit->instance->shape : nullptr;
}

GlobalIlluminationHandler* contextGIHandler(const ShaderContext& context) {
    return context.renderContext ? context.renderContext->giHandler : nullptr;
}

} // namespace kx
