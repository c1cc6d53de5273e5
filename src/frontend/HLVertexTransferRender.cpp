/*
 * Bakes shading onto the vertices of target surfaces and exports it to a point cloud. nextTarget
 * sorts the instances of one target entry into those that receive results, those the prepasses
 * sample, and the sources and envelopes of each target. checkTarget then guards both runPrepass
 * and render, which build a sample set, a generator and a context on their own stack and run the
 * commands before returning. nextTarget has to come first, because both read the lists it fills.
 * The prepass samples bakeInstances, while render samples only the current targetInstances.
 */
#include "frontend/HLVertexTransferRender.h"

#include "core/Log.h"
#include "frontend/CommandExecutor.h"
#include "frontend/VertexBakeCommand.h"
#include "frontend/interfaces/CommandInterface.h"
#include "frontend/VertexFilterCommand.h"
#include "frontend/VertexSampleGenerator.h"
#include "frontend/VertexSampleSet.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/VertexBakeOperator.h"
#include "pointcloud/PointCloud.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "scene/Instance.h"
#include "scene/LightManager.h"
#include "scene/Scene.h"
#include "shading/RenderPassTable.h"

namespace kx {

namespace {

constexpr int kChannel = 6;

EngineSetup vertexBakeSetup(const VertexBakeSettingsBase& vertex, const SurfaceTransferSettingsBase& transfer) {
    EngineSetup setup;
    setup.prepasses = EngineSetup::Prepasses::Vertex;
    // The test is the reverse of the one in the texture bake's setup: here orthoRefl being on
    // selects the warning, there it selects silence. Keep that in mind before sharing code between
    // the two.
    setup.fallback = vertex.orthoRefl.get() ? EngineSetup::Fallback::Warning : EngineSetup::Fallback::Silent;
    setup.excluded = excludedTargets(transfer);
    return setup;
}

} // namespace

HLVertexTransferRender::HLVertexTransferRender(const RenderRequest& request,
                                               const VertexBakeSettingsBase& vertexSettings,
                                               const SurfaceTransferSettingsBase& transferSettings)
    : EngineFrontEnd(request, vertexBakeSetup(vertexSettings, transferSettings)), vertexSettings(vertexSettings),
      transferSettings(transferSettings) {}

// Targets are checked before outputs, so when both are missing the message is about shapes. Only
// the first entry is looked at, and a later empty one is caught by checkTarget.
FrontEndStatus HLVertexTransferRender::setOutputs(RenderPassTable* table) {
    // An empty target list has no first target to read.
    if (transferSettings.targets.size() == 0 || transferSettings.targets.typedAt(0).targetSurfaces.size() == 0) {
        printMessage(WARNING, kChannel, "No shapes to bake, aborting baking");
        return kFrontEndError;
    }
    return engine.setOutputs(table, "No output specified, aborting baking") ? kFrontEndDone : kFrontEndError;
}

bool HLVertexTransferRender::nextTarget(std::string& name) {
    const SurfaceTransferTexture* texture = nextTexture(engine, transferSettings);
    // Returning before the lists are cleared leaves them describing the last texture once the
    // targets have run out.
    if (!texture) return false;
    targetInstances.clear();
    sources.clear();
    envelopes.clear();
    // bakeInstances keeps growing: a later prepass samples every target so far.
    forEachFoundTarget(engine.getScene(), *texture, [&](const FoundTarget& found) {
        const Instance* target = &found.target;
        targetInstances.push_back(target);
        // Without listed sources the target is shaded itself, so it is what the prepass has to
        // sample. The early return also means that no envelopes are collected for it.
        if (found.entry.sourceSurfaces.size() == 0) {
            bakeInstances.push_back(target);
            return;
        }
        // The sources supply the shading, so they go to the prepass in place of the target. A
        // target that lists itself is sampled too but gets no entry in the map, so by itself it
        // does not select the transfer generator in render.
        for (const Instance* source : found.sources) {
            bakeInstances.push_back(source);
            if (source != target) sources[target].insert(source);
        }
        addEnvelopes(engine, found, envelopes[target]);
        // Passing envelopes[target] has already created the entry, so it is dropped again when
        // nothing was added.
        if (envelopes[target].empty()) envelopes.erase(target);
    });
    beginTexture(engine, *texture, name);
    return true;
}

const Camera* HLVertexTransferRender::checkTarget() const {
    const int index = engine.targetIndex();
    if (index < 0 || index >= static_cast<int>(transferSettings.targets.size()) ||
        transferSettings.targets.typedAt(index).targetSurfaces.size() == 0) {
        printMessage(ERROR, kChannel, "No target surfaces to bake, aborting baking");
        return nullptr;
    }
    // The generators take the eye position from it.
    return engine.requireCamera();
}

FrontEndStatus HLVertexTransferRender::runPrepass() {
    const Camera* camera = checkTarget();
    if (!camera) return kFrontEndError;
    // Takes the instances gathered so far, not just the current targets, and passes 0 where render
    // passes the cloud's array size, since no cloud is filled here.
    VertexSampleSet set(bakeInstances, true, 0, &vertexSettings.vertexBakeSamplingOptions);
    VertexBakeSampleGenerator generator(vertexSettings, engine.registry());
    NullRenderPass pass;
    // The cache and extra data are declared before the context because it is given their
    // addresses, and they must stay alive until runCommand returns.
    ObjectDataCache cache(engine.registry(), &pass);
    RenderExtraData data;
    RenderContext context = engine.makeContext(pass, camera, {.cache = &cache, .extraData = &data});
    return engine.runCommand(engine.getGIHandler().createVertexPrepassCommand(engine.currentPrepass(), context,
                                                                              engine.registry(), &set, &generator,
                                                                              &vertexSettings),
                             context);
}

FrontEndStatus HLVertexTransferRender::render(FloatArrayPointCloud& cloud) {
    RenderPass* output = engine.requireOutput();
    if (!output) return kFrontEndError;
    const Camera* camera = checkTarget();
    if (!camera) return kFrontEndError;
    VertexSampleSet set(targetInstances, false, cloud.getArraySize(), &vertexSettings.vertexBakeSamplingOptions);
    std::unique_ptr<VertexSampleGenerator> generator;
    // One target with a source other than itself is enough to use the transfer generator for the
    // whole set, including targets that have no sources.
    if (!sources.empty()) {
        generator = std::make_unique<VertexTransferSampleGenerator>(
            sources, envelopes, engine.renderSettings(), vertexSettings, transferSettings, engine.registry());
    } else {
        generator = std::make_unique<VertexBakeSampleGenerator>(vertexSettings, engine.registry());
    }
    ObjectDataCache cache(engine.registry(), output);
    RenderExtraData data;
    // The bake's own links may be changed without touching the scene's.
    LightManager lights(*engine.getScene().getLightManager());
    RenderContext context =
        engine.makeContext(*output, camera, {.lights = &lights, .cache = &cache, .extraData = &data});
    output->setup(engine.getScene());

    VertexBakeShadeOperator shading(&engine.getGatherEvents());
    CommandExecutor executor;
    executor.addCommand(new VertexBakeCommand(set, *generator, shading, context, vertexSettings, engine.registry(),
                                              "Vertex Transfer", "Vertex Transfer"));
    // Queued after the bake and on the same sample set, so it works on the baked colours before
    // they are exported below.
    if (vertexSettings.filter.get())
        executor.addCommand(new VertexFilterCommand(set, vertexSettings, engine.threads(), engine.threadPool(),
                                                    "Filtering Vertex Colors"));
    const FrontEndStatus status = engine.runCommands(executor, context);
    engine.reportIntegratorSizes();
    // The export runs whatever the status is, so a stopped or failed bake still passes on what the
    // set holds. Its own result is dropped and does not change the returned status.
    static_cast<void>(set.exportTo(cloud));
    return engine.outputStatus(*output, status);
}

} // namespace kx
