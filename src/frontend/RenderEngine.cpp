/*
 * Sets up a render run from a request and drives it through prepasses and outputs. The
 * RenderEngine constructor copies the settings, settles the camera, checks table sizes, then
 * builds the GI handler and the grid and emits photons. runProtocol() walks a front end's
 * prepasses, targets and outputs and calls a RunSteps adapter for the work on each target; the
 * runRequest() overloads pick the adapter for images, vertices or point clouds. Commands run
 * through runFrameCommands() or runCommands(), which merge ray counts into the shared statistics
 * and turn the outcome into a FrontEndStatus. Settings that fail the size check make these refuse
 * to run.
 */
#include "frontend/RenderEngine.h"

#include "config/KXCAssignVisitor.h"
#include "core/Log.h"
#include "core/MemoryBudget.h"
#include "core/Process.h"
#include "frame/LayerObserver.h"
#include "frontend/CommandExecutor.h"
#include "frontend/PointCloudBakeCommand.h"
#include "frontend/VertexBakeCommand.h"
#include "frontend/PathTracePrepass.h"
#include "gi/BakePrepassCommands.h"
#include "frontend/RenderCmdThread.h"
#include "frontend/interfaces/CommandInterface.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/HemisphereGather.h"
#include "photon/DynamicPhotonGrid.h"
#include "photon/PhotonGrid.h"
#include "pointcloud/PointCloud.h"
#include "raytrace/RenderContext.h"
#include "sampling/TileRenderer.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "shading/interfaces/OutputMapper.h"
#include "shading/RenderPassTable.h"

#include <utility>
#include <vector>

namespace kx {

namespace {

constexpr int kChannel = 6;

void copyInto(KXCTypeBase& copy, const KXCTypeBase* source) {
    // Without a source the copy keeps the values it was constructed with.
    if (source) assignSetting(copy, *source);
}

void addSizes(RunStatistics& statistics, const char* points, const char* size, int pointCount, int bytes) {
    // An integrator with neither points nor bytes leaves no entry at all. If just one of the two
    // is nonzero, both are written.
    if (pointCount == 0 && bytes == 0) return;
    statistics.addCount(points, static_cast<uint32_t>(pointCount));
    statistics.addCount(size, static_cast<uint32_t>(bytes));
}

// The front-ends' bake commands, for the GI caches' prepasses.
class FrontEndBakeCommands final : public BakePrepassCommands {
public:
    std::unique_ptr<CommandInterface> createVertexBakeCommand(VertexSampleSet& set, VertexSampleGenerator& generator,
                                                              VertexBakeOperator& op, RenderContext& context,
                                                              const VertexBakeSettingsBase& settings,
                                                              IntersectionExtraDataHandler* extra,
                                                              const std::string& label,
                                                              const std::string& name) override {
        return std::make_unique<VertexBakeCommand>(set, generator, op, context, settings, extra, label, name);
    }
    // The command keeps references to the set, the operator and the context, so these must outlive
    // it; the label and name are copied.
    std::unique_ptr<CommandInterface> createPointCloudBakeCommand(PointCloudBakeSampleSet& set,
                                                                  const PointCloudBakeSettingsBase* settings,
                                                                  VertexBakeOperator& op, RenderContext& context,
                                                                  IntersectionExtraDataHandler* extra,
                                                                  const std::string& label,
                                                                  const std::string& name) override {
        return std::make_unique<PointCloudBakeCommand>(set, settings, op, context, extra, label, name);
    }
    std::unique_ptr<CommandInterface> createVertexPathTraceCommand(
        VertexSampleSet& set, const VertexSampleGenerator& generator, PathTracerPreRendererInterface& preRenderer,
        PathTracerCache* cache, RenderContext& context, const VertexBakeSettingsBase& settings,
        IntersectionExtraDataHandler* extra, const std::string& label) override {
        return std::make_unique<VertexPathTraceCommand>(set, generator, preRenderer, cache, context, settings, extra,
                                                        label);
    }
    std::unique_ptr<CommandInterface> createPointCloudPathTraceCommand(
        PointCloudBakeSampleSet& set, const PointCloudBakeSettingsBase* settings,
        PathTracerPreRendererInterface& preRenderer, PathTracerCache* cache, RenderContext& context,
        IntersectionExtraDataHandler* extra, const std::string& label) override {
        return std::make_unique<PointCloudPathTraceCommand>(set, settings, preRenderer, cache, context, extra, label);
    }
};

} // namespace

// The request's scene and io are dereferenced unchecked and must not be null. Statistics, gather
// events and the extra-data registry are optional: where the request gives none, the engine's own
// member takes the place, so later code need not test for them.
RenderEngine::RenderEngine(const RenderRequest& request, const EngineSetup& setup)
    : scene(*request.scene), setup(setup), io(*request.io), observer(request.observer),
      statistics(request.statistics ? *request.statistics : ownStatistics),
      gatherEvents(request.gatherEvents ? *request.gatherEvents : ownGatherEvents),
      extraDataRegistry(request.extraDataRegistry ? request.extraDataRegistry : &ownRegistry),
      services(request.services), requestOutputs(request.outputs) {
    copyInto(frame, request.frameSettings);
    copyInto(aa, request.aaSettings);
    copyInto(ads, request.adsSettings);
    copyInto(gi, request.giSettings);
    copyInto(render, request.renderSettings);
    // The request's direct values win over the copied settings, so they are applied after the
    // copies. An empty camera name or a thread count of 0 means no override: settings of 8 threads
    // stay 8 with a request of 0 and become 4 with a request of 4.
    if (!request.camera.empty()) frame.cameraName.set(request.camera);
    if (request.threads != 0) frame.renderThreads.set(request.threads);
    // No render thread would leave every result empty.
    if (frame.renderThreads.get() < 1) frame.renderThreads.set(1);
    if (setup.textureBakeSampling) {
        // Only supersampling is swapped for the texture-bake mode; another mode chosen in the
        // settings stays. Hard edges are switched on in either case.
        if (aa.samplingMode.get() == SamplingSuperSampling) aa.samplingMode.set(SamplingTextureBakeEdge);
        aa.hardEdges.set(true);
    }

    // Runs before anything looks a camera up by name, because it may rewrite cameraName.
    adoptCamera();
    if (setup.tileRenderer) tileRenderer = std::make_unique<TileRenderer>(aa, extraDataRegistry, &extraData);
    bakeCommands = std::make_unique<FrontEndBakeCommands>();
    // Checked before the GI handler is built: its maps allocate their cells
    // as they are made. A refused run gets a handler without GI, so that it
    // allocates nothing of what it asked for.
    fits = checkTables();
    if (fits) {
        giHandler = std::make_unique<GlobalIlluminationHandler>(scene, gi, &gatherEvents, request.integrators);
    } else {
        // The switches are turned off in a copy, so giSettings() still shows what was requested.
        GISettings refused;
        assignSetting(refused, gi);
        refused.enableGI.set(false);
        refused.enableCaustics.set(false);
        giHandler = std::make_unique<GlobalIlluminationHandler>(scene, refused, &gatherEvents, request.integrators);
    }
    // The handler gets a raw pointer; bakeCommands must stay alive as long as the handler may
    // create prepass commands.
    giHandler->setBakePrepassCommands(bakeCommands.get());
    if (request.occlusionPrepass) giHandler->setOcclusionPrepass(request.occlusionPrepass);
    gatherEvents.fireEvent(GatherEventHandler::kJobSetup);
    // this->setup is spelled out because the constructor's parameter has the same name: the grid
    // is given an address, and the parameter may be gone once construction ends.
    grid = std::make_unique<CompleteGrid>(&scene, &ads, &io, gatherEvents.hasGatherCallbacks, nullptr,
                                          &this->setup.excluded, frame.renderThreads.get());
    // Comes last because the photon commands' context takes the grid and the GI handler built
    // above.
    if (fits) emitPhotons();
}

bool RenderEngine::checkTables() const {
    // Each later check is written as "test && ok", with the test first, so it runs even after an
    // earlier one has failed. Written the other way round, the first failure would skip the
    // remaining checks and their messages.
    bool ok = !tileRenderer || tileRenderer->tilesFitBudget(frame);
    const unsigned threadCount = frame.renderThreads.get();
    // Depends on the thread count, so the request's override and the minimum of 1 must already be
    // in place.
    const double perRay = gatherBytesPerRay(threadCount);
    if (gi.enableGI.get()) {
        // An integrator counts as used in either the primary or the secondary role. Settings of an
        // integrator in neither role are not checked, however large they are.
        const auto uses = [this](LightIntegratorType type) {
            return gi.primaryIntegrator.get() == type || gi.secondaryIntegrator.get() == type;
        };
        if (uses(LightIntegratorFinalGather)) ok = settingTablesFit(kChannel, "fgRays", gi.fgRays.get(), perRay) && ok;
        // A cache file to read or write needs a name: an empty one would put
        // a hidden ".irradiance" in whatever folder the host runs in.
        if (uses(LightIntegratorFinalGather) && gi.fgUseCache.get() != FinalGatherCacheOff &&
            gi.fgUseFile.get() != UseMapFileOff && gi.fgFile.get().empty()) {
            printMessage(ERROR, kChannel, "fgUseFile asks for a cache file, but fgFile is empty");
            ok = false;
        }
        if (uses(LightIntegratorMonteCarlo)) ok = settingTablesFit(kChannel, "mcRays", gi.mcRays.get(), perRay) && ok;
        // The cell table is checked for the non-standard algorithms only.
        if (uses(LightIntegratorGlobalPhotonMap) && gi.globalPhotonMapAlgorithm.get() != PhotonMapStandard)
            ok = settingTablesFit(kChannel, "globalPhotonMapGridCells", gi.globalPhotonMapGridCells.get(),
                                  PhotonGrid::kCellBytes) &&
                 ok;
        // Photons and cells are separate tables with their own bytes per entry, so each is tested
        // on its own.
        if (uses(LightIntegratorDynamicPhotonMap)) {
            ok = settingTablesFit(kChannel, "dynamicPhotonMapTotalPhotons", gi.dynamicPhotonMapTotalPhotons.get(),
                                  DynamicPhotonGrid::kPhotonBytes) &&
                 ok;
            ok = settingTablesFit(kChannel, "dynamicPhotonMapGridCells", gi.dynamicPhotonMapGridCells.get(),
                                  DynamicPhotonGrid::kCellBytes) &&
                 ok;
        }
    }
    if (requestOutputs) {
        // Gather rays asked for by output passes are checked whether or not GI is enabled. A null
        // pass is treated as a default request.
        for (const auto& [name, pass] : requestOutputs->getPasses()) {
            const RenderPass::GatherRequest request = pass ? pass->gatherRequest() : RenderPass::GatherRequest{};
            if (request.rays > 0) ok = settingTablesFit(kChannel, request.setting, request.rays, perRay) && ok;
        }
    }
    return ok;
}

RenderEngine::~RenderEngine() {
    // The teardown event goes out first, while the tile renderer, handler and grid still exist for
    // its listeners. The three are then destroyed by hand rather than left to the members' own
    // destruction, so that releaseFreedMemory() below can also give back what they held.
    gatherEvents.fireEvent(GatherEventHandler::kJobTeardown);
    tileRenderer.reset();
    giHandler.reset();
    grid.reset();
    // A driver that gave no statistics asked for no report.
    ownStatistics.dropRayCounts();
    // What the run's threads freed stays in their allocator pools: handed
    // back, so that a session of many runs does not keep each pool at the
    // most it ever held.
    releaseFreedMemory();
}

// The one camera fallback: the scene's first camera, whose name then
// replaces "cameraName" so that every later lookup finds it.
void RenderEngine::adoptCamera() {
    const std::string wanted = frame.cameraName.get();
    if (scene.findCamera(wanted)) return;
    // The setup picks how loud the fallback is: several errors, a single warning, or no message
    // when another camera is found. A scene without cameras is reported as an error in each case.
    const bool errors = setup.fallback == EngineSetup::Fallback::PointCloudErrors;
    if (errors) printMessage(ERROR, kChannel, "Camera %s not found", wanted.c_str());
    if (scene.getCameras().empty()) {
        if (errors)
            printMessage(ERROR, kChannel, "Failed!");
        else
            printMessage(ERROR, kChannel, "Camera %s not found, Failed!", wanted.c_str());
        // cameraName keeps the unknown name here, so findCamera() goes on returning null and
        // requireCamera() reports it when a step needs one.
        return;
    }
    const Camera* camera = scene.getCameras().front().get();
    if (errors)
        printMessage(ERROR, kChannel, "Using camera %s instead!", camera->getName().c_str());
    else if (setup.fallback == EngineSetup::Fallback::Warning)
        printMessage(WARNING, kChannel, "Camera %s not found, using camera %s instead!", wanted.c_str(),
                     camera->getName().c_str());
    frame.cameraName.set(camera->getName());
}

const Camera* RenderEngine::findCamera() const { return scene.findCamera(frame.cameraName.get()); }

const Camera* RenderEngine::requireCamera() const {
    const Camera* camera = findCamera();
    if (!camera) printMessage(ERROR, kChannel, "camera %s not found in scene", frame.cameraName.get().c_str());
    return camera;
}

// Null parts fall back to the engine's or the scene's own objects, except the object-data cache,
// which is passed on as given. The context stores the address of the pass, so the pass must
// outlive it.
RenderContext RenderEngine::makeContext(const RenderPass& pass, const Camera* camera, const ContextParts& parts) {
    return RenderContext({.grid = grid.get(),
                          .renderPass = &pass,
                          .lightManager = parts.lights ? parts.lights : scene.getLightManager(),
                          .settings = &render,
                          .giHandler = giHandler.get(),
                          .camera = camera,
                          .objectDataCache = parts.cache,
                          .frameSettings = parts.frame ? parts.frame : &frame,
                          .extraData = parts.extraData ? parts.extraData : &extraData,
                          .services = &services});
}

RenderContext RenderEngine::makeContext(const RenderPass& pass, const Camera* camera) {
    return makeContext(pass, camera, ContextParts{});
}

void RenderEngine::emitPhotons() {
    const Camera* camera = findCamera();
    // Without a camera such a run renders nothing; the photons would be
    // wasted.
    if (setup.needsCamera && !camera) return;
    // A placeholder, since emission writes to no output. It is declared before the context that
    // points to it.
    NullRenderPass pass;
    RenderContext context = makeContext(pass, camera);
    std::vector<std::unique_ptr<CommandInterface>> commands;
    giHandler->createPhotonCommands(context, extraDataRegistry, commands);
    if (commands.empty()) return;
    // Opens a pass and a target in the statistics so that the emission commands below have an
    // entry to be listed under.
    statistics.beginPass("Null");
    statistics.beginTarget("Null");
    for (std::unique_ptr<CommandInterface>& command : commands) {
        statistics.beginCommand(command->getName());
        // Emission reports its own failures; the run goes on without that
        // map.
        static_cast<void>(command->execute(io));
        // Frees each command before the next one starts, so their working memory does not add up.
        command.reset();
    }
    // The emission commands share one context, so its rays are merged once, after the last
    // command.
    statistics.mergeRayCounter(context.getRayCounter());
}

bool RenderEngine::setOutputs(RenderPassTable* table, const char* refusal) {
    if (outputs.setOutputs(table)) return true;
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    printMessage(WARNING, kChannel, "%s", refusal);
    return false;
}

int RenderEngine::prepassCount() const {
    switch (setup.prepasses) {
    case EngineSetup::Prepasses::Frame: return giHandler->getFramePrepassCount();
    case EngineSetup::Prepasses::Vertex: return giHandler->getVertexPrepassCount();
    case EngineSetup::Prepasses::PointCloud: return giHandler->getPointCloudPrepassCount();
    }
    return 0;
}

bool RenderEngine::nextPrepass() {
    const int count = prepassCount();
    // Stays at the count once past the last.
    if (prepassIndex + 1 >= count) {
        prepassIndex = count;
        return false;
    }
    ++prepassIndex;
    // Puts the target walk back before the first target, so that each prepass visits the whole
    // list again.
    target = -1;
    statistics.beginPass("GI Prepass");
    return true;
}

RenderPass* RenderEngine::nextOutput() {
    // Restarts the target walk for the new output, as nextPrepass() does for a prepass.
    target = -1;
    return outputs.next(statistics);
}

RenderPass* RenderEngine::requireOutput() const {
    RenderPass* pass = outputs.current();
    if (!pass) printMessage(ERROR, kChannel, "Render called without a current output");
    return pass;
}

FrontEndStatus RenderEngine::outputStatus(const RenderPass& output, FrontEndStatus status) const {
    // A pass can fail although its commands reported success; this turns such a result into an
    // error. A status that is already stopped or error passes through unchanged.
    if (status != kFrontEndDone || !output.failed()) return status;
    printMessage(ERROR, kChannel, "The %s pass failed, its result is not kept", output.name.c_str());
    return kFrontEndError;
}

bool RenderEngine::nextTargetIndex(int count) {
    // Keeps the index from running past the count. With 2 targets and a start of -1 the calls give
    // 0, 1, then false at 2, and it stays at 2 until a new prepass or output resets it.
    if (target >= count) return false;
    ++target;
    return target < count;
}

FrontEndStatus RenderEngine::runPrepassFinalize() {
    // A run that can do without a camera looks it up quietly and goes on with null; one that needs
    // it reports the missing name and fails.
    const Camera* camera = setup.needsCamera ? requireCamera() : findCamera();
    if (setup.needsCamera && !camera) return kFrontEndError;
    NullRenderPass pass;
    RenderContext context = makeContext(pass, camera);
    std::unique_ptr<CommandInterface> command;
    switch (setup.prepasses) {
    case EngineSetup::Prepasses::Frame: command = giHandler->createFrameFinalizeCommand(prepassIndex, context); break;
    case EngineSetup::Prepasses::Vertex:
        command = giHandler->createVertexPrepassFinalizeCommand(prepassIndex, context);
        break;
    case EngineSetup::Prepasses::PointCloud:
        command = giHandler->createPrepassFinalizeCommand(prepassIndex, context);
        break;
    }
    // A prepass with nothing to finalize may leave the command null, which runCommand() counts as
    // done. The command runs to its end inside this call, so the local pass and context live long
    // enough for it.
    return runCommand(std::move(command), context);
}

FrontEndStatus RenderEngine::reportGI() {
    // The sizes are still reported when printing the settings fails; the failure is returned
    // afterwards.
    const bool reported = giHandler->printSettings();
    // No render follows to report them.
    if (giHandler->renderGIPrepassOnly.get()) reportIntegratorSizes();
    return reported ? kFrontEndDone : kFrontEndError;
}

void RenderEngine::reportIntegratorSizes() {
    int primaryPoints = 0;
    int primarySize = 0;
    int secondaryPoints = 0;
    int secondarySize = 0;
    giHandler->getIntegratorSizes(primaryPoints, primarySize, secondaryPoints, secondarySize);
    addSizes(statistics, "Primary Integrator Points", "Primary Integrator Size", primaryPoints, primarySize);
    addSizes(statistics, "Secondary Integrator Points", "Secondary Integrator Size", secondaryPoints,
             secondarySize);
}

namespace {

FrontEndStatus stepStatus(RenderIOInterface& io, bool commandsSucceeded) {
    // The abort is tested first: commands cut short by a stop may also report failure, and the
    // caller should then see stopped, not an error.
    if (io.isAborted()) return kFrontEndStopped;
    return commandsSucceeded ? kFrontEndDone : kFrontEndError;
}

} // namespace

// The parameter target is the frame to render into and hides the engine's target index of the same
// name.
FrontEndStatus RenderEngine::runFrameCommands(CommandExecutor& executor, Frame& target, RenderContext& context) {
    // Every step's commands pass here: none runs on settings refused.
    if (!fits) return kFrontEndError;
    RenderCmdThread thread(observer, io, executor, target, statistics);
    thread.start(services.threads);
    // The host's render view returns once the list is done or aborted; the
    // join below waits for the rest.
    if (observer) static_cast<void>(observer->wait());
    // The join must come before the counter is merged and before succeeded() is read, since the
    // thread writes both the rays and its result while it runs.
    thread.join();
    statistics.mergeRayCounter(context.getRayCounter());
    return stepStatus(io, thread.succeeded());
}

FrontEndStatus RenderEngine::runCommands(CommandExecutor& executor, RenderContext& context) {
    if (!fits) return kFrontEndError;
    // Runs the commands on the calling thread, so there is nothing to join before the counter is
    // merged.
    const bool succeeded = executor.runCommands(io, statistics);
    statistics.mergeRayCounter(context.getRayCounter());
    return stepStatus(io, succeeded);
}

FrontEndStatus RenderEngine::runCommand(std::unique_ptr<CommandInterface> command, RenderContext& context) {
    if (!command) return kFrontEndDone;
    CommandExecutor executor;
    // release() leaves this function with nothing to delete; the command is the executor's from
    // here on.
    executor.addCommand(command.release());
    return runCommands(executor, context);
}

FrontEndStatus runProtocol(HLRenderInterface& frontEnd, RunSteps& steps, const RunOptions& options) {
    RenderEngine& engine = frontEnd.getEngine();
    RenderIOInterface& io = engine.progress();
    // Returns go through this helper so that the statistics run is closed on early exits as well
    // as at the normal end.
    const auto finish = [&engine](FrontEndStatus status) {
        engine.getStatistics().endRun();
        return status;
    };
    // Checked before any output is set or prepass begun, so a refused run ends without work.
    if (!engine.tablesFit()) return finish(kFrontEndError);
    FrontEndStatus status = frontEnd.setOutputs(engine.requestedOutputs());
    if (status != kFrontEndDone) return finish(status);
    frontEnd.resetPrepasses();
    std::string target;
    while (frontEnd.nextPrepass()) {
        while (frontEnd.nextTarget(target)) {
            // With clearBeforePrepass, a done or abort mark left from before is cleared and the
            // target is rendered. Without it, an abort leaves the target loop, and the finalize
            // step below still runs for this prepass.
            if (options.clearBeforePrepass)
                io.clearDone();
            else if (io.isAborted())
                break;
            status = steps.prepass(target);
            if (status != kFrontEndDone) {
                // Marks the run as aborted on io as well, so that whoever watches io learns that
                // no further steps follow.
                io.abort();
                return finish(status);
            }
            io.clearDone();
        }
        status = frontEnd.runPrepassFinalize();
        if (status != kFrontEndDone) {
            io.abort();
            return finish(status);
        }
        io.clearDone();
    }
    status = frontEnd.reportGI();
    if (status != kFrontEndDone) return finish(status);
    const GISettings& gi = engine.giSettings();
    // Both settings are needed to stop here: renderGIPrepassOnly has no effect while GI is off.
    // The GI report above has already been made.
    if (gi.enableGI.get() && gi.renderGIPrepassOnly.get()) return finish(kFrontEndDone);
    frontEnd.beginOutputs();
    while (const RenderPass* output = frontEnd.nextOutput()) {
        // Every output goes through the full target list: 2 outputs and 3 targets make 6 render
        // steps. With firstOutputOnly the run ends after the first successful one, so just one
        // target is rendered.
        while (frontEnd.nextTarget(target)) {
            status = steps.render(*output, target);
            if (status != kFrontEndDone) return finish(status);
            if (options.firstOutputOnly) return finish(kFrontEndDone);
        }
    }
    return finish(kFrontEndDone);
}

namespace {

std::unique_ptr<FloatArrayPointCloud> makeResultCloud(const RenderPass& output) {
    const OutputMapper* wide = output.getWideOutput();
    // A pass with a wide output sets the floats per sample; others get 4.
    return std::make_unique<FloatArrayPointCloud>(wide ? wide->componentCount() : 4u);
}

// Adapts an image front end to the protocol. It holds references only, which is enough because
// runRequest() keeps it on the stack for the length of one run.
class ImageSteps final : public RunSteps {
public:
    ImageSteps(HLImageRender& frontEnd, Frame& frame, const ImageResult& result)
        : frontEnd(frontEnd), frame(frame), result(result) {}
    FrontEndStatus prepass(const std::string&) override { return frontEnd.runPrepass(frame); }
    FrontEndStatus render(const RenderPass& output, const std::string& target) override {
        const FrontEndStatus status = frontEnd.render(frame);
        // The callback is called only after a successful render, and its status becomes that of
        // the step, so it can end the run. An empty callback leaves the render's status as it is.
        return status == kFrontEndDone && result ? result(output, target) : status;
    }

private:
    HLImageRender& frontEnd;
    Frame& frame;
    const ImageResult& result;
};

class VertexSteps final : public RunSteps {
public:
    VertexSteps(HLVertexRender& frontEnd, const CloudResult& result) : frontEnd(frontEnd), result(result) {}
    FrontEndStatus prepass(const std::string&) override { return frontEnd.runPrepass(); }
    FrontEndStatus render(const RenderPass& output, const std::string& target) override {
        // Each render fills a new cloud that is destroyed on return, so the callback must copy
        // whatever it wants to keep.
        const std::unique_ptr<FloatArrayPointCloud> cloud = makeResultCloud(output);
        const FrontEndStatus status = frontEnd.render(*cloud);
        return status == kFrontEndDone && result ? result(output, target, *cloud) : status;
    }

private:
    HLVertexRender& frontEnd;
    const CloudResult& result;
};

class PointCloudSteps final : public RunSteps {
public:
    PointCloudSteps(HLPointCloudRender& frontEnd, const CloudSource& input, const CloudResult& result)
        : frontEnd(frontEnd), input(input), result(result) {}
    FrontEndStatus prepass(const std::string& target) override {
        // The source is asked again in every prepass and every render step, so it must be able to
        // supply the same target repeatedly.
        PointCloud* cloud = inputOf(target);
        return cloud ? frontEnd.runPrepass(*cloud) : kFrontEndError;
    }
    FrontEndStatus render(const RenderPass& output, const std::string& target) override {
        PointCloud* in = inputOf(target);
        if (!in) return kFrontEndError;
        const std::unique_ptr<FloatArrayPointCloud> cloud = makeResultCloud(output);
        const FrontEndStatus status = frontEnd.render(*in, *cloud);
        return status == kFrontEndDone && result ? result(output, target, *cloud) : status;
    }

private:
    PointCloud* inputOf(const std::string& target) const {
        // An empty source function is handled like one that returns null: an error naming the
        // target. The cloud is used through a plain pointer and never deleted here.
        PointCloud* cloud = input ? input(target) : nullptr;
        if (!cloud) printMessage(ERROR, kChannel, "No input point cloud for %s", target.c_str());
        return cloud;
    }

    HLPointCloudRender& frontEnd;
    const CloudSource& input;
    const CloudResult& result;
};

} // namespace

// The steps object keeps references to the frame and the callback, so both must stay alive until
// the call returns; nothing is kept afterwards.
FrontEndStatus runRequest(HLImageRender& frontEnd, Frame& frame, const ImageResult& result,
                          const RunOptions& options) {
    ImageSteps steps(frontEnd, frame, result);
    return runProtocol(frontEnd, steps, options);
}

FrontEndStatus runRequest(HLVertexRender& frontEnd, const CloudResult& result, const RunOptions& options) {
    VertexSteps steps(frontEnd, result);
    return runProtocol(frontEnd, steps, options);
}

FrontEndStatus runRequest(HLPointCloudRender& frontEnd, const CloudSource& input, const CloudResult& result,
                          const RunOptions& options) {
    // An empty source is not refused here; the run fails at the first target that asks for its
    // input.
    PointCloudSteps steps(frontEnd, input, result);
    return runProtocol(frontEnd, steps, options);
}

} // namespace kx
