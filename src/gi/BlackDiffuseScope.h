// The scope a material colour node opens around its light loop: on
// final-gather rays it applies the GI material adjustments to the node's
// colours, and while the (adjusted) diffuse colour is black it switches off
// the GI light for the loop.
#pragma once

#include "core/Color.h"

namespace kx {

class ShaderContext;

// Lives on the stack of the node's evaluation, on its render thread; the
// context and the colours must outlive it. Build it after the diffuse,
// specular and incandescence colours are computed, call `enter` before the
// light loop and `leave` after it; the colours stay adjusted afterwards.
class BlackDiffuseScope {
public:
    // On a final-gather ray: adjusts `diffuse` and `specular` and scales
    // `incandescence` by the hit material's and the job's GI factors. The
    // scope is active when the diffuse colour's luminance is below 0.001,
    // which off final-gather rays is considered only when the GI settings
    // ignore non-diffuse surfaces. Never active without a GI handler.
    BlackDiffuseScope(ShaderContext& context, Color& diffuse, Color& specular, Color& incandescence);
    BlackDiffuseScope(const BlackDiffuseScope&) = delete;
    BlackDiffuseScope& operator=(const BlackDiffuseScope&) = delete;

    // When active, pushes a set bit on the context's black-diffuse bit
    // stack (its evalNesting byte); `leave` pops it again.
    void enter();
    void leave();

    [[nodiscard]] bool isActive() const { return active; }

private:
    ShaderContext& context;
    bool active = false;
};

} // namespace kx
