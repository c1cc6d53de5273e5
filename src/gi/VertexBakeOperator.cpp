/*
 * Does a bake's work at each point and brackets it with gather events. The shading operator nests
 * them as layer start, prepass start, one pass event per round, prepass end and layer end; the
 * gathering operator inherits the pass event and fires only the prepass pair. Without an event
 * handler no events are fired and nothing is gathered, but shading still works.
 */
#include "gi/VertexBakeOperator.h"

#include "gi/HitShading.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/interfaces/RenderPass.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

namespace kx {

void VertexBakeShadeOperator::begin() {
    if (!events) return;
    (void)events->fireEvent(GatherEventHandler::kLayerStart);
    (void)events->fireEvent(GatherEventHandler::kPrepassStart);
}

void VertexBakeShadeOperator::endRound() {
    if (events) (void)events->fireEvent(GatherEventHandler::kPrepassPass);
}

void VertexBakeShadeOperator::end() {
    if (!events) return;
    (void)events->fireEvent(GatherEventHandler::kPrepassEnd);
    (void)events->fireEvent(GatherEventHandler::kLayerEnd);
}

void VertexBakeShadeOperator::operate(ShaderContext& context, Color* out, void*) {
    if (!out) return;
    const SurfaceShaderInterface* surface = hitSurfaceShader(context);
    const RenderPass* pass = context.renderContext ? context.renderContext->renderPass : nullptr;
    if (pass && pass->overridesShading) {
        // `surface` may be null here; the pass is called all the same.
        pass->evaluate(context, surface, *out);
        return;
    }
    // A hit without a surface shader leaves `out` as the caller set it.
    if (surface) surface->shade(context, *out);
}

void VertexBakeGatherOperator::begin() {
    if (events) (void)events->fireEvent(GatherEventHandler::kPrepassStart);
}

void VertexBakeGatherOperator::end() {
    if (events) (void)events->fireEvent(GatherEventHandler::kPrepassEnd);
}

void VertexBakeGatherOperator::operate(ShaderContext& context, Color*, void*) {
    if (events) events->gather(context, context.intersection, nullptr);
}

} // namespace kx
