#include "frontend/HLSTRender.h"

#include "core/Log.h"
#include "frame/LayerObserver.h"
#include "frame/post/EdgeDilationFilter.h"
#include "frame/post/PremultiplyFilter.h"
#include "frame/post/RangeRemapFilter.h"
#include "frontend/BilinearFilter.h"
#include "frontend/CommandExecutor.h"
#include "frontend/FrontEndSteps.h"
#include "frontend/interfaces/CommandInterface.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "frontend/OutputShaderCommand.h"
#include "frontend/PostFilterCommand.h"
#include "frontend/RenderCmdThread.h"
#include "frontend/RenderFrameCommand.h"
#include "frontend/RunStatistics.h"
#include "frontend/ShapeNormalizationFilter.h"
#include "frontend/STBakeSampleGenerator.h"
#include "frontend/TexBakeSampleGenerator.h"
#include "frontend/UVRange.h"
#include "gi/GlobalIlluminationHandler.h"
#include "raytrace/RenderContext.h"
#include "sampling/TileRenderer.h"
#include "scene/Instance.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/UVTransform.h"
#include "scene/VertexList.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/RenderPassTable.h"

namespace kx {

namespace {

constexpr int kChannel = 6;

} // namespace

HLSTRender::HLSTRender(Scene& scene, const FrameSettingsBase& frameSettings, const AASettingsBase& aaSettings,
                       const ADSSettingsBase& adsSettings, const GISettingsBase& giSettings,
                       const RenderSettingsBase& renderSettings, LayerObserver* observer, RenderIOInterface& io,
                       const TextureBakeSettingsBase& bakeSettings,
                       const SurfaceTransferSettingsBase& transferSettings,
                       IntersectionExtraDataHandler* extraDataRegistry, RunStatistics& statistics,
                       GatherEventHandler& gatherEvents, const RunServices& services,
                       const IntegratorFactory* integrators)
    : scene(&scene), frameSettings(frameSettings), aaSettings(aaSettings), adsSettings(adsSettings),
      giSettings(giSettings), renderSettings(renderSettings), bakeSettings(bakeSettings),
      transferSettings(transferSettings), extraDataRegistry(extraDataRegistry), io(io), observer(observer),
      statistics(statistics), gatherEvents(gatherEvents), services(services) {
    if (this->frameSettings.renderThreads.get() < 1) this->frameSettings.renderThreads.set(1);
    if (this->aaSettings.samplingMode.get() == SamplingSuperSampling)
        this->aaSettings.samplingMode.set(SamplingTextureBakeEdge);
    this->aaSettings.hardEdges.set(true);

    const Camera* camera = findBakeCamera(scene, this->frameSettings, !bakeSettings.orthoRefl.get());

    tileRenderer = std::make_unique<TileRenderer>(this->aaSettings, extraDataRegistry, &extraData);
    collectExcludedTargets(this->transferSettings, excludedTargets);
    buildBakeEngine(scene, this->giSettings, this->adsSettings, this->frameSettings.renderThreads.get(), io,
                    gatherEvents, integrators, &excludedTargets, giHandler, grid);
    emitPhotons(camera);
}

HLSTRender::~HLSTRender() {
    gatherEvents.fireEvent(GatherEventHandler::kJobTeardown);
    tileRenderer.reset();
    giHandler.reset();
    grid.reset();
    uvTransforms.clear();
}

RenderContext HLSTRender::makeContext(const RenderPass& pass, const Camera* camera, const FrameSettingsBase& frame) {
    return RenderContext({.grid = grid.get(),
                          .renderPass = &pass,
                          .lightManager = scene->getLightManager(),
                          .settings = &renderSettings,
                          .giHandler = giHandler.get(),
                          .camera = camera,
                          .frameSettings = &frame,
                          .extraData = &extraData,
                          .services = &services});
}

void HLSTRender::emitPhotons(const Camera* camera) {
    if (!camera) return;
    NullRenderPass pass;
    RenderContext context = makeContext(pass, camera, frameSettings);
    emitPhotonsNow(*giHandler, context, extraDataRegistry, statistics, io);
}

FrontEndStatus HLSTRender::stepStatus(bool commandsSucceeded) const { return commandStepStatus(io, commandsSucceeded); }

bool HLSTRender::runOnCommandThread(CommandExecutor& executor, Frame& frame) {
    return runFrameCommandsOnCommandThread(observer, io, executor, frame, statistics);
}

FrontEndStatus HLSTRender::setOutputs(RenderPassTable* table) {
    if (!outputs.setOutputs(table)) {
        printMessage(WARNING, kChannel, "No output specified, aborting baking");
        return kFrontEndError;
    }
    if (targetCount() == 0) {
        printMessage(WARNING, kChannel, "No targets specified, aborting baking");
        return kFrontEndError;
    }
    return kFrontEndDone;
}

void HLSTRender::resetPrepasses() { prepassIndex = -1; }

bool HLSTRender::nextPrepass() {
    if (!beginNextPrepass(prepassIndex, prepassCount(), statistics)) return false;
    targetIndex = -1;
    return true;
}

int HLSTRender::prepassCount() { return giHandler->getFramePrepassCount(); }
int HLSTRender::outputCount() { return outputs.count(); }
int HLSTRender::targetCount() { return static_cast<int>(transferSettings.targets.size()); }

void HLSTRender::beginOutputs() { outputs.begin(); }

RenderPass* HLSTRender::nextOutput() {
    targetIndex = -1;
    return outputs.next(statistics);
}

bool HLSTRender::nextTarget(std::string& name) {
    targetIndex = targetIndex < 0 ? 0 : targetIndex + 1;
    if (targetIndex >= targetCount()) return false;
    targetInstances.clear();
    bakeInstances.clear();
    sourcesByTarget.clear();
    envelopesByTarget.clear();
    transferMode = false;

    const SurfaceTransferTexture& texture = transferSettings.targets.typedAt(targetIndex);
    for (int32_t e = 0; e < texture.targetSurfaces.size(); ++e) {
        const SurfaceTransferTarget& entry = texture.targetSurfaces.typedAt(e);
        Instance* target = scene->findInstance(entry.target.get());
        if (!target) {
            printMessage(ERROR, kChannel, "Instance %s not found, make sure it exists in the scene",
                         entry.target.get().c_str());
            continue;
        }
        targetInstances.push_back(target);
        const VertexList* vertices = target->shape ? target->shape->vertexList.get() : nullptr;
        const auto indexOf = [vertices](const std::string& set) {
            return vertices && !set.empty() ? vertices->findUVSet(set) : -1;
        };
        int32_t bakeSet = entry.hasUVSetOverride.get() ? indexOf(entry.UVSetOverride.get()) : -1;
        if (bakeSet < 0) bakeSet = indexOf(bakeSettings.uvSet.get());
        int32_t tangentSet = indexOf(bakeSettings.tangentUvSet.get());
        if (bakeSet < 0) bakeSet = vertices ? static_cast<int32_t>(vertices->getDefaultUVSet()) : 0;
        if (tangentSet < 0) tangentSet = bakeSet;
        uvTransforms.push_back(
            std::make_unique<UVTransform>(entry.UVScale.get(), entry.UVBias.get(), entry.name.get()));
        bakeInstances.push_back(UVLookupInstance{target, bakeSet, tangentSet, uvTransforms.back().get()});
        for (int32_t k = 0; k < entry.sourceSurfaces.size(); ++k) {
            const Instance* source = scene->findInstance(entry.sourceSurfaces.stringAt(k));
            if (!source || source == target) continue;
            sourcesByTarget[target].insert(source);
            transferMode = true;
        }
        for (int32_t k = 0; k < entry.envelopeSurfaces.size(); ++k) {
            Instance* envelope = scene->findInstance(entry.envelopeSurfaces.stringAt(k));
            if (!envelope || envelope == target) continue;
            envelope->renderFlags = envelopeRenderFlags();
            envelopesByTarget[target].insert(envelope);
        }
    }
    name = texture.textureName.get();
    statistics.beginTarget(name);
    return true;
}

bool HLSTRender::planTexture(TexturePlan& plan) const {
    if (targetIndex < 0 || targetIndex >= static_cast<int32_t>(transferSettings.targets.size())) {
        printMessage(ERROR, kChannel, "No target surfaces to bake, aborting baking");
        return false;
    }
    const SurfaceTransferTexture& texture = transferSettings.targets.typedAt(targetIndex);
    if (texture.targetSurfaces.size() == 0) {
        printMessage(ERROR, kChannel, "No target surfaces to bake, aborting baking");
        return false;
    }
    if (texture.hasResolutionOverride.get()) {
        plan.resolution = texture.resolutionOverride.get();
        plan.region = Region{0, 0, plan.resolution.x, plan.resolution.y, true};
    } else {
        plan.resolution = frameSettings.resolution.get();
        plan.region = frameSettings.getRenderRegion();
    }
    plan.camera = scene->findCamera(frameSettings.cameraName.get());
    if (!plan.camera) {
        printMessage(ERROR, kChannel, "Camera %s not found, Failed!", frameSettings.cameraName.get().c_str());
        return false;
    }
    const UVRangeBox range = computeBakeUVRange(targetInstances, bakeSettings);
    const UVRangeBox covered =
        mapRegionToUVRange(range, Region{0, 0, plan.resolution.x, plan.resolution.y, true}, plan.region);
    plan.uvRange = Vec4(range.min.x, range.min.y, range.max.x, range.max.y);
    plan.regionUVRange = covered.valid ? Vec4(covered.min.x, covered.min.y, covered.max.x, covered.max.y)
                                       : plan.uvRange;
    return true;
}

FrontEndStatus HLSTRender::render(Frame& frame) {
    RenderPass* currentOutput = outputs.current();
    if (!currentOutput) {
        printMessage(ERROR, kChannel, "Render called without a current output");
        return kFrontEndError;
    }
    TexturePlan plan;
    if (!planTexture(plan)) return kFrontEndError;
    const std::string layerName = currentOutput->name;
    // This texture's size and region; the filters read "Z" for what was baked.
    FrameSettings textureFrame(frameSettings);
    textureFrame.resolution.set(plan.resolution);
    textureFrame.regionRender.set(true);
    textureFrame.regionLowerLeft.set(Vec2<int>(plan.region.x0, plan.region.y0));
    textureFrame.regionTopRight.set(Vec2<int>(plan.region.x1, plan.region.y1));
    textureFrame.depthChannel.set(true);

    const UVLookup* lookup = nullptr;
    const std::unique_ptr<SampleGenerator> generator = makeGenerator(plan, textureFrame, lookup);
    RenderContext context = makeContext(*currentOutput, plan.camera, textureFrame);
    currentOutput->setup(*scene);
    CommandExecutor executor;
    executor.addFrameCommand(
        new RenderFrameCommand(context, *tileRenderer, &gatherEvents, generator.get(), "Baking Texture", "Surface Transfer"));
    if (!frameSettings.premultiply.get()) {
        executor.addFrameCommand(new PostFilterCommand(std::make_unique<PremultiplyFilter>(
            layerName, frameSettings.premultiplyThreshold.get(), plan.camera->getCameraEnvironment().backgroundColor)));
    }
    addBakeFilters(executor, *lookup, layerName, plan.region);
    for (const std::unique_ptr<OutputShaderInterface>& shader : plan.camera->getOutputShaders())
        executor.addFrameCommand(new OutputShaderCommand(shader.get(), layerName, plan.region));

    const bool succeeded = runOnCommandThread(executor, frame);
    statistics.mergeRayCounter(context.getRayCounter());
    reportIntegratorSizes();
    return stepStatus(succeeded);
}

std::unique_ptr<SampleGenerator> HLSTRender::makeGenerator(const TexturePlan& plan,
                                                           const FrameSettingsBase& textureFrame,
                                                           const UVLookup*& lookup) const {
    if (transferMode) {
        auto generator = std::make_unique<STBakeSampleGenerator>(
            *plan.camera, bakeSettings, transferSettings, renderSettings, textureFrame, plan.resolution, bakeInstances,
            sourcesByTarget, envelopesByTarget, bakeSettings.windingOrder.get(), extraDataRegistry, plan.uvRange,
            plan.regionUVRange);
        lookup = &generator->getTexelGenerator().getUVLookup();
        return generator;
    }
    auto generator = std::make_unique<TexBakeSampleGenerator>(
        *plan.camera, bakeSettings, renderSettings, textureFrame, plan.resolution, bakeInstances,
        bakeSettings.windingOrder.get(), plan.uvRange, plan.regionUVRange, extraDataRegistry);
    lookup = &generator->getUVLookup();
    return generator;
}

void HLSTRender::addBakeFilters(CommandExecutor& executor, const UVLookup& lookup, const std::string& layerName,
                                const Region& region) const {
    const NormalizationBase& normalize = bakeSettings.normalize;
    if (normalize.normalizeValues.get()) {
        executor.addFrameCommand(new ShapeNormalizationFilter(
            &lookup, layerName, "Z", normalize.normalizeRange.get() == NormalizeRangeMinMax,
            normalize.normalizeOutput.get() == NormalizeOutputPerChannel,
            normalize.normalizeComponent.get() == NormalizeComponentShape, region));
    }
    if (bakeSettings.bilinearFilter.get()) executor.addFrameCommand(new BilinearFilter(&lookup, layerName, region));
    if (bakeSettings.edgeDilation.get() != 0) {
        executor.addFrameCommand(
            new EdgeDilationFilter(bakeSettings.edgeDilation.get(), bakeSettings.bgColor.get(), layerName));
    }
    for (int32_t i = 0; i < transferSettings.rangeRemapLayers.size(); ++i) {
        const RangeRemapSettingsBase& remap = transferSettings.rangeRemapLayers.typedAt(i);
        if (remap.layer.get() != layerName) continue;
        executor.addFrameCommand(new PostFilterCommand(
            std::make_unique<RangeRemapFilter>(layerName, remap.newRangeMin.get(), remap.newRangeMax.get(),
                                               remap.remapRGB.get(), remap.remapAlpha.get())));
    }
}

FrontEndStatus HLSTRender::runPrepass(Frame& frame) {
    TexturePlan plan;
    if (!planTexture(plan)) return kFrontEndError;
    FrameSettings textureFrame(frameSettings);
    textureFrame.resolution.set(plan.resolution);
    textureFrame.regionRender.set(true);
    textureFrame.regionLowerLeft.set(Vec2<int>(plan.region.x0, plan.region.y0));
    textureFrame.regionTopRight.set(Vec2<int>(plan.region.x1, plan.region.y1));
    const UVLookup* lookup = nullptr;
    const std::unique_ptr<SampleGenerator> generator = makeGenerator(plan, textureFrame, lookup);
    NullRenderPass pass;
    RenderContext context = makeContext(pass, plan.camera, textureFrame);
    CommandExecutor executor;
    executor.addFrameCommand(
        giHandler->createFramePrepassCommand(prepassIndex, context, extraDataRegistry, generator.get()).release());
    const bool succeeded = runOnCommandThread(executor, frame);
    statistics.mergeRayCounter(context.getRayCounter());
    return stepStatus(succeeded);
}

FrontEndStatus HLSTRender::runPrepassFinalize() {
    const Camera* camera = scene->findCamera(frameSettings.cameraName.get());
    if (!camera) {
        printMessage(ERROR, kChannel, "Camera %s not found, Failed!", frameSettings.cameraName.get().c_str());
        return kFrontEndError;
    }
    NullRenderPass pass;
    RenderContext context = makeContext(pass, camera, frameSettings);
    std::unique_ptr<CommandInterface> command = giHandler->createFrameFinalizeCommand(prepassIndex, context);
    if (!command) return kFrontEndDone;
    CommandExecutor executor;
    executor.addCommand(command.release());
    return stepStatus(executor.runCommands(io, statistics));
}

FrontEndStatus HLSTRender::reportGI() {
    const bool reported = giHandler->printSettings();
    if (giSettings.renderGIPrepassOnly.get()) reportIntegratorSizes();
    return reported ? kFrontEndDone : kFrontEndError;
}

void HLSTRender::reportIntegratorSizes() {
    addIntegratorSizes(*giHandler, statistics);
}

} // namespace kx
