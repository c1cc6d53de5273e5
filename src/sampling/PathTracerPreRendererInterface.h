// What the bake prepasses of the path-tracer cache ask of its pre-renderer:
// whether the prepass runs, and one traced path from a shading point.
#pragma once

#include "core/Color.h"

#include <cstdint>

namespace kx {

class ShaderContext;

// Implemented by the path-tracer cache's pre-renderer; shared by every bake
// thread of a prepass, which calls shadePath concurrently with its own
// context (the pre-renderer locks its cache itself).
class PathTracerPreRendererInterface {
public:
    virtual ~PathTracerPreRendererInterface() = default;
    [[nodiscard]] virtual bool isPrepassEnabled() const = 0;
    // The radiance leaving the context's hit along its ray; `pathLength`
    // counts the rays traced below it.
    [[nodiscard]] virtual Color shadePath(ShaderContext& context, uint32_t& pathLength) = 0;
};

} // namespace kx
