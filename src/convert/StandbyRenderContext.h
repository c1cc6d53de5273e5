// The render context that displacement evaluations outside a render's own
// threads build their shading context on: no scene, pass, lights, settings
// or camera, no caches. One per calling thread, so that evaluations running
// at once never share a generator or a ray counter; all of them live until
// the library unloads.
#pragma once

namespace kx {

class RenderContext;

// The calling thread's stand-by context, made on its first call. The first
// call on a thread takes a lock; later ones do not.
[[nodiscard]] RenderContext& standbyRenderContext();

} // namespace kx
