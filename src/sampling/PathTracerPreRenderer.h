// What the bake prepasses of the path-tracer cache ask of its pre-renderer:
// whether the prepass runs, and one traced path from a shading point.
#pragma once

#include "core/Color.h"

namespace kx {

class ShaderContext;

// Implemented by the path-tracer cache's pre-renderer; shared by every bake
// thread of a prepass, which calls tracePath concurrently with its own
// context (the pre-renderer locks its cache itself).
class PathTracerPreRenderer {
public:
    virtual ~PathTracerPreRenderer() = default;
    [[nodiscard]] virtual bool isPrepassEnabled() const = 0;
    // The light one path from the context's hit carries; `depth` counts the
    // path's bounces and starts at 0.
    [[nodiscard]] virtual Color tracePath(ShaderContext& context, int& depth) = 0;
};

} // namespace kx
