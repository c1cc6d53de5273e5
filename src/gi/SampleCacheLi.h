// The base of the final-gather integrators that keep their answers as point
// samples, and what they share: the prepass questions, the frame prepass
// command, and the callback objects through which they hear gather events.
#pragma once

#include "core/Vec.h"
#include "frontend/interfaces/CommandInterface.h"
#include "gi/LightIntegrator.h"
#include "scene/motion/GatherEventHandler.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kx {

class GatherPreRenderer;
class GlobalIlluminationHandler;
class IntersectionExtraDataHandler;
class PointCloud;
class PointCloudBakeSampleSet;
class PointCloudBakeSettingsBase;
class RenderContext;
class RendererInterface;
class SampleGenerator;
class VertexBakeGatherOperator;
class VertexBakeSettingsBase;
class VertexSampleGenerator;
class VertexSampleSet;

// A light integrator with two more operations that the gather callbacks of
// the prepasses call, concurrently from every thread.
class SampleCacheLi : public LightIntegrator {
public:
    // `events` and `secondary` (either may be null) outlive the integrator.
    SampleCacheLi(const char* name, GatherEventHandler* events, LightIntegrator* secondary);
    ~SampleCacheLi() override;

    [[nodiscard]] bool needsFramePrepass() const override { return framePrepass; }
    // The caches that offer bake prepasses (`bakePrepasses`) have them with
    // the frame prepass: a bake command of the run (the handler's
    // BakePrepassCommands) running the gather operator, made on first use,
    // at each point. The commands are null without work, and, after an
    // ERROR, when the run makes no bake commands.
    [[nodiscard]] bool needsVertexPrepass() const override { return bakePrepasses && framePrepass; }
    [[nodiscard]] bool needsPointCloudPrepass() const override { return bakePrepasses && framePrepass; }
    [[nodiscard]] std::unique_ptr<CommandInterface> createVertexPrepassCommand(
        RenderContext& renderContext, const Scene& scene, GatherEventHandler* events,
        IntersectionExtraDataHandler* extra, VertexSampleSet* workQueue, VertexSampleGenerator* generator,
        const VertexBakeSettingsBase* settings) override;
    [[nodiscard]] std::unique_ptr<CommandInterface> createPointCloudPrepassCommand(
        RenderContext& renderContext, const Scene& scene, GatherEventHandler* events,
        IntersectionExtraDataHandler* extra, PointCloudBakeSampleSet* workSet,
        const PointCloudBakeSettingsBase* settingsRef, const VertexBakeSettingsBase* settings) override;
    // A prepass over the frame through this integrator's gather
    // pre-renderer; null unless the primary integrator is final gather.
    [[nodiscard]] std::unique_ptr<FrameCommand> createFramePrepassCommand(RenderContext& renderContext,
                                                                          const Scene& scene,
                                                                          GatherEventHandler* events,
                                                                          IntersectionExtraDataHandler* extra,
                                                                          SampleGenerator* generator) override;
    void printStatistics(std::ostream& out) const override;

    // Whether the cached samples already cover the context's point; when
    // they do and `out` is given, the irradiance estimate is written there.
    [[nodiscard]] virtual bool lookupSample(ShaderContext& context, Vec3<float>* out) = 0;
    // Gathers a new sample at the point and stores it; with `out` its
    // irradiance is written there.
    virtual void computeSample(ShaderContext& context, Vec3<float>* out) = 0;

protected:
    // Takes `gather` and `event` (either may be null) off `events`: the
    // handler outlives the integrator and must never call a callback that
    // is replaced or gone.
    void withdrawCallbacks(GatherEventHandler::GatherCallback* gather, GatherEventHandler::EventCallback* event) const;
    // The end of the job: a cache file asked for and not written fails the
    // run through the handler (an empty name asks for none).
    void reportSaved(const std::string& fileName, bool saved) const {
        if (!saved && !fileName.empty() && events) events->reportFailure();
    }

    GatherEventHandler* events;
    LightIntegrator* secondary;
    GlobalIlluminationHandler* handler = nullptr;
    std::unique_ptr<GatherPreRenderer> preRenderer;
    std::unique_ptr<VertexBakeGatherOperator> bakeOperator;
    bool framePrepass = false;
    bool lightLeak = false;
    float lightLeakRadius = 0.0f;
    float maxRayLength = 0.0f;
    // The progress label and name of the frame prepass command.
    std::string prepassLabel = "Precalculating Irradiance Cache";
    std::string prepassName = "Irradiance Cache Prepass (Frame)";
    // Whether the cache offers vertex and point-cloud prepasses, named
    // after this with " (Vertex)" or " (Point Cloud)".
    bool bakePrepasses = false;
    std::string bakePrepassName = "Irradiance Cache Prepass";
};

// The gather callback of a cache integrator during a prepass: hits on
// instances that receive GI and (with `ignoreNonDiffuse`) have a visible
// albedo are looked up, and sampled where the lookup fails. Holds only its
// integrator.
class SampleCacheGatherCallback final : public GatherEventHandler::GatherCallback {
public:
    explicit SampleCacheGatherCallback(SampleCacheLi& integrator) : integrator(integrator) {}
    void gather(ShaderContext& context, Vec3<float>* out) override;

private:
    SampleCacheLi& integrator;
};

// Forwards the gather events a cache integrator registered for to its
// `onEvent`.
template <class Integrator>
class SampleCacheEventCallback final : public GatherEventHandler::EventCallback {
public:
    explicit SampleCacheEventCallback(Integrator& integrator) : integrator(integrator) {}
    void onEvent(int kind) override { integrator.onEvent(kind); }

private:
    Integrator& integrator;
};

// The frame command of a cache integrator's prepass: runs the integrator's
// gather pre-renderer over the frame under the progress label, into a
// prepass layer named after the context's render pass that the observers
// watch while it renders (made when the frame has none, and deleted again
// afterwards unless the renderer keeps its layer). Owned by the caller.
// False when the run was aborted.
class CachePrepassFrameCommand final : public FrameCommand {
public:
    // `renderer` is not owned and outlives the command.
    CachePrepassFrameCommand(RenderContext& context, RendererInterface& renderer, SampleGenerator* generator,
                             std::string label, std::string name);
    // A renderer shared with its maker, kept alive as long as the command.
    CachePrepassFrameCommand(RenderContext& context, std::shared_ptr<RendererInterface> renderer,
                             SampleGenerator* generator, std::string label, std::string name);
    bool execute(Frame& frame, const std::vector<LayerObserver*>& observers, RenderIOInterface& io) override;

    [[nodiscard]] const std::string& getLabel() const { return label; }

private:
    RenderContext& context;
    std::shared_ptr<RendererInterface> sharedRenderer; // null for a renderer not shared
    RendererInterface& renderer;
    SampleGenerator* generator;
    std::string label;
};

// Copies every sample of `source` into `target` (under the source's shared
// lock), growing the target's bounds.
void copyCacheSamples(const PointCloud& source, PointCloud& target);

// Writes `cloud` to `path` through a temporary file beside it that is
// renamed over `path` only once it is complete, so an interrupted or failed
// save leaves the earlier file whole. False, with an ERROR, on failure.
[[nodiscard]] bool writeCacheFile(const std::string& path, PointCloud& cloud);
// Reads a cache's point-cloud file into `cloud` (made without bounds)
// after checking that its header is one of the samples `cloud`'s factory
// makes, of the size this build writes, and that the file holds every
// point it announces. False, with a WARNING naming it, for a missing file,
// with an ERROR for a foreign, damaged or truncated one.
[[nodiscard]] bool readCacheFile(const std::string& path, PointCloud& cloud);

} // namespace kx
