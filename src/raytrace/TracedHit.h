// A hit found by one of the shader context's traces, made into an
// intersection record and a child context for as long as one step needs it.
// Used by the shader context's own sources and by the GI code that traces
// paths and prepass rays the same way.
#pragma once

#include "raytrace/RayHit.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/hit/Intersection.h"

namespace kx {

class ExtraDataStack;
class MaterialInterface;
class RenderSettingsBase;

// Lives on the tracing thread's stack inside one trace. Saves the thread's
// extra-data stack before the conversion pushes the hit's object data and
// restores it on destruction, so nothing the hit or its shading pushed
// outlives the step.
class TracedHit {
public:
    // Converts `hit` of `ray` (cleared record, render flags 0x4EDFF) and
    // makes `context` a copy of `parent` over the record and `ray`.
    TracedHit(const ShaderContext& parent, Ray& ray, const RayHit& hit);
    ~TracedHit();
    TracedHit(const TracedHit&) = delete;
    TracedHit& operator=(const TracedHit&) = delete;

    // The transparency colour of the hit's surface shader through `context`
    // into `out`; false (and `out` untouched) when the surface stops rays:
    // no conversion, no material or surface shader, or an opaque one.
    [[nodiscard]] bool transparency(Color& out);

    bool valid = false; // the conversion succeeded
    Intersection record;
    ShaderContext context;

private:
    ExtraDataStack* stack = nullptr; // null without an object-data cache
};

// The default render settings, made on first use and kept for the process.
[[nodiscard]] const RenderSettingsBase& defaultRenderSettings();
// The render settings of `context`'s render context, or the defaults. Inline:
// every gather ray asks.
[[nodiscard]] inline const RenderSettingsBase& contextSettings(const ShaderContext& context) {
    const RenderContext* rc = context.renderContext;
    return rc && rc->settings ? *rc->settings : defaultRenderSettings();
}
// The material of a raw hit: the instance's override, else the primitive's.
[[nodiscard]] const MaterialInterface* hitMaterial(const RayHit& hit);
// A depth counter one up, held at 255.
[[nodiscard]] inline uint8_t nextDepth(uint8_t depth) { return depth == 255 ? depth : static_cast<uint8_t>(depth + 1); }
// A depth setting as the 8-bit counters can reach it.
[[nodiscard]] inline unsigned depthLimit(unsigned setting) { return setting < 255 ? setting : 255; }

} // namespace kx
