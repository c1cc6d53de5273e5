#include "sampling/GatherPreRenderer.h"

#include "config/FrameSettings.h"
#include "core/Log.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "sampling/ImageSample.h"
#include "sampling/RenderFrameThread.h"
#include "scene/motion/GatherEventHandler.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace kx {

GatherPreRenderer::GatherPreRenderer(IntersectionExtraDataHandler* extraDataRegistry, RenderExtraData*,
                                     GatherEventHandler* events, bool preview)
    : extraDataRegistry(extraDataRegistry), events(events), preview(preview),
      progressMutex(KXMutex::create(true, true)) {}

void GatherPreRenderer::render(Frame& frame, RenderContext& context, SampleGenerator* generator,
                               RenderIOInterface* runIO) {
    if (!context.frameSettings) {
        printMessage(ERROR, kChannelGI, "%s: the render context has no frame settings, nothing is rendered",
                     getName());
        return;
    }
    io = runIO;
    region = context.frameSettings->getRenderRegion();
    const int32_t threadCount = static_cast<int32_t>(std::max(1u, context.frameSettings->renderThreads.get()));
    if (events) events->fireEvent(GatherEventHandler::kPrepassStart);
    firstPass = true;
    for (const int32_t passStride : kPassStrides) {
        if (io && io->isAborted()) break;
        stride = passStride;
        nextRow = 0;
        rowsDone = 0;
        rowCount = region.valid && region.y1 > region.y0 ? (region.y1 - region.y0 + stride - 1) / stride : 0;
        std::vector<std::unique_ptr<RenderFrameThread>> threads;
        for (int32_t i = 0; i < threadCount; ++i) {
            threads.push_back(std::make_unique<RenderFrameThread>(*this, frame, generator, context, extraDataRegistry));
            threads.back()->start();
        }
        for (std::unique_ptr<RenderFrameThread>& thread : threads) {
            thread->join();
            RayCounter::merge(context.getRayCounter(), thread->getRenderContext().getRayCounter());
            thread.reset();
        }
        // The caches take the samples of this pass before the next looks.
        if (events) events->fireEvent(GatherEventHandler::kPrepassPass);
        firstPass = false;
    }
    if (events) events->fireEvent(GatherEventHandler::kPrepassEnd);
    io = nullptr;
}

void GatherPreRenderer::renderThread(Frame&, RenderContext& context, SampleGenerator* generator) {
    for (;;) {
        if (io && io->isAborted()) return;
        const int32_t row = nextRow.fetch_add(1);
        if (row >= rowCount) return;
        const int32_t y = region.y0 + row * stride;
        // Pixels of the coarser pass (multiples of twice the stride both
        // ways) were visited already.
        const bool rowSeen = !firstPass && (y - region.y0) % (2 * stride) == 0;
        for (int32_t x = region.x0; x < region.x1; x += stride) {
            if (rowSeen && (x - region.x0) % (2 * stride) == 0) continue;
            visitPixel(x, y, context, generator);
        }
        const int32_t done = rowsDone.fetch_add(1) + 1;
        if (io) {
            KXMutexLock lock(progressMutex.get());
            io->setProgress(static_cast<float>(done) / static_cast<float>(rowCount));
        }
    }
}

void GatherPreRenderer::visitPixel(int32_t x, int32_t y, RenderContext& context, SampleGenerator* generator) const {
    if (!generator || !events) return;
    // The pixel's own seed: the same numbers whichever thread visits it.
    const int64_t width = std::max(1, region.x1 - region.x0);
    context.getRandom().seed(static_cast<uint32_t>(int64_t{y - region.y0} * width + (x - region.x0)));
    ObjectDataCache* objectData = context.objectDataCache;
    if (objectData) objectData->pushExtraDataMark();
    {
        ImageSample sample;
        sample.x = static_cast<float>(x);
        sample.y = static_cast<float>(y);
        Ray ray;
        Intersection intersection;
        RayHit hit;
        generator->generate(sample, ray, intersection, hit, context);
        if (intersection.isValid()) {
            ShaderContext shaderContext(&intersection, &ray, &context);
            Vec3<float> answer(0.0f, 0.0f, 0.0f);
            events->gather(shaderContext, &intersection, preview ? &answer : nullptr);
        }
    }
    if (objectData) objectData->popExtraDataMark();
}

} // namespace kx
