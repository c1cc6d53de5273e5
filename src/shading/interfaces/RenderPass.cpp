/*
 * Supplies the do-nothing defaults of a pass and the one branch choosing between its evaluation
 * and the material's shader.
 */
#include "shading/interfaces/RenderPass.h"

#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <utility>

namespace kx {

RenderPass::RenderPass(std::string name) : name(std::move(name)) {}

RenderPass::~RenderPass() = default;

void RenderPass::setup(Scene&) {}

const OutputMapper* RenderPass::getWideOutput() const { return nullptr; }

void shadeWithPass(const RenderPass& pass, const MaterialInterface& material, ShaderContext& context, Color& out) {
    // Tested before the surface, so an overriding pass also receives hits whose surface is null.
    if (pass.overridesShading) {
        pass.evaluate(context, material.surface, out);
        return;
    }
    if (material.surface)
        material.surface->shade(context, out);
    else
        out = colorBlack;
}

} // namespace kx
