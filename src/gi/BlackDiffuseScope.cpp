/*
 * Decides once, at construction, whether the light loop runs without the GI light; enter and leave
 * act on that stored answer, so calling them in pairs keeps the context's stack balanced.
 */
#include "gi/BlackDiffuseScope.h"

#include "gi/GlobalIlluminationHandler.h"
#include "gi/HitShading.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "shading/interfaces/ShadingSampleInterface.h"

namespace kx {

BlackDiffuseScope::BlackDiffuseScope(ShaderContext& context, Color& diffuse, Color& specular, Color& incandescence)
    : context(context) {
    // The GI light gives nothing without a handler, so there is nothing to
    // switch off.
    const GlobalIlluminationHandler* handler = contextGIHandler(context);
    if (!handler) return;
    if (context.ray && context.ray->type == RayFinalGather) {
        if (const ShadingSampleInterface* sample = hitShadingSample(context))
            handler->adjustMaterialColorsWithEmission(*sample, diffuse, specular, incandescence);
    } else if (!handler->ignoreNonDiffuse.get()) {
        return;
    }
    // Reads the diffuse colour after any adjustment above, so a factor that darkens it to 0.0005
    // activates the scope. The negated test also counts a NaN luminance as black.
    active = !(diffuse.luminance() >= 0.001f);
}

void BlackDiffuseScope::enter() {
    if (active) context.pushEvalNesting();
}

void BlackDiffuseScope::leave() {
    if (active) context.popEvalNesting();
}

} // namespace kx
