/*
 * Carries what the cached final-gather integrators share: their prepass commands, the gather
 * callback, and the copying, saving and loading of sample clouds. A frame prepass runs a
 * pre-renderer into a layer of the frame, while the bake prepasses hand a gather operator to
 * commands that the run's handler makes. During a prepass the callback looks a point up first and
 * computes a new sample only where the lookup fails. The pre-renderer and the bake operator are
 * made on first use and kept by the integrator, so later commands share them.
 */
#include "gi/SampleCacheLi.h"

#include "core/Log.h"
#include "frame/Frame.h"
#include "frame/TiledMemoryLayerT.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "gi/BakePrepassCommands.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/HitShading.h"
#include "gi/IrradianceCache.h"
#include "gi/IrradianceCacheLi.h"
#include "gi/VertexBakeOperator.h"
#include "pointcloud/PointCloudFile.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "sampling/GatherPreRenderer.h"
#include "sampling/TileRenderer.h"
#include "shading/interfaces/RenderPass.h"
#include "shading/interfaces/ShadingSampleInterface.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kx {

SampleCacheLi::SampleCacheLi(const char* name, GatherEventHandler* events, LightIntegrator* secondary)
    : LightIntegrator(name), events(events), secondary(secondary) {}

// Defined here and not in the header, because the header only forward-declares the pre-renderer
// and the bake operator, and their unique_ptr members need the complete types to delete them.
SampleCacheLi::~SampleCacheLi() = default;

void SampleCacheLi::withdrawCallbacks(GatherEventHandler::GatherCallback* gather,
                                      GatherEventHandler::EventCallback* event) const {
    if (!events) return;
    if (gather) events->removeGatherCallback(gather);
    if (event) events->removeEventCallback(event);
}

std::unique_ptr<FrameCommand> SampleCacheLi::createFramePrepassCommand(RenderContext& renderContext, const Scene&,
                                                                       GatherEventHandler* prepassEvents,
                                                                       IntersectionExtraDataHandler* extra,
                                                                       SampleGenerator* generator) {
    if (!framePrepass) return nullptr;
    // Made once and then reused: while a pre-renderer is kept, the `extra`, `prepassEvents` and
    // preview setting of later calls are not looked at. Events passed in take precedence over the
    // integrator's own.
    if (!preRenderer)
        preRenderer = std::make_unique<GatherPreRenderer>(extra, renderContext.extraData,
                                                          prepassEvents ? prepassEvents : events,
                                                          handler && handler->fgPreview.get(), handler,
                                                          handler ? handler->getLightManager() : nullptr);
    // The command keeps a reference to the pre-renderer, so it must not outlive this integrator.
    // The render context and generator, unlike the pre-renderer's arguments, are those of the
    // current call.
    return std::make_unique<CachePrepassFrameCommand>(renderContext, *preRenderer, generator, prepassLabel,
                                                      prepassName);
}

namespace {

// The run's maker of bake commands; null, after an ERROR, when it has none.
BakePrepassCommands* bakeCommandsOf(const GlobalIlluminationHandler* handler, const std::string& name) {
    BakePrepassCommands* commands = handler ? handler->getBakePrepassCommands() : nullptr;
    if (!commands) printMessage(ERROR, kChannelGI, "%s: the run makes no bake commands", name.c_str());
    return commands;
}

} // namespace

std::unique_ptr<CommandInterface> SampleCacheLi::createVertexPrepassCommand(
    RenderContext& renderContext, const Scene&, GatherEventHandler*, IntersectionExtraDataHandler* extra,
    VertexSampleSet* workQueue, VertexSampleGenerator* generator, const VertexBakeSettingsBase* settings) {
    // Checked before the handler is asked, so a call without work returns null quietly and logs no
    // ERROR.
    if (!needsVertexPrepass() || !workQueue || !generator || !settings) return nullptr;
    const std::string name = bakePrepassName + " (Vertex)";
    BakePrepassCommands* commands = bakeCommandsOf(handler, name);
    if (!commands) return nullptr;
    // The operator fires on the integrator's own `events`; the handler passed as an argument is
    // not used. Vertex and point-cloud prepasses share this one operator, whichever is asked for
    // first.
    if (!bakeOperator) bakeOperator = std::make_unique<VertexBakeGatherOperator>(events);
    return commands->createVertexBakeCommand(*workQueue, *generator, *bakeOperator, renderContext, *settings, extra,
                                             prepassLabel, name);
}

std::unique_ptr<CommandInterface> SampleCacheLi::createPointCloudPrepassCommand(
    RenderContext& renderContext, const Scene&, GatherEventHandler*, IntersectionExtraDataHandler* extra,
    PointCloudBakeSampleSet* workSet, const PointCloudBakeSettingsBase* settingsRef, const VertexBakeSettingsBase*) {
    // Only the work set is required here; `settingsRef` is handed on as it is, even when null.
    if (!needsPointCloudPrepass() || !workSet) return nullptr;
    const std::string name = bakePrepassName + " (Point Cloud)";
    BakePrepassCommands* commands = bakeCommandsOf(handler, name);
    if (!commands) return nullptr;
    if (!bakeOperator) bakeOperator = std::make_unique<VertexBakeGatherOperator>(events);
    return commands->createPointCloudBakeCommand(*workSet, settingsRef, *bakeOperator, renderContext, extra,
                                                 prepassLabel, name);
}

void SampleCacheLi::printStatistics(std::ostream& out) const {
    out << getName() << " Max Ray Length : " << maxRayLength << '\n' << std::flush;
    if (lightLeak) out << getName() << " Light Leak Radius : " << lightLeakRadius << '\n' << std::flush;
}

void SampleCacheGatherCallback::gather(ShaderContext& context, Vec3<float>* out) {
    const Intersection* hit = context.intersection;
    // Returning early leaves `out` untouched, here and in the albedo test below, so a caller that
    // wants a value must set it beforehand.
    if (!hit || !(hit->renderFlags & RenderStats::kReceivesGI)) return;
    const GlobalIlluminationHandler* handler = contextGIHandler(context);
    if (handler && handler->ignoreNonDiffuse.get()) {
        const ShadingSampleInterface* sample = hitShadingSample(context);
        if (!sample) return;
        // Points whose visible albedo is nearly black get no sample: a luminance of 0.0005 is
        // skipped, one of 0.02 goes on to the lookup.
        if (cachegather::visibleAlbedo(context, *sample).luminance() < 0.001f) return;
    }
    // With a null `out` the lookup merely tells whether the point is already covered, and
    // computeSample just stores its sample.
    if (!integrator.lookupSample(context, out)) integrator.computeSample(context, out);
}

CachePrepassFrameCommand::CachePrepassFrameCommand(RenderContext& context, RendererInterface& renderer,
                                                   SampleGenerator* generator, std::string label, std::string name)
    : FrameCommand(std::move(name), INFO, false), context(context), renderer(renderer), generator(generator),
      label(std::move(label)) {}

// `renderer` is bound to `*sharedRenderer`, not to the moved-from parameter. This relies on
// sharedRenderer being declared before renderer in the class, since members are initialised in
// declaration order.
CachePrepassFrameCommand::CachePrepassFrameCommand(RenderContext& context,
                                                   std::shared_ptr<RendererInterface> shared,
                                                   SampleGenerator* generator, std::string label, std::string name)
    : FrameCommand(std::move(name), INFO, false), context(context), sharedRenderer(std::move(shared)),
      renderer(*sharedRenderer), generator(generator), label(std::move(label)) {}

// Renders the prepass between beginProgress and endProgress, with the observers attached to the
// target layer for just that time. Without a render pass in the context no layer is made or
// observed, but the renderer still runs.
bool CachePrepassFrameCommand::execute(Frame& frame, const std::vector<LayerObserver*>& observers,
                                       RenderIOInterface& io) {
    printMessage(PROGRESS, kChannelGI, "%s...", label.c_str());
    io.setLabel(label);
    io.beginProgress();
    // The prepass paints its preview into the pass layer.
    Layer* layer = nullptr;
    // Remembers whether this call added the layer, so that one the frame already had is not
    // deleted at the end. It can only become true with a render pass, which is why the deletion
    // below may use the pass's name unchecked.
    bool created = false;
    if (context.renderPass) {
        const std::string& name = context.renderPass->name;
        if (!frame.hasLayer(name)) {
            auto* made = new TiledMemoryLayerT<Color>(name, frame.getResolution(), Vec2<int>(64, 64));
            created = frame.addLayer(made);
            // A layer that was added belongs to the frame; one that was refused is still ours to
            // free.
            if (!created) delete made;
        }
        layer = frame.getColorLayer(name);
    }
    if (layer) layer->addObservers(observers);
    renderer.render(frame, context, generator, &io);
    // The observers come off before the layer can be deleted, so none stays attached to a layer
    // that is gone.
    if (layer) layer->removeObservers(observers);
    if (created && !renderer.keepTargetLayer()) frame.deleteLayer(context.renderPass->name);
    io.endProgress();
    // A renderer that failed counts the same as an aborted run.
    return !io.isAborted() && !renderer.failed();
}

void copyCacheSamples(const PointCloud& source, PointCloud& target) {
    // The target's factory makes the copies, as they are to live in the target's cloud.
    PointSampleFactory& factory = target.getSampleFactory();
    std::vector<PointSample*> copies;
    // The lock covers both the size and the walk, so the source cannot change between them. It is
    // released before the insertion, so it is not held while the target is being changed.
    source.getLock().lockShared();
    copies.reserve(source.getSamples().size());
    for (const PointSample* sample : source.getSamples())
        if (PointSample* copy = factory.copySample(*sample)) copies.push_back(copy);
    source.getLock().unlockShared();
    target.insertSamples(copies);
}

bool writeCacheFile(const std::string& path, PointCloud& cloud) {
    // Staged by the writer: two processes saving the same cache each write
    // their own file, and a failed save leaves the old one.
    if (!writePointCloudFile(path, cloud)) {
        printMessage(ERROR, kChannelGI, "Could not save the cache %s, the file is unchanged",
                     path.c_str());
        return false;
    }
    return true;
}

// Runs the checks from cheap to costly, so that a wrong file is refused before a point is made:
// existence, size, header, sample layout, announced bytes, and only then the points. The announced
// bytes are multiplied in 64 bits: 67,108,864 points of 64 bytes make 4,294,967,296, which would
// wrap to 0 in 32 bits. `cloud` must come in empty, because its total count is compared with the
// header's at the end.
bool readCacheFile(const std::string& path, PointCloud& cloud) {
    std::error_code ec;
    // exists() also returns false when the query itself fails, but then sets `ec`. That case is no
    // first run; it falls through to file_size, which reports it as an ERROR.
    if (!std::filesystem::exists(path, ec) && !ec) {
        // The first run of a cache to be reused: computed anew, written at the end.
        printMessage(WARNING, kChannelGI, "The cache file %s does not exist, the cache is computed anew",
                     path.c_str());
        return false;
    }
    const std::uintmax_t fileBytes = std::filesystem::file_size(path, ec);
    if (ec) {
        printMessage(ERROR, kChannelGI, "Cannot read the cache %s: %s", path.c_str(),
                     ec.message().c_str());
        return false;
    }
    PointCloudFileHeader header;
    if (!readPointCloudHeader(path, header)) {
        printMessage(ERROR, kChannelGI, "The cache %s has no valid header", path.c_str());
        return false;
    }
    const PointSampleFactory& factory = cloud.getSampleFactory();
    const std::vector<PointVariable>& variables = factory.getVariables();
    // Both the announced number and the actual length of the definition list must match, since the
    // loop below indexes header.variables by the factory's count.
    bool matches = header.typeId == factory.getTypeId() && header.pointSize == factory.getPointSize() &&
                   header.numVariables == variables.size() && header.variables.size() == variables.size();
    // Variables are compared position by position, so a file with the same variables in another
    // order is refused. The loop stops at the first mismatch.
    for (size_t i = 0; matches && i < variables.size(); ++i) {
        const PointCloudFileHeader::VariableDefinition& d = header.variables[i];
        matches = pointCloudText(d.variableName) == variables[i].name &&
                  d.dataTypeSize == static_cast<int32_t>(pointDataTypeSizeOf(variables[i].dataType)) &&
                  d.dataTypeCount == static_cast<int32_t>(variables[i].count);
    }
    if (!matches) {
        printMessage(ERROR, kChannelGI, "%s is not a file of %s samples of this version", path.c_str(),
                     pointSampleTypeName(factory.getTypeId()).c_str());
        return false;
    }
    // Every announced point must fit in the file before any is made.
    if (uint64_t{header.numPoints} * header.pointSize > fileBytes) {
        printMessage(ERROR, kChannelGI, "The cache %s announces %u points but holds %llu bytes",
                     path.c_str(), header.numPoints, static_cast<unsigned long long>(fileBytes));
        return false;
    }
    if (!readPointCloudFile(path, cloud)) {
        printMessage(ERROR, kChannelGI, "The cache %s is damaged and was not loaded", path.c_str());
        return false;
    }
    // The points are already in the cloud at this stage, so after a false return the caller must
    // not use `cloud` as a cache.
    if (cloud.getSampleCount() != header.numPoints) {
        printMessage(ERROR, kChannelGI, "The cache %s holds %zu of its %u points", path.c_str(),
                     cloud.getSampleCount(), header.numPoints);
        return false;
    }
    return true;
}

} // namespace kx
