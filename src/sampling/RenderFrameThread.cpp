#include "sampling/RenderFrameThread.h"

#include "core/Benchmark.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "sampling/TileRenderer.h"

namespace kx {

namespace {

// Entries of the per-thread triangle and barycentric-plane caches.
constexpr uint32_t kCacheEntries = 16;
// Entries of the displaced-hit cache: a displaced element is walked once per
// ray however many cells ask for it.
constexpr uint32_t kDisplacedHitEntries = 64;

} // namespace

RenderFrameThread::RenderFrameThread(RendererInterface& renderer, Frame& frame, SampleGenerator* generator,
                                     const RenderContext& templateContext,
                                     IntersectionExtraDataHandler* extraDataRegistry)
    : KXThread(&threadData), renderer(renderer), frame(frame), generator(generator), triangleCache(kCacheEntries),
      displacedHitCache(kDisplacedHitEntries), planeCache(kCacheEntries),
      objectDataCache(std::make_unique<ObjectDataCache>(extraDataRegistry, templateContext.renderPass)) {
    threadData.triangleCache = &triangleCache;
    threadData.displacementCache = &displacedHitCache;
    threadData.interpolationCache = &planeCache;
    threadData.timers = createBenchmarkTimers();
    // A fresh context rather than a copy: its generator, ray counter and
    // caches are the thread's own from the start.
    RenderContext::Options options = templateContext.sameRun(objectDataCache.get());
    options.noCaches = false;
    options.raySerials = &threadData.raySerial;
    context = std::make_unique<RenderContext>(options);
}

// The body reads the context and caches, which die with the members: join
// before they do.
RenderFrameThread::~RenderFrameThread() {
    join();
    releaseBenchmarkTimers(threadData.timers);
}

void RenderFrameThread::run() { renderer.renderThread(frame, *context, generator); }

} // namespace kx
