#include "frontend/HLVertexTransferRender.h"

#include "core/Log.h"
#include "frontend/CommandExecutor.h"
#include "frontend/FrontEndSteps.h"
#include "frontend/RunStatistics.h"
#include "frontend/VertexBakeCommand.h"
#include "frontend/VertexFilterCommand.h"
#include "frontend/VertexSampleGenerator.h"
#include "frontend/VertexSampleSet.h"
#include "frontend/interfaces/CommandInterface.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/VertexBakeOperator.h"
#include "pointcloud/PointCloud.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "scene/Instance.h"
#include "scene/LightManager.h"
#include "scene/Scene.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/RenderPassTable.h"

namespace kx {

namespace {

constexpr int kChannel = 6;

} // namespace

HLVertexTransferRender::HLVertexTransferRender(Scene& scene, const FrameSettingsBase& frameSettings,
                                               const ADSSettingsBase& adsSettings, const GISettingsBase& giSettings,
                                               const RenderSettingsBase& renderSettings, RenderIOInterface& io,
                                               const VertexBakeSettingsBase& vertexSettings,
                                               const SurfaceTransferSettingsBase& transferSettings,
                                               IntersectionExtraDataHandler* extraDataRegistry,
                                               RunStatistics& statistics, GatherEventHandler& gatherEvents,
                                               const RunServices& services, const IntegratorFactory* integrators)
    : scene(&scene), frameSettings(frameSettings), adsSettings(adsSettings), giSettings(giSettings),
      renderSettings(renderSettings), extraDataRegistry(extraDataRegistry), io(io), vertexSettings(vertexSettings),
      transferSettings(transferSettings), statistics(statistics), gatherEvents(gatherEvents), services(services) {
    if (this->frameSettings.renderThreads.get() < 1) this->frameSettings.renderThreads.set(1);
    const Camera* camera = findBakeCamera(scene, this->frameSettings, vertexSettings.orthoRefl.get());

    collectExcludedTargets(this->transferSettings, excludedTargets);
    buildBakeEngine(scene, this->giSettings, this->adsSettings, this->frameSettings.renderThreads.get(), io,
                    gatherEvents, integrators, &excludedTargets, giHandler, grid);
    if (camera) {
        NullRenderPass pass;
        RenderContext context = makeContext(pass, camera, scene.getLightManager(), nullptr, &extraData);
        emitPhotonsNow(*giHandler, context, extraDataRegistry, statistics, io);
    }
}

HLVertexTransferRender::~HLVertexTransferRender() {
    gatherEvents.fireEvent(GatherEventHandler::kJobTeardown);
    giHandler.reset();
    grid.reset();
}

RenderContext HLVertexTransferRender::makeContext(const RenderPass& pass, const Camera* camera, LightManager* lights,
                                                  ObjectDataCache* cache, RenderExtraData* data) {
    return RenderContext({.grid = grid.get(),
                          .renderPass = &pass,
                          .lightManager = lights,
                          .settings = &renderSettings,
                          .giHandler = giHandler.get(),
                          .camera = camera,
                          .objectDataCache = cache,
                          .frameSettings = &frameSettings,
                          .extraData = data,
                          .services = &services});
}

FrontEndStatus HLVertexTransferRender::setOutputs(RenderPassTable* table) {
    // An empty target list has no first target to read.
    if (transferSettings.targets.size() == 0 || transferSettings.targets.typedAt(0).targetSurfaces.size() == 0) {
        printMessage(WARNING, kChannel, "No shapes to bake, aborting baking");
        return kFrontEndError;
    }
    if (!outputs.setOutputs(table)) {
        printMessage(WARNING, kChannel, "No output specified, aborting baking");
        return kFrontEndError;
    }
    return kFrontEndDone;
}

void HLVertexTransferRender::resetPrepasses() { prepassIndex = -1; }

bool HLVertexTransferRender::nextPrepass() {
    targetIndex = -1;
    return beginNextPrepass(prepassIndex, prepassCount(), statistics);
}

int HLVertexTransferRender::prepassCount() { return giHandler->getVertexPrepassCount(); }
int HLVertexTransferRender::outputCount() { return outputs.count(); }
int HLVertexTransferRender::targetCount() { return static_cast<int>(transferSettings.targets.size()); }

void HLVertexTransferRender::beginOutputs() { outputs.begin(); }

RenderPass* HLVertexTransferRender::nextOutput() {
    targetIndex = -1;
    return outputs.next(statistics);
}

bool HLVertexTransferRender::nextTarget(std::string& name) {
    targetIndex = targetIndex < 0 ? 0 : targetIndex + 1;
    if (targetIndex >= targetCount()) return false;
    targetInstances.clear();
    sources.clear();
    envelopes.clear();
    // bakeInstances keeps growing: a later prepass samples every target so far.
    const SurfaceTransferTexture& texture = transferSettings.targets.typedAt(targetIndex);
    for (int32_t e = 0; e < texture.targetSurfaces.size(); ++e) {
        const SurfaceTransferTarget& entry = texture.targetSurfaces.typedAt(e);
        const Instance* target = scene->findInstance(entry.target.get());
        if (!target) {
            printMessage(ERROR, kChannel, "Instance %s not found, make sure it exists in the scene",
                         entry.target.get().c_str());
            continue;
        }
        targetInstances.push_back(target);
        if (entry.sourceSurfaces.size() == 0) {
            bakeInstances.push_back(target);
            continue;
        }
        for (int32_t k = 0; k < entry.sourceSurfaces.size(); ++k) {
            const Instance* source = scene->findInstance(entry.sourceSurfaces.stringAt(k));
            if (!source) continue;
            bakeInstances.push_back(source);
            if (source != target) sources[target].insert(source);
        }
        for (int32_t k = 0; k < entry.envelopeSurfaces.size(); ++k) {
            Instance* envelope = scene->findInstance(entry.envelopeSurfaces.stringAt(k));
            if (!envelope || envelope == target) continue;
            envelope->renderFlags = envelopeRenderFlags();
            envelopes[target].insert(envelope);
        }
    }
    name = texture.textureName.get();
    statistics.beginTarget(name);
    return true;
}

const Camera* HLVertexTransferRender::checkTarget() const {
    if (targetIndex < 0 || targetIndex >= static_cast<int32_t>(transferSettings.targets.size()) ||
        transferSettings.targets.typedAt(targetIndex).targetSurfaces.size() == 0) {
        printMessage(ERROR, kChannel, "No target surfaces to bake, aborting baking");
        return nullptr;
    }
    // The generators need the camera's position even for rays along the
    // normal.
    const Camera* camera = scene->findCamera(frameSettings.cameraName.get());
    if (!camera) printMessage(ERROR, kChannel, "Camera %s not found, Failed!", frameSettings.cameraName.get().c_str());
    return camera;
}

FrontEndStatus HLVertexTransferRender::runPrepass() {
    const Camera* camera = checkTarget();
    if (!camera) return kFrontEndError;
    VertexSampleSet set(bakeInstances, true, 0, &vertexSettings.vertexBakeSamplingOptions);
    VertexBakeSampleGenerator generator(vertexSettings, extraDataRegistry);
    NullRenderPass pass;
    ObjectDataCache cache(extraDataRegistry, &pass);
    RenderExtraData data;
    RenderContext context = makeContext(pass, camera, scene->getLightManager(), &cache, &data);
    std::unique_ptr<CommandInterface> command =
        giHandler->createVertexPrepassCommand(prepassIndex, context, extraDataRegistry, &set, &generator, &vertexSettings);
    if (command) {
        CommandExecutor executor;
        executor.addCommand(command.release());
        static_cast<void>(executor.runCommands(io, statistics));
    }
    statistics.mergeRayCounter(context.getRayCounter());
    return kFrontEndDone;
}

FrontEndStatus HLVertexTransferRender::render(FloatArrayPointCloud& cloud) {
    RenderPass* currentOutput = outputs.current();
    if (!currentOutput) {
        printMessage(ERROR, kChannel, "Render called without a current output");
        return kFrontEndError;
    }
    const Camera* camera = checkTarget();
    if (!camera) return kFrontEndError;
    VertexSampleSet set(targetInstances, false, cloud.getArraySize(), &vertexSettings.vertexBakeSamplingOptions);
    std::unique_ptr<VertexSampleGenerator> generator;
    if (!sources.empty()) {
        generator = std::make_unique<VertexTransferSampleGenerator>(sources, envelopes, renderSettings, vertexSettings,
                                                                    transferSettings, extraDataRegistry);
    } else {
        generator = std::make_unique<VertexBakeSampleGenerator>(vertexSettings, extraDataRegistry);
    }
    ObjectDataCache cache(extraDataRegistry, currentOutput);
    RenderExtraData data;
    // The bake's own links may be changed without touching the scene's.
    LightManager lights(*scene->getLightManager());
    RenderContext context = makeContext(*currentOutput, camera, &lights, &cache, &data);
    currentOutput->setup(*scene);

    VertexBakeShadeOperator shading(&gatherEvents);
    CommandExecutor executor;
    executor.addCommand(new VertexBakeCommand(set, *generator, shading, context, vertexSettings, extraDataRegistry,
                                              "Vertex Transfer", "Vertex Transfer"));
    if (vertexSettings.filter.get())
        executor.addCommand(
            new VertexFilterCommand(set, vertexSettings, frameSettings.renderThreads.get(), "Filtering Vertex Colors"));
    static_cast<void>(executor.runCommands(io, statistics));
    statistics.mergeRayCounter(context.getRayCounter());
    reportIntegratorSizes();
    static_cast<void>(set.exportTo(cloud));
    return kFrontEndDone;
}

FrontEndStatus HLVertexTransferRender::runPrepassFinalize() {
    const Camera* camera = scene->findCamera(frameSettings.cameraName.get());
    NullRenderPass pass;
    RenderContext context = makeContext(pass, camera, scene->getLightManager(), nullptr, &extraData);
    return runFinalizeCommand(giHandler->createVertexFinalizeCommand(prepassIndex, context), io, statistics);
}

FrontEndStatus HLVertexTransferRender::reportGI() {
    const bool reported = giHandler->printSettings();
    if (giSettings.renderGIPrepassOnly.get()) reportIntegratorSizes();
    return reported ? kFrontEndDone : kFrontEndError;
}

void HLVertexTransferRender::reportIntegratorSizes() { addIntegratorSizes(*giHandler, statistics); }

} // namespace kx
