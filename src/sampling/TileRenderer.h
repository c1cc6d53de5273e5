// The main loop of the renderer: a frame's target layer rendered tile by
// tile on render threads, each with its own render context and sampler.
#pragma once

#include "config/AASettings.h"
#include "core/Mutex.h"
#include "core/Region.h"
#include "raytrace/RayHit.h"
#include "sampling/ImageSample.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx {

class AntialiasInterface;
class FrameSettingsBase;
class Frame;
class IntersectionExtraDataHandler;
class OutputMapper;
class RenderContext;
class RenderExtraData;
class RenderIOInterface;
class ShaderContext;
class TileInterface;
struct Intersection;
struct Ray;

// Turns one image sample into its camera (or bake) ray and, on a hit, the
// raw hit and the converted intersection. Implemented by the front-ends;
// called concurrently from every render thread, so an implementation writes
// only the objects it is handed (all of them the calling thread's).
class SampleGenerator {
public:
    virtual ~SampleGenerator() = default;

    // Fills `ray` from `sample`; on a hit also `hit` (distance >= 0) and
    // `intersection`. A miss leaves hit.distance at -1 and the intersection
    // a miss. Always true.
    virtual bool generate(const ImageSample& sample, Ray& ray, Intersection& intersection, RayHit& hit,
                          RenderContext& context) = 0;
};

// A renderer of frame layers, driven by the frame render command.
class RendererInterface {
public:
    virtual ~RendererInterface() = default;

    // Renders the layer named after the context's render pass into `frame`
    // and returns when every render thread has ended. Runs on the command
    // thread; frame, context, generator and io stay the caller's.
    virtual void render(Frame& frame, RenderContext& context, SampleGenerator* generator,
                        RenderIOInterface* io) = 0;
    // The body of one render thread, with that thread's own context.
    virtual void renderThread(Frame& frame, RenderContext& context, SampleGenerator* generator) = 0;
    // False: the caller deletes the target layer once render returned.
    [[nodiscard]] virtual bool keepTargetLayer() const = 0;
    // True when the last render failed (each cause printed as an ERROR): a
    // tile its sampler refused, a render thread stopped by an error, or
    // settings whose tiles cannot be sampled. The frame command then fails.
    [[nodiscard]] virtual bool failed() const { return false; }
};

// Renders with `renderThreads` threads (frame settings) taking tiles from one
// shared tile order; each tile is sampled by the thread's sampler, shaded
// sample by sample and pasted into the target layer and, when the samplers
// give them, "Z" and "MV". Tiles are inclusive rectangles; the layers are
// addressed from the render region's lower corner. The same scene gives the
// same image whatever the thread count: every tile restarts its thread's
// context generator from the tile's position.
//
// One renderer serves one front-end run and may render several layers, one
// render call at a time. Derived renderers (progressive and prepass
// renderers) reuse the thread machinery through the virtual operations.
// What one render thread's tiles reuse from tile to tile, so that a tile
// allocates nothing once the first has sized them.
struct TileBuffers {
    std::vector<float> values;       // one sample's floats
    std::vector<ImageSample> batch;  // the sampler's samples of one round
    std::vector<float> pixels;       // a whole tile's floats, where a renderer fills them itself
};

class TileRenderer : public RendererInterface {
public:
    // Copies `settings`. Neither pointer is owned; `extraDataRegistry` is the
    // command's slot registry (may be null: then no wide-output slot is
    // defined), `extraData` the run's store, which no renderer reads.
    TileRenderer(const AASettingsBase& settings, IntersectionExtraDataHandler* extraDataRegistry,
                 RenderExtraData* extraData);
    ~TileRenderer() override;
    TileRenderer(const TileRenderer&) = delete;
    TileRenderer& operator=(const TileRenderer&) = delete;

    // Needs the context's render pass and frame settings (an ERROR and
    // nothing rendered without them). With 3D motion blur or a lens
    // depth-of-field camera the renderer's own settings switch sampling mode
    // 2 to 5 and take the camera's dofSamples; both changes persist. An
    // inverted render region (WARNING) or tile size below 1 (WARNING), an
    // empty region or no render threads render nothing; the layer is still
    // flushed. An abort (io->isAborted) stops every thread after its current
    // batch; tiles finished before stay in the layers. Thread ray counts are
    // merged into the context's counter after the join.
    void render(Frame& frame, RenderContext& context, SampleGenerator* generator, RenderIOInterface* io) override;
    // Takes tiles until none is left or the run is aborted, reporting the
    // fraction of finished (pasted) tiles after each.
    void renderThread(Frame& frame, RenderContext& context, SampleGenerator* generator) override;
    [[nodiscard]] bool keepTargetLayer() const override { return true; }
    [[nodiscard]] bool failed() const override { return renderFailed.load(); }

    // The bytes one tile's sampler records may take: settings needing more
    // (a very large filter) are refused before any thread starts.
    static constexpr uint64_t kTileRecordBudget = uint64_t{512} << 20;
    // False (with an ERROR naming the filter settings) when a tile of the
    // render region would need sampler records over kTileRecordBudget.
    [[nodiscard]] bool tilesFitBudget(const FrameSettingsBase& frameSettings) const;

    // Samples, shades and pastes `tile` (inclusive corners) of the render
    // region `region` (half-open); true when it was pasted. A tile aborted
    // between batches is not pasted and gives false, so it is not counted
    // as finished. On the calling render thread, with that thread's buffers.
    virtual bool renderTile(Frame& frame, const std::string& layerName, const Region& tile, const Region& region,
                            RenderContext& context, SampleGenerator* generator, AntialiasInterface& sampler,
                            TileBuffers& buffers);
    // Writes the sample's `channels` floats: the hit shaded by its material
    // (or by the pass when the pass overrides shading), or with a wide output
    // the floats the pass left in the hit's wide-output slot (its defaults
    // where there is none, and for misses). A miss without a wide output
    // takes the context's environment colour.
    virtual void shadeSample(ShaderContext& context, float* out);

    // The renderer's copy of the anti-aliasing settings.
    [[nodiscard]] const AASettingsBase& getAASettings() const { return aaSettings; }
    // Floats per shaded sample of the current (or last) render.
    [[nodiscard]] int32_t getChannelCount() const { return channels; }

protected:
    // The anti-aliasing sampler of one render thread for this render.
    [[nodiscard]] std::unique_ptr<AntialiasInterface> makeSampler(const RenderContext& context) const;
    // The wide output's extra-data slot and its float count.
    struct WideOutputSlot {
        int32_t index;
        int32_t channels;
    };

    AASettings aaSettings;
    KXMutexHolder tileMutex; // guards the tile order and the progress report
    std::unique_ptr<TileInterface> tiles; // exists during render
    RenderIOInterface* io = nullptr;
    IntersectionExtraDataHandler* extraDataRegistry;
    std::unique_ptr<WideOutputSlot> wideOutputSlot; // exists while a wide output renders
    const OutputMapper* wideOutput = nullptr;
    int32_t channels = 4;
    int32_t threadCount = 0;
    std::atomic<bool> renderFailed{false};
    // Renderers whose threads meet at a barrier need at least one thread.
    int32_t minimumThreadCount = 0;

    // True once the run's io reports an abort; polled without the mutex.
    [[nodiscard]] bool aborted() const;
};

} // namespace kx
