#include "frontend/HLPointCloudBakeRender.h"

#include "core/Log.h"
#include "frontend/CommandExecutor.h"
#include "frontend/FrontEndSteps.h"
#include "frontend/PointCloudBakeCommand.h"
#include "frontend/PointCloudBakeSampleSet.h"
#include "frontend/RunStatistics.h"
#include "frontend/interfaces/CommandInterface.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/VertexBakeOperator.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointSample.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "scene/Camera.h"
#include "scene/Instance.h"
#include "scene/LightManager.h"
#include "scene/MaterialConverterInterface.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/RenderPassTable.h"

#include <vector>

namespace kx {

namespace {

constexpr int kChannel = 6;

// The normal and index of a basic point sample; other kinds give their
// position only (index = their place in the cloud).
void basicPoint(const PointSample& sample, size_t i, Vec3<float>& normal, int32_t& index) {
    index = static_cast<int32_t>(i);
    normal = Vec3<float>();
    if (const auto* dough = dynamic_cast<const DoughPointSample*>(&sample)) {
        normal = dough->normal;
        index = dough->index;
    } else if (const auto* array = dynamic_cast<const FloatArrayPointSample*>(&sample)) {
        normal = array->normal;
        index = array->index;
    }
}

} // namespace

HLPointCloudBakeRender::HLPointCloudBakeRender(Scene& scene, const FrameSettingsBase& frameSettings,
                                               const ADSSettingsBase& adsSettings, const GISettingsBase& giSettings,
                                               const RenderSettingsBase& renderSettings, RenderIOInterface& io,
                                               const PointCloudBakeSettingsBase& bakeSettings,
                                               IntersectionExtraDataHandler* extraDataRegistry,
                                               RunStatistics& statistics, GatherEventHandler& gatherEvents,
                                               const RunServices& services, const IntegratorFactory* integrators)
    : scene(&scene), frameSettings(frameSettings), adsSettings(adsSettings), giSettings(giSettings),
      renderSettings(renderSettings), bakeSettings(bakeSettings), extraDataRegistry(extraDataRegistry), io(io),
      statistics(statistics), gatherEvents(gatherEvents), services(services) {
    if (this->frameSettings.renderThreads.get() < 1) this->frameSettings.renderThreads.set(1);
    const std::string wanted = this->frameSettings.cameraName.get();
    const Camera* camera = scene.findCamera(wanted);
    if (!camera) {
        printMessage(ERROR, kChannel, "Camera %s not found", wanted.c_str());
        if (scene.getCameras().empty()) {
            printMessage(ERROR, kChannel, "Failed!");
        } else {
            camera = scene.getCameras().front().get();
            printMessage(ERROR, kChannel, "Using camera %s instead!", camera->getName().c_str());
            this->frameSettings.cameraName.set(camera->getName());
        }
    }
    buildBakeEngine(scene, this->giSettings, this->adsSettings, this->frameSettings.renderThreads.get(), io,
                    gatherEvents, integrators, nullptr, giHandler, grid);
    NullRenderPass pass;
    RenderContext context = makeContext(pass, camera, scene.getLightManager(), nullptr, &extraData);
    emitPhotonsNow(*giHandler, context, extraDataRegistry, statistics, io);
}

HLPointCloudBakeRender::~HLPointCloudBakeRender() {
    gatherEvents.fireEvent(GatherEventHandler::kJobTeardown);
    giHandler.reset();
    grid.reset();
}

RenderContext HLPointCloudBakeRender::makeContext(const RenderPass& pass, const Camera* camera, LightManager* lights,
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

FrontEndStatus HLPointCloudBakeRender::setOutputs(RenderPassTable* table) {
    if (bakeSettings.targets.size() == 0) {
        printMessage(WARNING, kChannel, "No shapes to bake, aborting baking");
        return kFrontEndError;
    }
    if (!outputs.setOutputs(table)) {
        printMessage(WARNING, kChannel, "No output specified, aborting baking");
        return kFrontEndError;
    }
    return kFrontEndDone;
}

void HLPointCloudBakeRender::resetPrepasses() { prepassIndex = -1; }

bool HLPointCloudBakeRender::nextPrepass() {
    if (!beginNextPrepass(prepassIndex, prepassCount(), statistics)) return false;
    targetIndex = -1;
    return true;
}

int HLPointCloudBakeRender::prepassCount() { return giHandler->getPointCloudPrepassCount(); }
int HLPointCloudBakeRender::outputCount() { return outputs.count(); }
int HLPointCloudBakeRender::targetCount() { return static_cast<int>(bakeSettings.targets.size()); }

void HLPointCloudBakeRender::beginOutputs() { outputs.begin(); }

RenderPass* HLPointCloudBakeRender::nextOutput() {
    targetIndex = -1;
    return outputs.next(statistics);
}

bool HLPointCloudBakeRender::nextTarget(std::string& name) {
    name.clear();
    targetIndex = targetIndex < 0 ? 0 : targetIndex + 1;
    if (targetIndex >= targetCount()) return false;
    name = bakeSettings.targets.typedAt(targetIndex).input.get();
    statistics.beginTarget(name);
    return true;
}

const PCBakeTarget* HLPointCloudBakeRender::currentTarget() const {
    if (targetIndex < 0 || targetIndex >= static_cast<int32_t>(bakeSettings.targets.size())) return nullptr;
    return &bakeSettings.targets.typedAt(targetIndex);
}

void HLPointCloudBakeRender::getOutputFileName(std::string& name) const {
    const PCBakeTarget* target = currentTarget();
    name = target ? target->outputFile.get() : std::string();
}

bool HLPointCloudBakeRender::makeDummyObjects(PointCloud& inputCloud, DummyObjects& objects) const {
    const PCBakeTarget* target = currentTarget();
    if (!target) {
        printMessage(ERROR, kChannel, "No point cloud target to bake, aborting baking");
        return false;
    }
    printMessage(VERBOSE, kChannel, "Baking point cloud from %s", target->input.get().c_str());
    MaterialConverterInterface* converter = scene->getMaterialConverter();
    MaterialInterface* material = converter ? converter->getMaterial("KXDUMMYMATERIAL") : nullptr;
    if (!material) {
        printMessage(WARNING, kChannel, "Failed to create dummy material in point cloud baking");
        return false;
    }
    // Samples read under the cloud's shared lock, one by one.
    const size_t n = inputCloud.getSampleCount();
    auto list = std::make_unique<VertexList>(n, 0, 0);
    std::vector<uint32_t> indices(n);
    for (size_t i = 0; i < n; ++i) {
        const PointSample* sample = inputCloud.getSampleShared(i);
        Vec3<float> normal;
        int32_t index = 0;
        if (sample) basicPoint(*sample, i, normal, index);
        list->setVertex(i, sample ? sample->position : Vec3<float>(), normal);
        indices[i] = static_cast<uint32_t>(i);
    }
    objects.pointCount = n;
    objects.shape = Shape::createPoints("KXDUMMYPOINTCLOUDSHAPE", std::move(list), indices, material);
    RenderStats flags;
    flags.flags = RenderStats::kDefault;
    objects.instance = std::make_unique<Instance>("KXDUMMYPOINTCLOUDINSTANCE", inputCloud.getObjectToWorldMatrix(),
                                                  objects.shape.get(), material, flags);
    const auto index = static_cast<uint32_t>(scene->getInstances().size());
    objects.instance->setIndex(static_cast<int32_t>(index));
    objects.lights = std::make_unique<LightManager>(*scene->getLightManager());
    const LightLinksBase& links = target->lightLinks;
    std::vector<std::string> names;
    for (int32_t k = 0; k < links.lights.size(); ++k) names.push_back(links.lights.stringAt(k));
    objects.lights->setObjectLightLinks(index, names, links.enabled.get() ? static_cast<int>(links.mode.get()) : LightManager::kLinkNone);
    return true;
}

FrontEndStatus HLPointCloudBakeRender::render(PointCloud& inputCloud, FloatArrayPointCloud& outputCloud) {
    RenderPass* currentOutput = outputs.current();
    if (!currentOutput) {
        printMessage(ERROR, kChannel, "Render called without a current output");
        return kFrontEndError;
    }
    DummyObjects objects;
    if (!makeDummyObjects(inputCloud, objects)) return kFrontEndError;
    ObjectDataCache cache(extraDataRegistry, currentOutput);
    const Camera* camera = scene->findCamera(frameSettings.cameraName.get());
    RenderExtraData data;
    RenderContext context = makeContext(*currentOutput, camera, objects.lights.get(), &cache, &data);
    currentOutput->setup(*scene);

    VertexBakeShadeOperator shading(&gatherEvents);
    PointCloudBakeSampleSet set({objects.instance.get()}, true, outputCloud.getArraySize());
    {
        CommandExecutor executor;
        executor.addCommand(new PointCloudBakeCommand(set, &bakeSettings, shading, context, extraDataRegistry,
                                                      "Baking Point Cloud", "Point Cloud Bake"));
        static_cast<void>(executor.runCommands(io, statistics));
    }
    statistics.mergeRayCounter(context.getRayCounter());
    set.exportTo(outputCloud);

    // The output follows the input sample for sample: it takes the input's
    // indices.
    const std::vector<PointSample*>& out = outputCloud.getSamples();
    outputCloud.getLock().lockShared();
    if (out.size() == objects.pointCount) {
        for (size_t i = 0; i < out.size(); ++i) {
            const PointSample* in = inputCloud.getSampleShared(i);
            auto* sample = dynamic_cast<FloatArrayPointSample*>(out[i]);
            if (!in || !sample) continue;
            Vec3<float> normal;
            basicPoint(*in, i, normal, sample->index);
        }
    }
    outputCloud.getLock().unlockShared();
    reportIntegratorSizes();
    return kFrontEndDone;
}

FrontEndStatus HLPointCloudBakeRender::runPrepass(PointCloud& inputCloud) {
    DummyObjects objects;
    if (!makeDummyObjects(inputCloud, objects)) return kFrontEndError;
    NullRenderPass pass;
    ObjectDataCache cache(extraDataRegistry, &pass);
    const Camera* camera = scene->findCamera(frameSettings.cameraName.get());
    RenderExtraData data;
    RenderContext context = makeContext(pass, camera, objects.lights.get(), &cache, &data);
    PointCloudBakeSampleSet set({objects.instance.get()}, false, 0);
    std::unique_ptr<CommandInterface> command = giHandler->createPointCloudPrepassCommand(
        prepassIndex, context, extraDataRegistry, &set, &bakeSettings, &vertexSettings);
    if (command) {
        CommandExecutor executor;
        executor.addCommand(command.release());
        static_cast<void>(executor.runCommands(io, statistics));
    }
    statistics.mergeRayCounter(context.getRayCounter());
    return kFrontEndDone;
}

FrontEndStatus HLPointCloudBakeRender::runPrepassFinalize() {
    const Camera* camera = scene->findCamera(frameSettings.cameraName.get());
    NullRenderPass pass;
    RenderContext context = makeContext(pass, camera, scene->getLightManager(), nullptr, &extraData);
    return runFinalizeCommand(giHandler->createPointCloudFinalizeCommand(prepassIndex, context), io, statistics);
}

FrontEndStatus HLPointCloudBakeRender::reportGI() {
    const bool reported = giHandler->printSettings();
    if (giHandler->renderGIPrepassOnly.get()) reportIntegratorSizes();
    return reported ? kFrontEndDone : kFrontEndError;
}

void HLPointCloudBakeRender::reportIntegratorSizes() { addIntegratorSizes(*giHandler, statistics); }

} // namespace kx
