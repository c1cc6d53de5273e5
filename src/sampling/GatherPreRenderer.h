// The renderer of a final-gather prepass: it walks the image in progressive
// passes from coarse to fine and asks the gather event handler's callbacks
// at the first hit of every pixel it visits, so that the cache integrators
// make their samples where the cache does not yet cover the image.
#pragma once

#include "sampling/TileRenderer.h"

#include <atomic>
#include <cstdint>

namespace kx {

class GatherEventHandler;

// Made by a cache integrator for its frame prepasses and kept until the
// integrator goes; render runs on the command thread, one call at a time.
// Event 2 (prepass start) is fired before the first pass, event 3 after
// each pass (the caches take their pending samples then), event 4 at the
// end. A pass only visits pixels whose coordinates are multiples of its
// stride and were not visited before. Each pixel restarts its thread's
// generator from its own position and, within a pass, sees only the
// samples of earlier passes, so the result does not depend on the thread
// count.
class GatherPreRenderer final : public RendererInterface {
public:
    // Strides of the passes, coarsest first.
    static constexpr int32_t kPassStrides[] = {16, 8, 4, 2, 1};

    // Neither pointer is owned; `events` outlives the renderer. With
    // `preview` the callbacks are asked for an answer (which is not kept).
    GatherPreRenderer(IntersectionExtraDataHandler* extraDataRegistry, RenderExtraData* extraData,
                      GatherEventHandler* events, bool preview);

    // Needs the context's frame settings (an ERROR and no pass without
    // them). Threads as the frame settings say (at least one); an abort
    // ends the prepass after the current rows.
    void render(Frame& frame, RenderContext& context, SampleGenerator* generator, RenderIOInterface* io) override;
    void renderThread(Frame& frame, RenderContext& context, SampleGenerator* generator) override;
    [[nodiscard]] bool keepTargetLayer() const override { return false; }

    [[nodiscard]] static const char* getName() { return "GI calculation"; }

private:
    void visitPixel(int32_t x, int32_t y, RenderContext& context, SampleGenerator* generator) const;

    IntersectionExtraDataHandler* extraDataRegistry;
    GatherEventHandler* events;
    bool preview;
    // The pass in progress, set on the command thread before its threads start.
    Region region{0, 0, 0, 0, false};
    int32_t stride = 1;
    bool firstPass = true;
    std::atomic<int32_t> nextRow{0};
    std::atomic<int32_t> rowsDone{0};
    int32_t rowCount = 0;
    RenderIOInterface* io = nullptr;
    KXMutexHolder progressMutex;
};

} // namespace kx
