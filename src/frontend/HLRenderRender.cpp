#include "frontend/HLRenderRender.h"

#include "core/Log.h"
#include "frame/LayerObserver.h"
#include "frame/post/PremultiplyFilter.h"
#include "frontend/CommandExecutor.h"
#include "frontend/FrontEndSteps.h"
#include "frontend/interfaces/CommandInterface.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "frontend/OutputShaderCommand.h"
#include "frontend/PostFilterCommand.h"
#include "frontend/RenderCmdThread.h"
#include "frontend/RenderFrameCommand.h"
#include "frontend/RenderSampleGenerator.h"
#include "frontend/RunStatistics.h"
#include "gi/GlobalIlluminationHandler.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/RenderContext.h"
#include "sampling/TileRenderer.h"
#include "scene/motion/GatherEventHandler.h"
#include "scene/Scene.h"
#include "shading/RenderPassTable.h"

#include <vector>

namespace kx {

namespace {

// The name of the one target of every prepass and output.
constexpr const char* kTargetName = "shape";

} // namespace

HLRenderRender::HLRenderRender(Scene& scene, const FrameSettingsBase& frameSettings,
                               const AASettingsBase& aaSettings, const ADSSettingsBase& adsSettings,
                               const GISettingsBase& giSettings, const RenderSettingsBase& renderSettings,
                               LayerObserver* observer, RenderIOInterface& io,
                               IntersectionExtraDataHandler* extraDataRegistry, RunStatistics& statistics,
                               GatherEventHandler& gatherEvents, const RunServices& services,
                               const IntegratorFactory* integrators)
    : scene(&scene), frameSettings(frameSettings), aaSettings(aaSettings), adsSettings(adsSettings),
      giSettings(giSettings), renderSettings(renderSettings), extraDataRegistry(extraDataRegistry), io(io),
      observer(observer), statistics(statistics), gatherEvents(gatherEvents), services(services) {
    // No render thread would leave every frame empty.
    if (this->frameSettings.renderThreads.get() < 1) this->frameSettings.renderThreads.set(1);

    // Later lookups by name find the fallback camera too.
    const Camera* camera = scene.findRenderCamera(this->frameSettings.cameraName.get());
    if (camera) this->frameSettings.cameraName.set(camera->getName());

    tileRenderer = std::make_unique<TileRenderer>(this->aaSettings, extraDataRegistry, &extraData);
    giHandler = std::make_unique<GlobalIlluminationHandler>(scene, this->giSettings, &gatherEvents, integrators);
    gatherEvents.fireEvent(GatherEventHandler::kJobSetup);
    grid = std::make_unique<CompleteGrid>(&scene, &this->adsSettings, &io, gatherEvents.hasGatherCallbacks, nullptr,
                                          nullptr,
                                          static_cast<uint32_t>(this->frameSettings.renderThreads.get()));
    emitPhotons(camera);
}

HLRenderRender::~HLRenderRender() {
    gatherEvents.fireEvent(GatherEventHandler::kJobTeardown);
    tileRenderer.reset();
    giHandler.reset();
    grid.reset();
}

RenderContext HLRenderRender::makeContext(const RenderPass& pass, const Camera* camera) {
    return RenderContext({.grid = grid.get(),
                          .renderPass = &pass,
                          .lightManager = scene->getLightManager(),
                          .settings = &renderSettings,
                          .giHandler = giHandler.get(),
                          .camera = camera,
                          .frameSettings = &frameSettings,
                          .extraData = &extraData,
                          .services = &services});
}

void HLRenderRender::emitPhotons(const Camera* camera) {
    // Without a camera nothing will render; the photons would be wasted.
    if (!camera) return;
    NullRenderPass pass;
    RenderContext context = makeContext(pass, camera);
    emitPhotonsNow(*giHandler, context, extraDataRegistry, statistics, io);
}

const Camera* HLRenderRender::findCamera() const {
    const std::string& name = frameSettings.cameraName.get();
    const Camera* camera = scene->findCamera(name);
    if (!camera) printMessage(ERROR, kChannelGeneral, "camera %s not found in scene", name.c_str());
    return camera;
}

FrontEndStatus HLRenderRender::stepStatus(bool commandsSucceeded) const { return commandStepStatus(io, commandsSucceeded); }

bool HLRenderRender::runOnCommandThread(CommandExecutor& executor, Frame& frame) {
    return runFrameCommandsOnCommandThread(observer, io, executor, frame, statistics);
}

FrontEndStatus HLRenderRender::setOutputs(RenderPassTable* table) {
    outputs = table;
    outputsBegun = false;
    if (!outputs || outputs->size() == 0) {
        printMessage(WARNING, kChannelGeneral, "No output specified, sorry");
        return kFrontEndError;
    }
    return kFrontEndDone;
}

void HLRenderRender::resetPrepasses() { prepassIndex = -1; }

bool HLRenderRender::nextPrepass() {
    const int count = prepassCount();
    if (prepassIndex + 1 >= count) {
        prepassIndex = count;
        return false;
    }
    ++prepassIndex;
    targetCounter = 0;
    statistics.beginPass("GI Prepass");
    return true;
}

int HLRenderRender::prepassCount() { return giHandler->getFramePrepassCount(); }

int HLRenderRender::outputCount() { return outputs ? static_cast<int>(outputs->size()) : 0; }

bool HLRenderRender::nextTarget(std::string& name) {
    if (targetCounter != 0) return false;
    name = kTargetName;
    targetCounter = 1;
    statistics.beginTarget(name);
    return true;
}

void HLRenderRender::beginOutputs() {
    outputsBegun = outputs != nullptr;
    if (outputs) outputIterator = outputs->getPasses().begin();
}

RenderPass* HLRenderRender::nextOutput() {
    if (!outputsBegun || outputIterator == outputs->getPasses().end()) return nullptr;
    currentOutput = outputIterator->second.get();
    ++outputIterator;
    targetCounter = 0;
    statistics.beginPass(currentOutput->name);
    return currentOutput;
}

FrontEndStatus HLRenderRender::runPrepass(Frame& frame) {
    const Camera* camera = findCamera();
    if (!camera) return kFrontEndError;
    NullRenderPass pass;
    RenderSampleGenerator generator(*camera, *grid, frameSettings.resolution.get());
    RenderContext context = makeContext(pass, camera);
    // Declared after what its commands point to, so it dies first.
    CommandExecutor executor;
    executor.addFrameCommand(
        giHandler->createFramePrepassCommand(prepassIndex, context, extraDataRegistry, &generator).release());
    const bool succeeded = runOnCommandThread(executor, frame);
    statistics.mergeRayCounter(context.getRayCounter());
    return stepStatus(succeeded);
}

FrontEndStatus HLRenderRender::runPrepassFinalize() {
    const Camera* camera = findCamera();
    if (!camera) return kFrontEndError;
    NullRenderPass pass;
    RenderContext context = makeContext(pass, camera);
    std::unique_ptr<CommandInterface> command = giHandler->createFrameFinalizeCommand(prepassIndex, context);
    if (!command) return kFrontEndDone;
    CommandExecutor executor;
    executor.addCommand(command.release());
    return stepStatus(executor.runCommands(io, statistics));
}

FrontEndStatus HLRenderRender::reportGI() {
    const bool reported = giHandler->printSettings();
    // No render follows to report them.
    if (giSettings.renderGIPrepassOnly.get()) reportIntegratorSizes();
    return reported ? kFrontEndDone : kFrontEndError;
}

void HLRenderRender::reportIntegratorSizes() {
    addIntegratorSizes(*giHandler, statistics);
}

FrontEndStatus HLRenderRender::render(Frame& frame) {
    if (!currentOutput) {
        printMessage(ERROR, kChannelGeneral, "Render called without a current output");
        return kFrontEndError;
    }
    const std::string layerName = currentOutput->name;
    const Vec2<int> lowerLeft = frameSettings.regionLowerLeft.get();
    const Vec2<int> topRight = frameSettings.regionTopRight.get();
    const Region region{lowerLeft.x, lowerLeft.y, topRight.x, topRight.y,
                        lowerLeft.x <= topRight.x && lowerLeft.y <= topRight.y};
    const Camera* camera = findCamera();
    if (!camera) return kFrontEndError;
    currentOutput->setup(*scene);

    RenderSampleGenerator generator(*camera, *grid, frameSettings.resolution.get());
    RenderContext context = makeContext(*currentOutput, camera);
    CommandExecutor executor;
    executor.addFrameCommand(
        new RenderFrameCommand(context, *tileRenderer, &gatherEvents, &generator, "Rendering Frame", "Camera Render"));
    if (!frameSettings.premultiply.get()) {
        executor.addFrameCommand(new PostFilterCommand(std::make_unique<PremultiplyFilter>(
            layerName, frameSettings.premultiplyThreshold.get(), camera->getCameraEnvironment().backgroundColor)));
    }
    for (const std::unique_ptr<OutputShaderInterface>& shader : camera->getOutputShaders())
        executor.addFrameCommand(new OutputShaderCommand(shader.get(), layerName, region));

    const bool succeeded = runOnCommandThread(executor, frame);
    statistics.mergeRayCounter(context.getRayCounter());
    reportIntegratorSizes();
    return stepStatus(succeeded);
}

} // namespace kx
