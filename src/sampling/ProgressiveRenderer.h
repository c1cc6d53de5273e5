// A renderer that walks the image in passes of decreasing pixel spacing:
// the first pass shades one sample per block of step x step pixels and
// fills the block with it, each further pass halves the step, and the last
// shades every pixel (or every 2^k-th one). Used for the frame prepasses of
// the GI caches, whose purpose is the side effect of shading, with a quick
// preview in the layer.
#pragma once

#include "core/Mutex.h"
#include "core/Signal.h"
#include "sampling/TileRenderer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kx {

class GISettingsBase;

// The passes of a progressive render by the prepass sample rates.
struct ProgressivePasses {
    int32_t finestStep = 1;  // the pixel spacing of the last pass
    int32_t initialStep = 1; // the pixel spacing of the first pass
    int32_t passCount = 1;   // the number of passes the labels count

    // From the minimum and maximum rates (each clamped to +-15, so every
    // step fits an int): finest 2^-max for a negative max, else 1; initial
    // the finest when min >= max, 2^(max - min) for a positive min, else
    // 2^-min; |min - max| + 1 passes.
    [[nodiscard]] static ProgressivePasses fromRates(int minRate, int maxRate);
    // The passes actually run: steps halving from the initial one while they
    // stay at or above the finest.
    [[nodiscard]] int32_t runCount() const;
};

// Reuses the tile renderer's threads, tile order and progress, and adds a
// barrier at which every thread meets between passes: a pass ends when the
// last of the threads arrives after the tile list ran out, and exactly that
// thread runs passFinished, halves the step, resets the tiles and updates
// the label. A pass generation counter keeps a thread woken spuriously at
// the barrier waiting for the pass it arrived in. An abort wakes every
// thread at the barrier and ends the render. No anti-aliasing sampler is
// used. One render call at a time, on the command thread.
class ProgressiveRenderer : public TileRenderer {
public:
    // `giSettings` (not owned, outlives the renderer) gives the prepass
    // sample rates; without it render reports an ERROR and renders nothing.
    ProgressiveRenderer(const AASettingsBase& settings, IntersectionExtraDataHandler* extraDataRegistry,
                        RenderExtraData* extraData, std::string label, const GISettingsBase* giSettings);
    ~ProgressiveRenderer() override;

    // Sets up the passes, labels the first one "<label> (pass 1 of n)" and
    // renders through the tile renderer with at least one thread.
    void render(Frame& frame, RenderContext& context, SampleGenerator* generator, RenderIOInterface* io) override;
    void renderThread(Frame& frame, RenderContext& context, SampleGenerator* generator) override;

    // Shades one sample per s x s block of `tile` (inclusive corners) of
    // `region`, fills the block's pixels inside the tile with it and pastes
    // the tile (also when the run was aborted during it). On the calling
    // render thread, with that thread's buffers.
    virtual void renderTileAtStep(Frame& frame, const std::string& layerName, const Region& tile,
                                  const Region& region, RenderContext& context, SampleGenerator* generator,
                                  int32_t s, TileBuffers& buffers);
    // Called once at the end of every pass, the last one included, under the
    // tile mutex on the thread that completes the pass; nothing here.
    virtual void passFinished() {}

    [[nodiscard]] const std::string& getLabel() const { return label; }
    [[nodiscard]] const ProgressivePasses& getPasses() const { return passes; }

private:
    // The next tile and the step to render it at; false once every pass is
    // done or the run was aborted.
    [[nodiscard]] bool nextTile(Region& tile, int32_t& tileStep);
    void setPassLabel() const;

    const GISettingsBase* giSettings;
    ProgressivePasses passes;
    int32_t step = 1;
    int32_t currentPass = 1;
    std::string label;
    int32_t waitCount = 0;
    uint64_t generation = 0; // passes completed; guarded by the tile mutex
    std::unique_ptr<KXSignal> passSignal;
};

} // namespace kx
