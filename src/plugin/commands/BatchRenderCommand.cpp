#include "plugin/commands/BatchRenderCommand.h"

#include "config/ImageFormatExtension.h"
#include "config/PointCloudBakeSettings.h"
#include "convert/BlockClassRegistry.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "frame/Frame.h"
#include "frame/Layer.h"
#include "frontend/HLRenderRender.h"
#include "frontend/RunStatistics.h"
#include "imageio/ExrFrameWriter.h"
#include "plugin/ArgFlags.h"
#include "plugin/BatchImagePaths.h"
#include "plugin/OutputNames.h"
#include "plugin/PluginEntry.h"
#include "plugin/RenderLayers.h"
#include "plugin/VexaRenderIO.h"
#include "plugin/VexaRenderObserver.h"
#include "plugin/commands/RenderCommandSupport.h"
#include "plugin/commands/SceneTranslation.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "scene/Scene.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/RenderPassTable.h"
#include "translate/OptionsReaders.h"
#include "translate/VexaSceneTranslator.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VGlobal.h>

#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

namespace {

// Steps past the last frame by less than this still render it.
constexpr float kEndTolerance = 0.001f;

// The batch render's steps of the protocol: every output rendered into the
// frame and written, each pass's layer deleted after it; multi-layer
// OpenEXR collects every pass and writes them in one file afterwards.
// Neither a render result nor a write result stops the loop; an image not
// written is an ERROR naming frame, camera and file, and fails the command
// once the loop is done, so that a stale file left under that name is not
// taken for this frame.
class BatchSteps final : public RunSteps {
public:
    struct Paths {
        const BatchPathContext& context;
        float fileFrame;
        const std::string& prefix;
        const std::string& camera;
        const std::string& extension;
        const std::string& layer;
    };
    BatchSteps(HLRenderRender& frontEnd, Frame& frame, VexaBatchRenderIO& io, const FrameSettingsBase& settings,
               bool prepassOnly, bool severalPasses, const Paths& paths)
        : frontEnd(frontEnd), frame(frame), io(io), settings(settings), prepassOnly(prepassOnly),
          severalPasses(severalPasses), paths(paths),
          multiLayer(settings.imageFormat.get() == ImageFormatEXRMultiLayer) {}

    FrontEndStatus prepass(const std::string&) override { return frontEnd.runPrepass(frame); }
    FrontEndStatus render(const RenderPass& output, const std::string&) override {
        if (multiLayer && multiLayerPath.empty()) {
            multiLayerPath = pathFor("");
            io.setSubLabel(multiLayerPath);
        }
        io.clearDone();
        std::string path;
        if (!multiLayer) {
            path = pathFor(severalPasses ? output.name : std::string());
            io.setSubLabel(path);
        }
        (void)frontEnd.render(frame);
        // The previous pass's image, written while this one rendered.
        finishWrite();
        if (!multiLayer && (prepassOnly || !startWrite(output.name, path))) {
            if (!prepassOnly && !writeRenderedLayer(frame, output.name, path, settings)) notWritten(path);
            (void)frame.deleteLayer(output.name);
        }
        return kFrontEndDone;
    }
    // Waits for the image of the last pass, if one is being written.
    void finishWrite() {
        if (!pending) return;
        const std::unique_ptr<PendingImage> image = std::move(pending);
        if (!image->write->wait()) notWritten(image->path);
    }
    // The one multi-layer file of the frame and camera, after the passes.
    void finish() {
        finishWrite();
        if (!multiLayer) return;
        if (!prepassOnly && !multiLayerPath.empty() &&
            !writeFrameTiledExr(multiLayerPath, frame, settings.alphaChannel.get()))
            notWritten(multiLayerPath);
        frame.deleteAllLayers();
    }
    // True when an image of this frame and camera was not written.
    [[nodiscard]] bool writeFailed() const { return failed; }

private:
    // A pass's layer, moved out of the frame, on its way to its file.
    struct PendingImage {
        std::string path;
        std::unique_ptr<Frame> frame;
        // Last: destroyed first, waiting for the write before the layer goes.
        std::unique_ptr<BackgroundWrite> write;
    };
    // Moves the pass's layer into a frame of its own and writes it on a
    // worker while the next pass renders. False, leaving it to the caller,
    // for IFF (the host's image library, on the host thread as before) or a
    // missing layer.
    bool startWrite(const std::string& layer, const std::string& path) {
        Layer* image = frame.getLayer(layer);
        if (settings.imageFormat.get() == ImageFormatIFF || !image) return false;
        auto moved = std::make_unique<PendingImage>();
        moved->path = path;
        moved->frame = std::make_unique<Frame>(frame.getResolution());
        (void)frame.detachLayer(layer);
        if (!moved->frame->addLayer(image)) {
            (void)frame.addLayer(image);
            return false;
        }
        moved->write = std::make_unique<BackgroundWrite>(
            pluginThreads(), [this, &own = *moved->frame, layer, path] {
                return writeRenderedLayer(own, layer, path, settings);
            });
        pending = std::move(moved);
        return true;
    }
    void notWritten(const std::string& path) {
        printMessage(ERROR, kChannelGeneral, "Failed to write frame %g of camera %s: %s",
                     static_cast<double>(paths.fileFrame), paths.camera.c_str(), path.c_str());
        failed = true;
    }
    std::string pathFor(const std::string& suffix) const {
        return buildImagePath(paths.context, paths.fileFrame, paths.prefix, paths.camera, paths.extension,
                              paths.layer, suffix);
    }

    HLRenderRender& frontEnd;
    Frame& frame;
    VexaBatchRenderIO& io;
    const FrameSettingsBase& settings;
    const bool prepassOnly;
    const bool severalPasses;
    const Paths& paths;
    const bool multiLayer;
    std::string multiLayerPath;
    bool failed = false;
    std::unique_ptr<PendingImage> pending;
};

} // namespace

void* kxrBatchRenderCmd::creator() { return new kxrBatchRenderCmd; }

VSyntax kxrBatchRenderCmd::newSyntax() {
    VSyntax syntax;
    syntax.addFlag("-l", "-layer", VSyntax::kString);
    syntax.addFlag("-sn", "-sceneName", VSyntax::kString);
    syntax.addFlag("-r", "-region", VSyntax::kUnsigned, VSyntax::kUnsigned, VSyntax::kUnsigned,
                   VSyntax::kUnsigned);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

VStatus kxrBatchRenderCmd::readArguments(const VArgList& args) {
    std::string text;
    if (getArgFlagString(args, "-l", "-layer", text)) render.renderLayer.set(text);
    if (getArgFlagString(args, "-sn", "-sceneName", text)) sceneName = text;
    if (readRegionFlag(args, "-r", "-region", frame) == RegionFlag::Invalid) return VStatus::kFailure;
    if (common.isAnimated()) {
        start = static_cast<float>(common.frameStart.value());
        end = static_cast<float>(common.frameEnd.value());
        step = static_cast<float>(common.frameBy);
    } else {
        double now = 0.0;
        (void)VGlobal::executeCommand("currentTime -query", now);
        start = end = static_cast<float>(now);
        step = 1.0f;
    }
    return VStatus::kSuccess;
}

VStatus kxrBatchRenderCmd::doIt(const VArgList& args) {
    try {
        (void)VRenderUtil::getCommonRenderSettings(common);
        (void)readOutputOptions(frame);
        (void)readRenderOptionsAtCurrentTime(render);
        if (!readArguments(args)) return VStatus::kFailure;
        if (sceneName.empty()) sceneName = getSceneName(VFileIO::currentFile().str());
        sanitizeFileNamePart(sceneName);
        const HostThreadTriangleCache triangleCache;
        return redoIt();
    } catch (const std::exception& e) {
        printMessage(ERROR, kChannelGeneral, "kxrBatchRenderCmd failed: %s", e.what());
        return VStatus::kFailure;
    }
}

VStatus kxrBatchRenderCmd::redoIt() {
    const std::string layerName = render.renderLayer.get();
    if (!setCurrentRenderLayer(layerName)) {
        printMessage(ERROR, kChannelGeneral, "Using render layer %s failed. Aborting render.", layerName.c_str());
        return VStatus::kFailure;
    }
    const Vec2<int> lowerLeft = frame.regionLowerLeft.get();
    const Vec2<int> topRight = frame.regionTopRight.get();
    Frame image(Vec2<int>(topRight.x - lowerLeft.x, topRight.y - lowerLeft.y));

    int32_t serial = roundToInt(start);
    const bool serialNumbering = step < 1.0f && step > -1.0f;
    if (serialNumbering) printMessage(WARNING, kChannelShading, "By Frame < 1.0, numbering the frames serially.");
    // A step of 0 (or none at all) would never reach the end frame.
    const bool once = step == 0.0f || !std::isfinite(step);
    if (once)
        printMessage(WARNING, kChannelGeneral, "Frame step %g never advances: rendering frame %g once",
                     static_cast<double>(step), static_cast<double>(start));

    prefix = common.name.str();
    extension = imageFormatExtension(frame.imageFormat.get());
    layer = layerName;

    const std::vector<std::string> cameras = renderableCameras();
    if (cameras.empty()) {
        printMessage(ERROR, kChannelGeneral,
                     "No valid camera was found for batch rendering. Make sure you have a renderable camera in "
                     "the scene.");
        return VStatus::kFailure;
    }

    float time = start;
    for (;;) {
        runPreRenderFrameCommand();
        (void)readRenderOptions(render, time);
        (void)VGlobal::viewFrame(static_cast<double>(time));
        (void)readGIOptions(gi);
        (void)readEnvironmentOptions(environment);
        (void)readAAOptions(aa);
        (void)readADSOptions(ads);
        const float fileFrame = serialNumbering ? static_cast<float>(serial) : time;
        for (const std::string& camera : cameras) {
            VStatus stop;
            if (!renderCamera(camera, fileFrame, image, stop)) return stop;
        }
        time += step;
        ++serial;
        runPostRenderFrameCommand();
        printMessage(PROGRESS, kChannelGeneral, "NIMBAL finished batch rendering");
        const bool more = !once && ((step > 0.0f && time <= end + kEndTolerance) ||
                                    (step < 0.0f && time >= end - kEndTolerance));
        if (!more) break;
    }
    return writeFailures ? VStatus::kFailure : VStatus::kSuccess;
}

bool kxrBatchRenderCmd::renderCamera(const std::string& camera, float fileFrame, Frame& image,
                                     VStatus& stop) {
    (void)readRenderCameraOptions(camera, frame);
    // Made in this order; an early return destroys what exists in reverse.
    BlockClassRegistry blocks;
    registerRenderBlocks(blocks);
    VexaSceneTranslator translator(&blocks);
    translator.workers = pluginThreads();
    // Outlives the scene: blocks in it unregister from it when deleted.
    GatherEventHandler gatherEvents;
    Scene scene;
    IntersectionExtraDataHandler extraData;
    const KXMutexHolder lock(KXMutex::create(true, true));
    VexaBatchRenderIO io(lock.get());
    VexaBatchRenderObserver observer(&io);
    const PointCloudBakeSettings pointCloudBake;
    // The batch I/O has no cancel: a translation that stops has failed.
    const Translation translation = translateForRender(translator, io, scene, *this, pointCloudBake, gatherEvents);
    if (translation == Translation::Aborted) printMessage(ERROR, kChannelGeneral, "Scene translation failed!");
    if (translation != Translation::Done) {
        stop = VStatus::kFailure;
        return false;
    }
    RunStatistics statistics("Render");
    // The front-end borrows the table, so the table outlives it.
    RenderPassTable passes;
    (void)readRenderLayerPasses(passes);
    // Ended before the camera's result is known: its end writes the GI
    // caches the run keeps in files.
    std::optional<HLRenderRender> frontEnd;
    frontEnd.emplace(makeRenderRequest(*this,
                                              {.scene = scene,
                                               .observer = observer,
                                               .io = io,
                                               .extraData = extraData,
                                               .statistics = statistics,
                                               .gatherEvents = gatherEvents,
                                               .passes = passes,
                                               .occlusionPrepass = translator.pendingOcclusionPrepass()},
                                              services));
    const BatchPathContext context{sceneName, start, common};
    const BatchSteps::Paths paths{context, fileFrame, prefix, camera, extension, layer};
    BatchSteps steps(*frontEnd, image, io, frame, gi.enableGI.get() && gi.renderGIPrepassOnly.get(),
                     passes.size() > 1, paths);
    const FrontEndStatus result = runProtocol(*frontEnd, steps);
    steps.finishWrite();
    if (result != kFrontEndDone) {
        stop = commandStatus(result);
        return false;
    }
    steps.finish();
    if (steps.writeFailed()) writeFailures = true;
    statistics.print();
    frontEnd.reset();
    if (gatherEvents.hasFailure()) writeFailures = true;
    return true;
}

} // namespace kx
