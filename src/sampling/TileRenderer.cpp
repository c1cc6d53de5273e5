/*
 * Splits the render region into tiles, lets render threads take them one at a time, and pastes the
 * finished tiles into the target layer. render sets up the per-render state (sampling mode,
 * channel count, wide-output slot, tile order), then starts and joins the threads. renderThread
 * builds a sampler of its own and runs renderTile, where the sampler asks for samples, the
 * generator makes rays, shadeSample computes floats and the sampler takes them back. Threads share
 * the tile order under tileMutex and stop on renderFailed or an abort. The shared state must be
 * complete before the first thread starts and outlive the last join.
 */
#include "sampling/TileRenderer.h"

#include "config/FrameSettings.h"
#include "config/RenderSettings.h"
#include "core/Color.h"
#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "frame/Frame.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "sampling/AdaptiveLDAA.h"
#include "sampling/AntialiasInterface.h"
#include "sampling/DistanceFieldSampler.h"
#include "sampling/ImageSample.h"
#include "sampling/RenderFrameThread.h"
#include "sampling/TileOrder.h"
#include "scene/Camera.h"
#include "scene/motion/MotionBlurHandler.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/OutputMapper.h"
#include "shading/interfaces/RenderPass.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kx {

namespace {

// Process-wide generator seed of every render thread, so that code drawing
// from it sees the same sequence in every render.
constexpr uint32_t kThreadGlobalSeed = 13948116;

// The sampling mode the renderer builds its distance-field sampler for.
constexpr int kSamplingDistanceField = 7;

} // namespace

// No tile order or channel layout is set up here: both depend on the frame settings and pass of a
// particular render call.
TileRenderer::TileRenderer(const AASettingsBase& settings, IntersectionExtraDataHandler* extraDataRegistry,
                           RenderExtraData*)
    : aaSettings(settings), tileMutex(KXMutex::create(true, true)), extraDataRegistry(extraDataRegistry) {}

// Defined here rather than in the header because destroying the tiles pointer needs the complete
// TileInterface type, which the header only forward-declares.
TileRenderer::~TileRenderer() = default;

// A run without an io object can never be aborted.
bool TileRenderer::aborted() const { return io && io->isAborted(); }

void TileRenderer::render(Frame& frame, RenderContext& context, SampleGenerator* generator, RenderIOInterface* runIO) {
    if (!context.renderPass || !context.frameSettings) {
        printMessage(ERROR, kChannelGeneral, "Tile renderer: the render context has no %s, nothing is rendered",
                     context.renderPass ? "frame settings" : "render pass");
        return;
    }
    // Cleared on entry so that a failure of an earlier render call does not stop this one's
    // threads at once.
    renderFailed = false;
    const FrameSettingsBase& frameSettings = *context.frameSettings;
    // The unsigned setting is capped at INT32_MAX before the cast, since a larger value would turn
    // negative. A setting of 0 stays 0 unless a derived renderer raised minimumThreadCount; the
    // thread loop below then runs zero times.
    threadCount = std::max(minimumThreadCount,
                           static_cast<int32_t>(std::min<unsigned>(frameSettings.renderThreads.get(), INT32_MAX)));
    io = runIO;
    tiles.reset(createTileOrder(frameSettings.tileScheme.get()));
    const std::string layerName = context.renderPass->name;
    const Region region = frameSettings.getRenderRegion();

    // 3D motion blur and lens depth of field need the temporal sampler in
    // place of plain super-sampling, and the camera's lens sample count.
    const bool motionBlur3D = context.settings && context.settings->motionBlur.get() == MotionBlur3D;
    if (motionBlur3D || (context.camera && context.camera->getDofMode() == Camera::kDofLens)) {
        // Modes other than plain super-sampling are left as configured, even when motion blur or
        // lens depth of field is on.
        if (aaSettings.samplingMode.get() == SamplingSuperSampling) aaSettings.samplingMode.set(SamplingTemporalEdge);
        const int32_t dofSamples = context.camera ? context.camera->getDofSamples() : 0;
        // A negative count becomes 0 before the cast, which would otherwise wrap it to a huge
        // unsigned value. Motion blur alone reaches this line too, so dofSamples is then replaced
        // by the camera's count, or by 0 without a camera.
        aaSettings.dofSamples.set(static_cast<unsigned>(std::max(dofSamples, 0)));
    }

    wideOutput = context.renderPass->getWideOutput();
    channels = 4;
    if (wideOutput) {
        channels = static_cast<int32_t>(wideOutput->componentCount());
        // The slot size is given in bytes, four per float: an output of 6 components defines a
        // slot of 24 bytes. Without a registry the index is -1.
        const int32_t index = extraDataRegistry ? extraDataRegistry->define(wideOutput->getName(), channels * 4) : -1;
        wideOutputSlot = std::make_unique<WideOutputSlot>(WideOutputSlot{index, channels});
    }

    // Tile orders take inclusive corners in unsigned words; an inverted
    // region or tile would wrap there, so it is refused here in signed form.
    const Vec2<int> tileSize = frameSettings.tileSize.get();
    if (!region.valid || region.x1 < region.x0 || region.y1 < region.y0) {
        printMessage(WARNING, kChannelGeneral, "Render region (%d, %d) - (%d, %d) is inverted, nothing is rendered",
                     region.x0, region.y0, region.x1, region.y1);
    } else if (tileSize.x < 1 || tileSize.y < 1) {
        printMessage(WARNING, kChannelGeneral, "Invalid tileSize %d x %d, nothing is rendered", tileSize.x,
                     tileSize.y);
    } else if (!tilesFitBudget(frameSettings)) {
        // The threads below are still created, but their loop tests this flag before taking a
        // tile, so they end without rendering.
        renderFailed = true;
    } else {
        // The render region is half-open and the tile order wants inclusive corners, hence the
        // minus one: x from 0 to 640 becomes 0 to 639. The subtraction is done in 64 bits so that
        // it cannot overflow an int.
        tiles->init(static_cast<uint32_t>(region.x0), static_cast<uint32_t>(int64_t{region.x1} - 1),
                    static_cast<uint32_t>(region.y0), static_cast<uint32_t>(int64_t{region.y1} - 1),
                    static_cast<uint32_t>(tileSize.x), static_cast<uint32_t>(tileSize.y));
    }

    // Each thread starts before the next is made: early threads may already
    // take tiles while later ones are being set up.
    std::vector<std::unique_ptr<RenderFrameThread>> threads;
    for (int32_t i = 0; i < threadCount; ++i) {
        threads.push_back(std::make_unique<RenderFrameThread>(*this, frame, generator, context, extraDataRegistry));
        threads.back()->start(context.getServices().threads);
    }
    for (std::unique_ptr<RenderFrameThread>& thread : threads) {
        thread->join();
        // Setting the flag here also stops threads not yet joined, which test it before each new
        // tile.
        if (thread->failed()) renderFailed = true;
        // Merging after the join means the thread no longer touches its counter, so no lock is
        // needed.
        RayCounter::merge(context.getRayCounter(), thread->getRenderContext().getRayCounter());
        thread.reset();
    }

    // Runs after the joins, when no thread can paste any more, and also after an abort or a
    // failure.
    frame.flushLayer(layerName);

    // These members describe one render call and are dropped once no thread can read them.
    // channels is kept, because getChannelCount reports it after the render.
    wideOutput = nullptr;
    wideOutputSlot.reset();
    tiles.reset();
}

// Called once by each render thread, so samplers share no state through this object. It reads
// channels, which render must have set before.
std::unique_ptr<AntialiasInterface> TileRenderer::makeSampler(const RenderContext& context) const {
    const FrameSettingsBase& frameSettings = *context.frameSettings;
    const bool depthChannel = frameSettings.depthChannel.get();
    const bool motionChannel = frameSettings.motionChannel.get();
    // The distance-field sampler always works on four channels and takes
    // its search range and distance from the pass.
    if (aaSettings.samplingMode.get() == kSamplingDistanceField) {
        const RenderPass& pass = *context.renderPass;
        return std::make_unique<DistanceFieldSampler>(4, depthChannel, motionChannel, aaSettings,
                                                      pass.distanceFieldSearchRange, pass.distanceFieldMaxDistance);
    }
    return std::unique_ptr<AntialiasInterface>(
        createAntialiasSampler(aaSettings, static_cast<uint64_t>(channels), depthChannel, motionChannel));
}

// Builds a sampler just to ask how much a tile of the largest size would take, then discards it.
bool TileRenderer::tilesFitBudget(const FrameSettingsBase& frameSettings) const {
    // The largest tile: the tile size, or the whole region when smaller.
    const Region region = frameSettings.getRenderRegion();
    const Vec2<int> tileSize = frameSettings.tileSize.get();
    // With 64 x 64 tiles and a region of 40 x 100 pixels, the largest tile is 40 x 64. The
    // differences are taken in 64 bits because the corners may lie far apart.
    const int64_t width = std::min<int64_t>(tileSize.x, int64_t{region.x1} - region.x0);
    const int64_t height = std::min<int64_t>(tileSize.y, int64_t{region.y1} - region.y0);
    // An empty or inverted region has no tile to measure and so passes.
    if (width < 1 || height < 1) return true;
    // The distance-field sampler keeps the plain one's lattice, which
    // measures it.
    const bool depth = frameSettings.depthChannel.get();
    const bool motion = frameSettings.motionChannel.get();
    const std::unique_ptr<AntialiasInterface> sampler(
        aaSettings.samplingMode.get() == kSamplingDistanceField
            ? new AdaptiveLDAA(4, depth, motion, aaSettings)
            : createAntialiasSampler(aaSettings, 4, depth, motion));
    const uint64_t bytes = sampler ? sampler->tileRecordBytes(width, height) : 0;
    // The limit is inclusive: a tile needing exactly 512 MiB is accepted.
    if (bytes <= kTileRecordBudget) return true;
    const Vec2<float> filterSize = aaSettings.filterSize.get();
    printMessage(ERROR, kChannelGeneral,
                 "The anti-aliasing filter of aaFilterSizeX %g by aaFilterSizeY %g needs %.0f MiB of samples for "
                 "each %d x %d tile, more than the %.0f MiB a tile may take; nothing is rendered",
                 static_cast<double>(filterSize.x), static_cast<double>(filterSize.y),
                 static_cast<double>(bytes) / (1 << 20), static_cast<int>(width), static_cast<int>(height),
                 static_cast<double>(kTileRecordBudget >> 20));
    return false;
}

void TileRenderer::renderThread(Frame& frame, RenderContext& context, SampleGenerator* generator) {
    const FrameSettingsBase& frameSettings = *context.frameSettings;
    const std::unique_ptr<AntialiasInterface> sampler = makeSampler(context);

    reseedGlobalRandom(kThreadGlobalSeed);

    const std::string& layerName = context.renderPass->name;
    const Region region = frameSettings.getRenderRegion();
    Region tile{0, 0, 0, 0, true};
    TileBuffers buffers;
    // A refused tile stops every thread: the render has failed.
    while (!aborted() && !renderFailed) {
        bool got = false;
        {
            // The lock covers just the hand-out of a tile, so that tiles are sampled and shaded in
            // parallel.
            KXMutexLock lock(tileMutex.get());
            got = tiles->next(tile);
        }
        if (!got) break;
        // An aborted tile stays unpasted and so does not count as finished:
        // the last progress reported is the fraction of the image in the
        // layers.
        if (!renderTile(frame, layerName, tile, region, context, generator, *sampler, buffers)) continue;
        // Counting the tile and reporting progress under one lock keeps the reports in order;
        // otherwise a thread could deliver an older, smaller fraction after a newer one.
        KXMutexLock lock(tileMutex.get());
        tiles->tileDone();
        if (io) io->setProgress(tiles->progress());
    }
}

bool TileRenderer::renderTile(Frame& frame, const std::string& layerName, const Region& tile, const Region& region,
                              RenderContext& context, SampleGenerator* generator, AntialiasInterface& sampler,
                              TileBuffers& buffers) {
    if (!sampler.beginTile(tile)) {
        // The sampler has no buffers for this tile: nothing to paste.
        renderFailed = true;
        return false;
    }

    // The generator restarts from the tile's own seed, draw position
    // included, so a tile draws the same numbers whichever thread renders
    // it and whatever that thread rendered before.
    const int64_t seed = static_cast<int64_t>(region.x1 - region.x0) * tile.y0 + tile.x0;
    context.getRandom().seed(static_cast<uint32_t>(seed));

    const bool motionChannel = context.frameSettings->motionChannel.get();
    ObjectDataCache* objectData = context.objectDataCache;
    const size_t samplerChannels = sampler.getChannelCount();
    std::vector<float>& values = buffers.values;
    // shadeSample writes `channels` floats while the sampler has its own channel count, and the
    // distance-field sampler's is fixed at four. Sizing for the larger keeps both within the
    // buffer, and floats that shading does not write stay zero.
    values.assign(std::max(static_cast<size_t>(channels), samplerChannels), 0.0f);
    std::vector<ImageSample>& batch = buffers.batch;

    // Each round hands a whole batch of results back before the sampler is asked whether it is
    // done, so a sampler can base its next samples on what it has seen.
    for (;;) {
        batch.clear();
        sampler.nextSamples(batch);
        for (const ImageSample& sample : batch) {
            // Marks the extra-data stack so that what this sample pushes is released by the
            // matching pop. The inner block ends the lifetime of the ray, intersection and shader
            // context before that pop, so none of them outlives the data it may point to.
            if (objectData) objectData->pushExtraDataMark();
            {
                Ray ray(context.raySerialCounter());
                Intersection intersection;
                RayHit hit;
                if (generator) generator->generate(sample, ray, intersection, hit, context);
                ShaderContext shaderContext(&intersection, &ray, &context);
                shadeSample(shaderContext, values.data());

                SampleHit sampleHit;
                // Distance, position and normal are copied for misses as well, so `hit` is what
                // tells whether they describe a surface.
                sampleHit.hit = intersection.isValid();
                sampleHit.distance = intersection.distance;
                sampleHit.position = intersection.position;
                sampleHit.geometricNormal = intersection.geometricNormal;
                sampleHit.movingGeometry = (ray.flags & Ray::kFlagDynamic) != 0;
                if (motionChannel && sampleHit.hit) {
                    const Vec4 motion = MotionBlurHandler::instance().getScreenMotion(intersection);
                    // The length is that of the destination, which must therefore not be larger
                    // than a Vec4.
                    std::memcpy(sampleHit.screenMotion, &motion, sizeof(sampleHit.screenMotion));
                }
                sampler.addSample(values.data(), sample, sampleHit);
            }
            if (objectData) objectData->popExtraDataMark();
        }
        // The layers keep what they held for an aborted tile.
        if (aborted()) return false;
        if (sampler.isTileDone()) break;
    }

    const float* colour = sampler.getColorBuffer();
    const float* depth = sampler.getDepthBuffer();
    const float* motion = sampler.getMotionBuffer();

    // Turns the inclusive tile into a half-open rectangle relative to the region's lower corner.
    // With region.x0 = 100, a tile covering x 164 to 227 is pasted at 64 to 128.
    Region paste{tile.x0 - region.x0, tile.y0 - region.y0, tile.x1 + 1 - region.x0, tile.y1 + 1 - region.y0, true};
    paste.valid = !(paste.x0 > paste.x1 || paste.y0 > paste.y1);
    if (!wideOutput) {
        // Without a wide output the samplers work on four channels, so the float buffer can be
        // read as one Color per pixel.
        frame.pasteColorRegion(layerName, paste, reinterpret_cast<const Color*>(colour), -1);
    } else if (samplerChannels == static_cast<size_t>(channels)) {
        frame.pasteCustomFloatRegion(layerName, paste, colour, -1);
    } else {
        // A layer of `channels` floats per pixel would read past a buffer
        // of fewer.
        printMessage(ERROR, kChannelGeneral, "Tile of %d channels not pasted into layer %s of %d channels",
                     static_cast<int>(samplerChannels), layerName.c_str(), channels);
    }
    // The sampler gives null for a channel it does not keep, and that layer is then left alone.
    if (depth) frame.pasteFloatRegion("Z", paste, depth, -1);
    if (motion) frame.pasteColorRegion("MV", paste, reinterpret_cast<const Color*>(motion), -1);
    return true;
}

void TileRenderer::shadeSample(ShaderContext& context, float* out) {
    const Intersection& intersection = *context.intersection;
    if (!intersection.isValid()) {
        if (wideOutput) {
            std::copy_n(wideOutput->defaultValues(), channels, out);
        } else {
            const Color environment = context.getEnvironmentColor();
            out[0] = environment.r;
            out[1] = environment.g;
            out[2] = environment.b;
            out[3] = environment.a;
        }
        return;
    }

    // Stays black when the hit has no material or the material has no surface shader.
    Color result = colorBlack;
    const MaterialInterface* material = intersection.material;
    // Shading must run for a wide output too, although `result` is then unused: it is during
    // shading that the pass fills the slot read below.
    if (material && material->surface && context.renderContext && context.renderContext->renderPass)
        shadeWithPass(*context.renderContext->renderPass, *material, context, result);

    if (wideOutput) {
        // Slot bytes are not aligned for floats: copy them as bytes.
        const void* source = wideOutput->defaultValues();
        if (intersection.objectData && wideOutputSlot) {
            // A null slot means there is nothing stored for this hit, so the output's default
            // values stay the source.
            if (const unsigned char* slot = intersection.objectData->getSlot(wideOutputSlot->index)) source = slot;
        }
        std::memcpy(out, source, sizeof(float) * static_cast<size_t>(channels));
        return;
    }
    out[0] = result.r;
    out[1] = result.g;
    out[2] = result.b;
    out[3] = result.a;
}

} // namespace kx
