// One render thread of the tile renderer, with the render context and the
// per-thread caches that only it uses.
#pragma once

#include "core/Thread.h"
#include "core/ThreadData.h"
#include "raytrace/DisplacedHitCache.h"
#include "raytrace/TriangleCache.h"
#include "scene/BarycentricPlaneCache.h"

#include <memory>

namespace kx {

class Frame;
class IntersectionExtraDataHandler;
class ObjectDataCache;
class RenderContext;
class RendererInterface;
class SampleGenerator;

// Made, started, joined and deleted by the renderer within one render call,
// on the command thread. The thread installs its own per-thread data
// (ray serials from 0, a triangle cache and a barycentric-plane cache of 16
// entries each, a displaced-hit cache of 64, a benchmark timer table) and runs the renderer's per-thread
// loop with its own render context.
class RenderFrameThread final : public KXThread {
public:
    // Its context copies `templateContext`'s grid, pass, render settings,
    // light manager, GI handler, camera, frame settings and extra data, with
    // an object-data cache of its own over `extraDataRegistry` (may be null)
    // and the template's pass. Nothing given is owned.
    RenderFrameThread(RendererInterface& renderer, Frame& frame, SampleGenerator* generator,
                      const RenderContext& templateContext, IntersectionExtraDataHandler* extraDataRegistry);
    // Joins, then frees the context and the caches.
    ~RenderFrameThread() override;

    // renderer.renderThread (frame, the thread's context, generator).
    void run() override;

    [[nodiscard]] static const char* getName() { return "Renderframe Thread"; }
    // The thread's own context; the renderer merges its ray counter after
    // the join.
    [[nodiscard]] RenderContext& getRenderContext() { return *context; }

private:
    RendererInterface& renderer;
    Frame& frame;
    SampleGenerator* generator;
    TriangleCache triangleCache;
    DisplacedHitCache displacedHitCache;
    BarycentricPlaneCache planeCache;
    TLSData threadData;
    std::unique_ptr<ObjectDataCache> objectDataCache;
    std::unique_ptr<RenderContext> context;
};

} // namespace kx
