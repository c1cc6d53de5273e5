// Step helpers shared by the image front-ends.
#pragma once

#include "frontend/HLRenderInterface.h"
#include "raytrace/CompleteGrid.h"

#include <map>
#include <memory>
#include <string>

class RunStatistics;

namespace kx {

class ADSSettingsBase;
class Camera;
class GatherEventHandler;
class GISettingsBase;
class IntegratorFactory;
class RenderPass;
class RenderPassTable;
class CommandExecutor;
class CommandInterface;
class FrameSettingsBase;
class Frame;
class GlobalIlluminationHandler;
class IntersectionExtraDataHandler;
class LayerObserver;
class RenderContext;
class RenderIOInterface;
class Scene;
class SurfaceTransferSettingsBase;
struct RenderStats;

// Runs the executor's frame commands on a render command thread while the
// calling (host) thread waits in `observer`'s loop (when there is one); true
// when no command failed.
[[nodiscard]] bool runFrameCommandsOnCommandThread(LayerObserver* observer, RenderIOInterface& io,
                                                   CommandExecutor& executor, Frame& frame,
                                                   RunStatistics& statistics);
// Adds the integrators' point counts and sizes that are not zero to the
// current target of the run statistics.
void addIntegratorSizes(GlobalIlluminationHandler& giHandler, RunStatistics& statistics);


// The output passes of a request (borrowed) walked in name order.
class OutputCursor {
public:
    // Keeps `table`; false when it is null or empty.
    [[nodiscard]] bool setOutputs(RenderPassTable* table);
    [[nodiscard]] int count() const;
    void begin();
    // The next pass, begun in the statistics under its name; null at the
    // end or before begin.
    [[nodiscard]] RenderPass* next(RunStatistics& statistics);
    [[nodiscard]] RenderPass* current() const { return currentPass; }

private:
    RenderPassTable* outputs = nullptr;
    std::map<std::string, std::unique_ptr<RenderPass>>::const_iterator position;
    bool begun = false;
    RenderPass* currentPass = nullptr;
};

// The GI handler (firing the job-setup event) and the grid, leaving out
// `excluded` (may be null), of a bake front-end; `giSettings` and
// `adsSettings` are the front-end's copies, which must outlive both.
void buildBakeEngine(Scene& scene, const GISettingsBase& giSettings, const ADSSettingsBase& adsSettings,
                     unsigned buildThreads, RenderIOInterface& io, GatherEventHandler& gatherEvents,
                     const IntegratorFactory* integrators, const CompleteGrid::NameSet* excluded,
                     std::unique_ptr<GlobalIlluminationHandler>& giHandler, std::unique_ptr<CompleteGrid>& grid);

// Advances `prepassIndex` to the next of `count` prepasses, begun as
// "GI Prepass" in the statistics; false when none is left.
[[nodiscard]] bool beginNextPrepass(int32_t& prepassIndex, int count, RunStatistics& statistics);

// Runs a prepass finalize command (none: nothing to do) on the calling
// thread: 1 when the user stopped it, else 0.
[[nodiscard]] FrontEndStatus runFinalizeCommand(std::unique_ptr<CommandInterface> command, RenderIOInterface& io,
                                                RunStatistics& statistics);

// The status of a step whose commands ran: 1 when the user stopped it,
// else 0 when every command succeeded and 2 when one failed.
[[nodiscard]] FrontEndStatus commandStepStatus(RenderIOInterface& io, bool commandsSucceeded);

// The camera of the frame settings' "cameraName"; when the scene has no
// such camera its first one, whose name then replaces "cameraName" (with a
// WARNING when `warnFallback`); null, after an ERROR, without any camera.
const Camera* findBakeCamera(const Scene& scene, FrameSettingsBase& frameSettings, bool warnFallback);

// Runs the GI handler's photon commands at once over `context`, each
// recorded under pass and target "Null", and merges the context's ray
// counter; nothing when there are none.
void emitPhotonsNow(GlobalIlluminationHandler& giHandler, RenderContext& context,
                    IntersectionExtraDataHandler* extraDataRegistry, RunStatistics& statistics, RenderIOInterface& io);

// The render flags of an envelope: seen only by the envelope rays of
// surface transfer.
[[nodiscard]] RenderStats envelopeRenderFlags();

// The names of the target surfaces that have sources other than
// themselves: left out of the grid so that transfer rays hit sources only.
void collectExcludedTargets(const SurfaceTransferSettingsBase& transferSettings, CompleteGrid::NameSet& names);

} // namespace kx
