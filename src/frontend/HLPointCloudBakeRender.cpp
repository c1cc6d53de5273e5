/*
 * Bakes shading at the points of a cloud by turning them into temporary geometry that the renderer
 * can shade. nextTarget moves the engine's target index, and currentTarget maps that index back to
 * the settings for the steps that follow. render and runPrepass both start with makeDummyObjects,
 * then build a context and a sample set over the temporary instance and run a command on it.
 * render also exports the set's results to the output cloud and carries over the input indices.
 */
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
    // Set before the casts, so a sample of another kind, or none that matches, keeps its place in
    // the cloud as its index.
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

namespace {

// The bake shades at given points instead of through a view, so the engine is told that a camera
// is not required.
EngineSetup pointCloudBakeSetup() {
    EngineSetup setup;
    setup.prepasses = EngineSetup::Prepasses::PointCloud;
    setup.fallback = EngineSetup::Fallback::PointCloudErrors;
    setup.needsCamera = false;
    return setup;
}

} // namespace

HLPointCloudBakeRender::HLPointCloudBakeRender(const RenderRequest& request,
                                               const PointCloudBakeSettingsBase& bakeSettings)
    : EngineFrontEnd(request, pointCloudBakeSetup()), bakeSettings(bakeSettings) {}

FrontEndStatus HLPointCloudBakeRender::setOutputs(RenderPassTable* table) {
    // Checked before the outputs: a request without targets fails even when its pass table is
    // good.
    if (bakeSettings.targets.size() == 0) {
        printMessage(WARNING, kChannel, "No shapes to bake, aborting baking");
        return kFrontEndError;
    }
    return engine.setOutputs(table, "No output specified, aborting baking") ? kFrontEndDone : kFrontEndError;
}

int HLPointCloudBakeRender::targetCount() { return static_cast<int>(bakeSettings.targets.size()); }

bool HLPointCloudBakeRender::nextTarget(std::string& name) {
    name.clear();
    // `name` has been cleared by now, so the caller gets an empty name when no target is left.
    if (!engine.nextTargetIndex(targetCount())) return false;
    name = bakeSettings.targets.typedAt(engine.targetIndex()).input.get();
    engine.getStatistics().beginTarget(name);
    return true;
}

const PCBakeTarget* HLPointCloudBakeRender::currentTarget() const {
    const int index = engine.targetIndex();
    // The index can lie outside the list, for instance before the first nextTarget. Callers get
    // null then: getOutputFileName gives an empty name and makeDummyObjects fails with an error.
    if (index < 0 || index >= static_cast<int>(bakeSettings.targets.size())) return nullptr;
    return &bakeSettings.targets.typedAt(index);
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
    const Scene& scene = engine.getScene();
    MaterialConverterInterface* converter = scene.getMaterialConverter();
    // The material is looked up by this fixed name through the scene's converter; without a
    // converter or the material there is nothing to shade with, and the step fails.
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
        // A missing sample still takes up a vertex, with a default position and normal. Vertex i
        // therefore always stands for input sample i, which the index copy in render relies on.
        list->setVertex(i, sample ? sample->position : Vec3<float>(), normal);
        indices[i] = static_cast<uint32_t>(i);
    }
    objects.pointCount = n;
    objects.shape = Shape::createPoints("KXDUMMYPOINTCLOUDSHAPE", std::move(list), indices, material);
    RenderStats flags;
    flags.flags = RenderStats::kDefault;
    objects.instance = std::make_unique<Instance>("KXDUMMYPOINTCLOUDINSTANCE", inputCloud.getObjectToWorldMatrix(),
                                                  objects.shape.get(), material, flags);
    // The instance is not added to the scene, so it takes the number after the scene's last
    // position: with 12 instances it gets index 12. The light links below are stored under the
    // same number and so do not replace those of the instances at 0 to 11.
    const auto index = static_cast<uint32_t>(scene.getInstances().size());
    objects.instance->setIndex(static_cast<int32_t>(index));
    // The links go into a copy, which leaves the scene's own light manager unchanged for other
    // targets.
    objects.lights = std::make_unique<LightManager>(*scene.getLightManager());
    const LightLinksBase& links = target->lightLinks;
    std::vector<std::string> names;
    for (int32_t k = 0; k < links.lights.size(); ++k) names.push_back(links.lights.stringAt(k));
    // Disabled links still pass their names, but with kLinkNone as the mode.
    objects.lights->setObjectLightLinks(index, names, links.enabled.get() ? static_cast<int>(links.mode.get()) : LightManager::kLinkNone);
    return true;
}

FrontEndStatus HLPointCloudBakeRender::render(PointCloud& inputCloud, FloatArrayPointCloud& outputCloud) {
    RenderPass* output = engine.requireOutput();
    if (!output) return kFrontEndError;
    // Declared before the context, sample set and executor, which point into it, so it is
    // destroyed after them.
    DummyObjects objects;
    if (!makeDummyObjects(inputCloud, objects)) return kFrontEndError;
    ObjectDataCache cache(engine.registry(), output);
    RenderExtraData data;
    RenderContext context = engine.makeContext(*output, engine.findCamera(),
                                               {.lights = objects.lights.get(), .cache = &cache, .extraData = &data});
    output->setup(engine.getScene());

    VertexBakeShadeOperator shading(&engine.getGatherEvents());
    // The set is sized by the output's floats per sample; the prepass passes 0 because it has no
    // output cloud.
    PointCloudBakeSampleSet set({objects.instance.get()}, true, outputCloud.getArraySize());
    FrontEndStatus status = kFrontEndDone;
    {
        CommandExecutor executor;
        executor.addCommand(new PointCloudBakeCommand(set, &bakeSettings, shading, context, engine.registry(),
                                                      "Baking Point Cloud", "Point Cloud Bake"));
        status = engine.runCommands(executor, context);
    }
    // Runs whatever the status is, so a stopped or failed bake also exports what the set holds.
    // The status is kept for the return value.
    set.exportTo(outputCloud);

    // The output follows the input sample for sample: it takes the input's
    // indices.
    const std::vector<PointSample*>& out = outputCloud.getSamples();
    outputCloud.getLock().lockShared();
    // Samples are paired by position, which only makes sense when both clouds have the same count;
    // otherwise the exported indices stay as they are.
    if (out.size() == objects.pointCount) {
        for (size_t i = 0; i < out.size(); ++i) {
            const PointSample* in = inputCloud.getSampleShared(i);
            auto* sample = dynamic_cast<FloatArrayPointSample*>(out[i]);
            if (!in || !sample) continue;
            Vec3<float> normal;
            // Writes straight into the output sample; the normal is discarded. If input sample 0
            // carries index 42, output sample 0 gets 42, while an input of another kind at place 5
            // gives 5.
            basicPoint(*in, i, normal, sample->index);
        }
    }
    outputCloud.getLock().unlockShared();
    engine.reportIntegratorSizes();
    return engine.outputStatus(*output, status);
}

FrontEndStatus HLPointCloudBakeRender::runPrepass(PointCloud& inputCloud) {
    DummyObjects objects;
    if (!makeDummyObjects(inputCloud, objects)) return kFrontEndError;
    // A prepass produces no output pass, so a null pass fills the places where the context and the
    // cache need one.
    NullRenderPass pass;
    ObjectDataCache cache(engine.registry(), &pass);
    RenderExtraData data;
    RenderContext context = engine.makeContext(pass, engine.findCamera(),
                                               {.lights = objects.lights.get(), .cache = &cache, .extraData = &data});
    PointCloudBakeSampleSet set({objects.instance.get()}, false, 0);
    // The handler chooses the command from the current prepass index. The objects above are
    // locals, so they last until runCommand has returned.
    return engine.runCommand(engine.getGIHandler().createPointCloudPrepassCommand(
                                 engine.currentPrepass(), context, engine.registry(), &set, &bakeSettings,
                                 &vertexSettings),
                             context);
}

} // namespace kx
