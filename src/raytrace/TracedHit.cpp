/*
 * Turns a raw hit into a shading context for one step and undoes its extra data afterwards. The
 * constructor converts the hit and points the copied context at it, transparency shades through
 * that context, and the destructor restores the stack.
 */
#include "raytrace/TracedHit.h"

#include "config/RenderSettings.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "scene/Instance.h"
#include "scene/Primitive.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

namespace kx {

TracedHit::TracedHit(const ShaderContext& parent, Ray& ray, const RayHit& hit) : context(parent) {
    RenderContext* rc = parent.renderContext;
    ObjectDataCache* cache = rc ? rc->objectDataCache : nullptr;
    if (cache) {
        stack = &cache->getStack();
        // The mark must precede the conversion, so that restore also drops what the converter
        // pushes.
        cache->pushExtraDataMark();
    }
    IntersectionConverter converter(hit, ray, record, rc ? rc->settings : nullptr, cache);
    valid = converter.convert();
    context.ray = &ray;
    // After a failed conversion the context still holds the parent's intersection, so check valid
    // first.
    if (valid) context.intersection = &record;
}

TracedHit::~TracedHit() {
    if (stack) stack->restore();
}

bool TracedHit::transparency(Color& out) {
    if (!valid || !record.material || !record.material->surface) return false;
    const SurfaceShaderInterface& surface = *record.material->surface;
    if (surface.opaque) return false;
    surface.transparency(context, out);
    return true;
}

const RenderSettingsBase& defaultRenderSettings() {
    static const RenderSettings defaults;
    return defaults;
}

const MaterialInterface* hitMaterial(const RayHit& hit) {
    if (hit.instance && hit.instance->material) return hit.instance->material;
    return hit.primitive ? hit.primitive->getMaterial() : nullptr;
}

} // namespace kx
