// The render-pass base: what a hit is worth for one named output of a render
// or a bake.
#pragma once

#include "core/Color.h"

#include <cstdint>
#include <set>
#include <string>

namespace kx {

class MaterialInterface;
class OutputMapper;
class Scene;
class ShaderContext;
class SurfaceShaderInterface;

// Created by the render and bake commands (or by name through the pass table)
// and owned by their creator; read-only while render threads call evaluate.
// Every concrete pass sets overridesShading in its constructor; only the
// beauty pass leaves it false.
class RenderPass {
public:
    // `name` names the output and its frame layer; no slots, not overriding.
    explicit RenderPass(std::string name);
    RenderPass(const RenderPass&) = delete;
    RenderPass& operator=(const RenderPass&) = delete;

    // The pass's value for the context's hit, shaded through `surface` (the
    // hit material's surface shader, may be null), into `out`. Asked for
    // primary and secondary rays alike: the pass decides by the ray's type.
    // May change the context's passMask, which belongs to this call.
    virtual void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const = 0;
    virtual ~RenderPass();
    // Called by the bake front-ends once per output pass, after the render
    // context is built and before the output's frame is rendered. Base:
    // nothing.
    virtual void setup(Scene& scene);
    // The mapper of a pass that writes more than one RGBA colour per sample;
    // base: null.
    [[nodiscard]] virtual const OutputMapper* getWideOutput() const;
    // The hemisphere gather rays per shading point the pass asks for and the
    // setting they come from, so that a run can refuse a count whose gather
    // tables cannot fit before it starts; no rays for a pass that gathers
    // through the GI settings or not at all.
    struct GatherRequest {
        const char* setting = "";
        double rays = 0;
    };
    [[nodiscard]] virtual GatherRequest gatherRequest() const { return {}; }
    // True once the pass could not give its values (its ERROR said why):
    // what was rendered through it is wrong and is not to be kept. Read by
    // the front-end after a render; base: never.
    [[nodiscard]] virtual bool failed() const { return false; }

    std::string name;
    // False: hits are shaded by the material's shade and evaluate is not
    // called; true: evaluate replaces it.
    bool overridesShading = false;
    // Extra-data slots that every hit carries while this pass renders, in
    // byte-wise name order. Pass constructors add the slots they read or
    // write and define them in the command's extra-data registry.
    std::set<std::string> slotNames;
    // For the distance-field sampling mode: the search range in pixels and
    // the world distance that maps to the full encoded range.
    int32_t distanceFieldSearchRange = 20;
    float distanceFieldMaxDistance = 1.0f;
};

// The one way a hit is shaded under a pass, for the tile renderer and for rays
// shaded through the shader context: the material's shade when the pass does
// not override shading, the pass's evaluate otherwise. A material without a
// surface shader shades as (0, 0, 0, 0) when the pass does not override.
void shadeWithPass(const RenderPass& pass, const MaterialInterface& material, ShaderContext& context, Color& out);

} // namespace kx
