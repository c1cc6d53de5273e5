/*
 * Bakes shading into textures, one surface-transfer target entry at a time. nextTarget resolves an
 * entry into the instances, UV sets, UV transforms, sources and envelopes kept in current.
 * planTexture derives size, region, UV ranges and camera from that, makeGenerator picks the
 * matching sample generator, and render or runPrepass queues commands and runs them through the
 * engine. nextTarget therefore has to come before either of them. The UV lookup read by the bake
 * filters belongs to the generator, so the generator must outlive the commands.
 */
#include "frontend/HLSTRender.h"

#include "core/Log.h"
#include "frame/post/EdgeDilationFilter.h"
#include "frame/post/PremultiplyFilter.h"
#include "frame/post/RangeRemapFilter.h"
#include "frontend/BilinearFilter.h"
#include "frontend/CommandExecutor.h"
#include "frontend/OutputShaderCommand.h"
#include "frontend/PostFilterCommand.h"
#include "frontend/RenderFrameCommand.h"
#include "frontend/ShapeNormalizationFilter.h"
#include "frontend/STBakeSampleGenerator.h"
#include "frontend/TexBakeSampleGenerator.h"
#include "frontend/UVRange.h"
#include "gi/GlobalIlluminationHandler.h"
#include "raytrace/RenderContext.h"
#include "scene/Camera.h"
#include "scene/Instance.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/UVTransform.h"
#include "scene/VertexList.h"
#include "shading/RenderPassTable.h"

namespace kx {

namespace {

constexpr int kChannel = 6;

EngineSetup textureBakeSetup(const TextureBakeSettingsBase& bake, const SurfaceTransferSettingsBase& transfer) {
    EngineSetup setup;
    setup.fallback = bake.orthoRefl.get() ? EngineSetup::Fallback::Silent : EngineSetup::Fallback::Warning;
    setup.tileRenderer = true;
    setup.textureBakeSampling = true;
    setup.excluded = excludedTargets(transfer);
    return setup;
}

} // namespace

// The engine setup is computed from the constructor's parameters, because the base class is built
// before the members of the same names exist.
HLSTRender::HLSTRender(const RenderRequest& request, const TextureBakeSettingsBase& bakeSettings,
                       const SurfaceTransferSettingsBase& transferSettings)
    : EngineFrontEnd(request, textureBakeSetup(bakeSettings, transferSettings)), bakeSettings(bakeSettings),
      transferSettings(transferSettings) {}

// Defined here rather than in the header, where UVTransform is only forward-declared: destroying
// the unique_ptrs in uvTransforms needs the complete type.
HLSTRender::~HLSTRender() = default;

// Only the number of target entries is checked here. An entry without surfaces passes and is
// rejected later by planTexture, when its turn comes.
FrontEndStatus HLSTRender::setOutputs(RenderPassTable* table) {
    if (!engine.setOutputs(table, "No output specified, aborting baking")) return kFrontEndError;
    if (targetCount() == 0) {
        printMessage(WARNING, kChannel, "No targets specified, aborting baking");
        return kFrontEndError;
    }
    return kFrontEndDone;
}

bool HLSTRender::nextTarget(std::string& name) {
    const SurfaceTransferTexture* texture = nextTexture(engine, transferSettings);
    if (!texture) return false;
    // Reset only once a next texture is known, so after the last one current still describes the
    // texture that was handled before.
    current = Texture{};

    const Scene& scene = engine.getScene();
    forEachFoundTarget(scene, *texture, [&](const FoundTarget& found) {
        Instance* target = &found.target;
        current.targetInstances.push_back(target);
        // An instance without a shape or vertex list is still baked: each name lookup below then
        // gives -1 and the UV set ends up as 0.
        const VertexList* vertices = target->shape ? target->shape->vertexList.get() : nullptr;
        const auto indexOf = [vertices](const std::string& set) {
            return vertices && !set.empty() ? vertices->findUVSet(set) : -1;
        };
        const SurfaceTransferTarget& entry = found.entry;
        // The UV set is chosen in steps: the entry's override, then the bake settings' uvSet, then
        // the mesh default. A name that is empty or not found gives -1 and falls through. For
        // example, an override missing from the mesh with a uvSet found at index 1 gives 1.
        int32_t bakeSet = entry.hasUVSetOverride.get() ? indexOf(entry.UVSetOverride.get()) : -1;
        if (bakeSet < 0) bakeSet = indexOf(bakeSettings.uvSet.get());
        int32_t tangentSet = indexOf(bakeSettings.tangentUvSet.get());
        if (bakeSet < 0) bakeSet = vertices ? static_cast<int32_t>(vertices->getDefaultUVSet()) : 0;
        // Has to follow the last bakeSet fallback, so that a missing tangent set takes the final
        // index and not -1.
        if (tangentSet < 0) tangentSet = bakeSet;
        // The bake instance below keeps a raw pointer to this transform. Holding each one in its
        // own unique_ptr keeps that address valid when the vector grows, and the vector is not
        // cleared between textures.
        uvTransforms.push_back(
            std::make_unique<UVTransform>(entry.UVScale.get(), entry.UVBias.get(), entry.name.get()));
        current.bakeInstances.push_back(UVLookupInstance{target, bakeSet, tangentSet, uvTransforms.back().get()});
        for (const Instance* source : found.sources) {
            // A target listed as its own source is an ordinary bake. Only a different instance
            // creates a map entry and switches the texture to transfer mode, and one such target
            // switches the whole texture.
            if (source == target) continue;
            current.sourcesByTarget[target].insert(source);
            current.transferMode = true;
        }
        addEnvelopes(engine, found, current.envelopesByTarget[target]);
        // The operator[] in the call above creates an entry even when no envelope is added, so
        // empty ones are removed and the map holds just the targets that have envelopes.
        if (current.envelopesByTarget[target].empty()) current.envelopesByTarget.erase(target);
    });
    beginTexture(engine, *texture, name);
    return true;
}

bool HLSTRender::planTexture(TexturePlan& plan) const {
    const int index = engine.targetIndex();
    // The index is tested before typedAt uses it, so the order of these conditions matters. A
    // negative index, one past the list and an entry without surfaces share the same error.
    if (index < 0 || index >= static_cast<int>(transferSettings.targets.size()) ||
        transferSettings.targets.typedAt(index).targetSurfaces.size() == 0) {
        printMessage(ERROR, kChannel, "No target surfaces to bake, aborting baking");
        return false;
    }
    const SurfaceTransferTexture& texture = transferSettings.targets.typedAt(index);
    const FrameSettings& frame = engine.frameSettings();
    Vec2<int> resolution = frame.resolution.get();
    plan.region = frame.getRenderRegion();
    // An override replaces the region along with the size, since a region measured in the frame's
    // pixels would not fit the new image. With a 512 by 512 override, a cropped 1920 by 1080 frame
    // becomes the region from 0,0 to 512,512.
    if (texture.hasResolutionOverride.get()) {
        resolution = texture.resolutionOverride.get();
        plan.region = Region{0, 0, resolution.x, resolution.y, true};
    }
    plan.camera = engine.requireCamera();
    if (!plan.camera) return false;
    // This texture's size and region; the filters read "Z" for what was baked.
    plan.frame.resolution.set(resolution);
    // Region rendering is switched on even when the region covers the whole image, so the corners
    // set next describe the area in both cases.
    plan.frame.regionRender.set(true);
    plan.frame.regionLowerLeft.set(Vec2<int>(plan.region.x0, plan.region.y0));
    plan.frame.regionTopRight.set(Vec2<int>(plan.region.x1, plan.region.y1));
    const UVRangeBox range = computeBakeUVRange(current.targetInstances, bakeSettings);
    // The full image stands for the whole UV range, and this finds the part that plan.region
    // covers. If the mapping is not valid, the whole range is used for the region as well.
    const UVRangeBox covered =
        mapRegionToUVRange(range, Region{0, 0, resolution.x, resolution.y, true}, plan.region);
    plan.uvRange = Vec4(range.min.x, range.min.y, range.max.x, range.max.y);
    plan.regionUVRange = covered.valid ? Vec4(covered.min.x, covered.min.y, covered.max.x, covered.max.y)
                                       : plan.uvRange;
    return true;
}

FrontEndStatus HLSTRender::render(Frame& frame) {
    RenderPass* output = engine.requireOutput();
    if (!output) return kFrontEndError;
    TexturePlan plan(engine.frameSettings());
    if (!planTexture(plan)) return kFrontEndError;
    // Set for render only, because the normalisation filter is given the "Z" layer by name.
    // runPrepass queues no filters and leaves the setting as it is.
    plan.frame.depthChannel.set(true);
    const std::string layerName = output->name;

    const UVLookup* lookup = nullptr;
    // Declared before the executor, so it is destroyed after it. The frame command holds the raw
    // generator pointer and the filters hold lookup, which points into the generator.
    const std::unique_ptr<SampleGenerator> generator = makeGenerator(plan, lookup);
    RenderContext context = engine.makeContext(*output, plan.camera, {.frame = &plan.frame});
    output->setup(engine.getScene());
    CommandExecutor executor;
    // The executor takes over the commands passed as raw pointers, but not what they refer to:
    // context, plan and generator stay on this stack until the run has returned.
    executor.addFrameCommand(new RenderFrameCommand(context, engine.getTileRenderer(), &engine.getGatherEvents(),
                                                    generator.get(), "Baking Texture", "Surface Transfer"));
    const FrameSettings& settings = engine.frameSettings();
    // Queued between the bake and the bake filters, and only when the premultiply setting is off.
    // The camera's output shaders are queued last, after the filters.
    if (!settings.premultiply.get()) {
        executor.addFrameCommand(new PostFilterCommand(std::make_unique<PremultiplyFilter>(
            layerName, settings.premultiplyThreshold.get(), plan.camera->getCameraEnvironment().backgroundColor)));
    }
    addBakeFilters(executor, *lookup, layerName, plan.region);
    for (const std::unique_ptr<OutputShaderInterface>& shader : plan.camera->getOutputShaders())
        executor.addFrameCommand(new OutputShaderCommand(shader.get(), layerName, plan.region));

    const FrontEndStatus status = engine.runFrameCommands(executor, frame, context);
    engine.reportIntegratorSizes();
    return engine.outputStatus(*output, status);
}

// The lookup is fetched while the concrete generator type is still known, since the return type is
// just SampleGenerator. It is valid only as long as the returned generator lives. In transfer mode
// it sits one level deeper, in the texel generator.
std::unique_ptr<SampleGenerator> HLSTRender::makeGenerator(const TexturePlan& plan, const UVLookup*& lookup) const {
    const Vec2<int> resolution = plan.frame.resolution.get();
    const RenderSettings& render = engine.renderSettings();
    if (current.transferMode) {
        auto generator = std::make_unique<STBakeSampleGenerator>(
            *plan.camera, bakeSettings, transferSettings, render, plan.frame, resolution, current.bakeInstances,
            current.sourcesByTarget, current.envelopesByTarget, bakeSettings.windingOrder.get(), engine.registry(),
            plan.uvRange, plan.regionUVRange);
        lookup = &generator->getTexelGenerator().getUVLookup();
        return generator;
    }
    auto generator = std::make_unique<TexBakeSampleGenerator>(
        *plan.camera, bakeSettings, render, plan.frame, resolution, current.bakeInstances,
        bakeSettings.windingOrder.get(), plan.uvRange, plan.regionUVRange, engine.registry());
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
    // Entries for other layers are skipped, and several entries may match. If entries 0 and 2 name
    // this layer, two remap filters are queued in that order, so the second works with the first
    // one's range.
    for (int32_t i = 0; i < transferSettings.rangeRemapLayers.size(); ++i) {
        const RangeRemapSettingsBase& remap = transferSettings.rangeRemapLayers.typedAt(i);
        if (remap.layer.get() != layerName) continue;
        executor.addFrameCommand(new PostFilterCommand(
            std::make_unique<RangeRemapFilter>(layerName, remap.newRangeMin.get(), remap.newRangeMax.get(),
                                               remap.remapRGB.get(), remap.remapAlpha.get())));
    }
}

FrontEndStatus HLSTRender::runPrepass(Frame& frame) {
    TexturePlan plan(engine.frameSettings());
    if (!planTexture(plan)) return kFrontEndError;
    const UVLookup* lookup = nullptr;
    const std::unique_ptr<SampleGenerator> generator = makeGenerator(plan, lookup);
    // A prepass writes to no output layer, so a null pass fills the context's place for one and
    // requireOutput is not called.
    NullRenderPass pass;
    RenderContext context = engine.makeContext(pass, plan.camera, {.frame = &plan.frame});
    CommandExecutor executor;
    // The factory returns an owning pointer while the executor takes a raw one, so release hands
    // the ownership over.
    executor.addFrameCommand(engine.getGIHandler()
                                 .createFramePrepassCommand(engine.currentPrepass(), context, engine.registry(),
                                                            generator.get())
                                 .release());
    return engine.runFrameCommands(executor, frame, context);
}

} // namespace kx
