#include "frontend/FrontEndSteps.h"

#include "config/FrameSettings.h"
#include "config/SurfaceTransferSettings.h"
#include "core/Log.h"
#include "frame/LayerObserver.h"
#include "frontend/interfaces/CommandInterface.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "frontend/CommandExecutor.h"
#include "frontend/RenderCmdThread.h"
#include "frontend/RunStatistics.h"
#include "gi/GlobalIlluminationHandler.h"
#include "raytrace/RenderContext.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/RenderPassTable.h"

#include <memory>
#include <vector>

namespace kx {

namespace {

constexpr int kChannel = 6;

void addSizes(RunStatistics& statistics, const char* points, const char* size, int pointCount, int bytes) {
    if (pointCount == 0 && bytes == 0) return;
    statistics.addCount(points, static_cast<uint32_t>(pointCount));
    statistics.addCount(size, static_cast<uint32_t>(bytes));
}

} // namespace

bool runFrameCommandsOnCommandThread(LayerObserver* observer, RenderIOInterface& io, CommandExecutor& executor,
                                     Frame& frame, RunStatistics& statistics) {
    RenderCmdThread thread(observer, io, executor, frame, statistics);
    thread.start();
    // The host's render view returns once the list is done or aborted; the
    // join below waits for the rest.
    if (observer) static_cast<void>(observer->wait());
    thread.join();
    return thread.succeeded();
}

void addIntegratorSizes(GlobalIlluminationHandler& giHandler, RunStatistics& statistics) {
    int primaryPoints = 0;
    int primarySize = 0;
    int secondaryPoints = 0;
    int secondarySize = 0;
    giHandler.getIntegratorSizes(primaryPoints, primarySize, secondaryPoints, secondarySize);
    addSizes(statistics, "Primary Integrator Points", "Primary Integrator Size", primaryPoints, primarySize);
    addSizes(statistics, "Secondary Integrator Points", "Secondary Integrator Size", secondaryPoints,
             secondarySize);
}

bool OutputCursor::setOutputs(RenderPassTable* table) {
    outputs = table;
    begun = false;
    currentPass = nullptr;
    return outputs && outputs->size() != 0;
}

int OutputCursor::count() const { return outputs ? static_cast<int>(outputs->size()) : 0; }

void OutputCursor::begin() {
    begun = outputs != nullptr;
    if (outputs) position = outputs->getPasses().begin();
}

RenderPass* OutputCursor::next(RunStatistics& statistics) {
    if (!begun || position == outputs->getPasses().end()) return nullptr;
    currentPass = position->second.get();
    ++position;
    statistics.beginPass(currentPass->name);
    return currentPass;
}

void buildBakeEngine(Scene& scene, const GISettingsBase& giSettings, const ADSSettingsBase& adsSettings,
                     unsigned buildThreads, RenderIOInterface& io, GatherEventHandler& gatherEvents,
                     const IntegratorFactory* integrators, const CompleteGrid::NameSet* excluded,
                     std::unique_ptr<GlobalIlluminationHandler>& giHandler, std::unique_ptr<CompleteGrid>& grid) {
    giHandler = std::make_unique<GlobalIlluminationHandler>(scene, giSettings, &gatherEvents, integrators);
    gatherEvents.fireEvent(GatherEventHandler::kJobSetup);
    grid = std::make_unique<CompleteGrid>(&scene, &adsSettings, &io, gatherEvents.hasGatherCallbacks, nullptr,
                                          excluded, buildThreads);
}

bool beginNextPrepass(int32_t& prepassIndex, int count, RunStatistics& statistics) {
    ++prepassIndex;
    if (prepassIndex >= count) return false;
    statistics.beginPass("GI Prepass");
    return true;
}

FrontEndStatus runFinalizeCommand(std::unique_ptr<CommandInterface> command, RenderIOInterface& io,
                                  RunStatistics& statistics) {
    if (!command) return kFrontEndDone;
    CommandExecutor executor;
    executor.addCommand(command.release());
    static_cast<void>(executor.runCommands(io, statistics));
    return io.isAborted() ? kFrontEndStopped : kFrontEndDone;
}

FrontEndStatus commandStepStatus(RenderIOInterface& io, bool commandsSucceeded) {
    if (io.isAborted()) return kFrontEndStopped;
    return commandsSucceeded ? kFrontEndDone : kFrontEndError;
}

const Camera* findBakeCamera(const Scene& scene, FrameSettingsBase& frameSettings, bool warnFallback) {
    const std::string wanted = frameSettings.cameraName.get();
    if (const Camera* camera = scene.findCamera(wanted)) return camera;
    if (scene.getCameras().empty()) {
        printMessage(ERROR, kChannel, "Camera %s not found, Failed!", wanted.c_str());
        return nullptr;
    }
    const Camera* camera = scene.getCameras().front().get();
    if (warnFallback)
        printMessage(WARNING, kChannel, "Camera %s not found, using camera %s instead!", wanted.c_str(),
                     camera->getName().c_str());
    frameSettings.cameraName.set(camera->getName());
    return camera;
}

void emitPhotonsNow(GlobalIlluminationHandler& giHandler, RenderContext& context,
                    IntersectionExtraDataHandler* extraDataRegistry, RunStatistics& statistics, RenderIOInterface& io) {
    std::vector<std::unique_ptr<CommandInterface>> commands;
    giHandler.createPhotonCommands(context, extraDataRegistry, commands);
    if (commands.empty()) return;
    statistics.beginPass("Null");
    statistics.beginTarget("Null");
    for (std::unique_ptr<CommandInterface>& command : commands) {
        statistics.beginCommand(command->getName());
        // Emission reports its own failures; the run goes on without that
        // map.
        static_cast<void>(command->execute(io));
        command.reset();
    }
    statistics.mergeRayCounter(context.getRayCounter());
}

RenderStats envelopeRenderFlags() {
    RenderStats flags;
    for (unsigned type = 0; type <= 10; ++type) flags.makeInvisible(type);
    flags.flags |= RenderStats::kVisibleToEnvelope;
    return flags;
}

void collectExcludedTargets(const SurfaceTransferSettingsBase& transferSettings, CompleteGrid::NameSet& names) {
    for (int32_t t = 0; t < transferSettings.targets.size(); ++t) {
        const SurfaceTransferTexture& texture = transferSettings.targets.typedAt(t);
        for (int32_t e = 0; e < texture.targetSurfaces.size(); ++e) {
            const SurfaceTransferTarget& entry = texture.targetSurfaces.typedAt(e);
            const KXCTypedVector<std::string>& sources = entry.sourceSurfaces;
            if (sources.size() == 0 || (sources.size() == 1 && sources.stringAt(0) == entry.target.get())) continue;
            names.insert(entry.target.get());
        }
    }
}

} // namespace kx
