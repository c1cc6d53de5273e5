/*
 * Renders a single image into the host's render view, and answers queries for the view's region.
 * doIt reads the stored options first and the command flags second, so that flags win, then redoIt
 * builds the scene, passes and frame and lets runProtocol drive the front-end through
 * InteractiveSteps. That object reports back whether the output was reached and whether its file
 * was written, which redoIt combines with the protocol's result into the command status. The
 * objects in redoIt refer to one another, so the order of their declaration matters.
 */
#include "plugin/commands/RenderCommand.h"

#include "config/PointCloudBakeSettings.h"
#include "convert/BlockClassRegistry.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "frame/Frame.h"
#include "frontend/HLRenderRender.h"
#include "frontend/RunStatistics.h"
#include "plugin/ArgFlags.h"
#include "plugin/GIPointCloudDisplay.h"
#include "plugin/OutputNames.h"
#include "plugin/PluginEntry.h"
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
#include <vexa/VRender.h>

#include <exception>
#include <optional>
#include <string>

namespace kx {

namespace {

// The interactive render's steps of the protocol: the prepasses on the
// frame, then the one output into the frame, written under the host's
// image name whatever the render gave. An image that could not be written
// fails the command, as in the batch render: a script must not take the
// run for a finished picture.
class InteractiveSteps final : public RunSteps {
public:
    // Keeps references and copies nothing: the front-end, the frame and both settings must outlive
    // this object. In redoIt they do, being members or earlier locals.
    InteractiveSteps(HLRenderRender& frontEnd, Frame& frame, const FrameSettingsBase& frameSettings,
                     const RenderSettingsBase& renderSettings)
        : frontEnd(frontEnd), frame(frame), frameSettings(frameSettings), renderSettings(renderSettings) {}

    FrontEndStatus prepass(const std::string&) override { return frontEnd.runPrepass(frame); }
    FrontEndStatus render(const RenderPass& output, const std::string&) override {
        // Set before the render runs, so a render that fails or is stopped still counts as
        // reached. redoIt uses this to tell such a run from one that ended in the prepasses.
        rendered = true;
        const FrontEndStatus result = frontEnd.render(frame);
        const std::string path = getOutputImageName(frameSettings, renderSettings);
        // No image name means there is nothing to save, which is not a write failure.
        if (!path.empty()) {
            if (writeRenderedLayer(frame, output.name, path, frameSettings))
                printMessage(INFO, kChannelGeneral, "Finished rendering %s", path.c_str());
            else {
                printMessage(ERROR, kChannelGeneral, "Failed to write file %s", path.c_str());
                writeFailed = true;
            }
        }
        // The render's own status is passed on even when the file could not be written. The write
        // failure travels in writeFailed, so the closing steps of the run still take place.
        return result;
    }

    bool rendered = false;
    bool writeFailed = false;

private:
    HLRenderRender& frontEnd;
    Frame& frame;
    const FrameSettingsBase& frameSettings;
    const RenderSettingsBase& renderSettings;
};

} // namespace

// Strips the bars at the front and leaves inner ones: "|grp|cam" becomes "grp|cam". A text of bars
// alone, such as "||", and an empty text both give an empty string.
std::string withoutLeadingBars(const std::string& camera) {
    const size_t first = camera.find_first_not_of('|');
    return first == std::string::npos ? std::string() : camera.substr(first);
}

void* kxrRenderCmd::creator() { return new kxrRenderCmd; }

VSyntax kxrRenderCmd::newSyntax() {
    VSyntax syntax;
    syntax.addFlag("-c", "-camera", VSyntax::kString);
    syntax.addFlag("-r", "-resolution", VSyntax::kUnsigned, VSyntax::kUnsigned);
    syntax.addFlag("-f", "-frame", VSyntax::kDouble);
    syntax.addFlag("-l", "-layer", VSyntax::kString);
    syntax.addFlag("-reg", "-region", VSyntax::kUnsigned, VSyntax::kUnsigned, VSyntax::kUnsigned,
                   VSyntax::kUnsigned);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

// Writes the flags over the options already in frame and render, so it has to run after
// readRunOptions. Camera, resolution and frame are compulsory, region and layer are optional; the
// first problem found is shown and ends the reading.
VStatus kxrRenderCmd::readArguments(const VArgList& args) {
    std::string camera;
    // The three compulsory flags are all read before one is judged, so the order of the checks
    // below, and not the order on the command line, decides which message appears.
    const bool hasCamera = getArgFlagString(args, "-c", "-camera", camera);
    camera = withoutLeadingBars(camera);
    int32_t width = 0, height = 0;
    const bool hasResolution = getArgFlagInt2(args, "-r", "-resolution", width, height);
    float frameNumber = 0.0f;
    const bool hasFrame = getArgFlagFloat(args, "-f", "-frame", frameNumber);
    // A text of vertical bars only names no camera: the same as none.
    if (!hasCamera || camera.empty()) {
        VPxCommand::displayError("No camera argument given, use \"-camera <cameraname>\"!");
        return VStatus::kFailure;
    }
    if (!hasResolution) {
        VPxCommand::displayError("No resolution argument given, use \"-resolution <w> <h>\"!");
        return VStatus::kFailure;
    }
    if (!hasFrame) {
        VPxCommand::displayError("No frame argument given, use \"-frame <nr>\"!");
        return VStatus::kFailure;
    }
    // The values are held as signed numbers, so this refuses negative sizes as well as zero before
    // they reach the frame.
    if (width < 1 || height < 1) {
        reportCommandError("Invalid -resolution " + std::to_string(width) + " " + std::to_string(height) +
                           ": the image has no pixels");
        return VStatus::kFailure;
    }
    frame.resolution.set(Vec2<int>(width, height));
    render.frame.set(frameNumber);
    // The frame's size comes from the region corners: without -region they
    // follow -resolution, so the flag wins over the host's image size the
    // options gave.
    frame.regionLowerLeft.set(Vec2<int>(0, 0));
    frame.regionTopRight.set(Vec2<int>(width, height));
    // Runs after the corners were set to the full image, so a missing flag leaves the whole
    // picture and a valid one narrows it. With -resolution 640 480 and no region, the corners are
    // (0, 0) and (640, 480).
    if (readRegionFlag(args, "-reg", "-region", frame) == RegionFlag::Invalid) return VStatus::kFailure;
    std::string layer;
    // Without the flag, the render layer that came from the options stays in force.
    if (getArgFlagString(args, "-l", "-layer", layer)) render.renderLayer.set(layer);
    (void)readRenderCameraOptions(camera, frame);
    return VStatus::kSuccess;
}

VStatus kxrRenderCmd::doIt(const VArgList& args) {
    try {
        // Tested before anything else, so that in batch mode neither the pre-render command runs
        // nor the settings change.
        if (!VRenderView::doesRenderEditorExist()) {
            printMessage(ERROR, kChannelGeneral, "Running in batch mode");
            return VStatus::kFailure;
        }
        runPreRenderFrameCommand();
        // Comes after the pre-render command, so changes that command makes to the options are
        // picked up, and before the flags, which would otherwise be overwritten.
        readRunOptions(frame, render, gi, environment, aa, ads);
        if (!readArguments(args)) return VStatus::kFailure;
        // Bound to this scope: it exists for the whole of redoIt and ends afterwards, also when
        // redoIt throws.
        const HostThreadTriangleCache triangleCache;
        return redoIt();
    } catch (const std::exception& e) {
        printMessage(ERROR, kChannelGeneral, "kxrRenderCmd failed: %s", e.what());
        return VStatus::kFailure;
    }
}

// Relies on frame, render and the other settings that doIt has filled. Returns fall into two
// kinds: those before the output is reached leave at once, while a run that reached it goes
// through the closing steps first and then reports its status.
VStatus kxrRenderCmd::redoIt() {
    // Declared in the order they are made; an early return destroys what
    // exists in the reverse order: front-end, statistics, frame, passes,
    // bake settings, gather handler, observer, I/O, lock, registry, scene,
    // translator, block classes.
    BlockClassRegistry blocks;
    registerRenderBlocks(blocks);
    VexaSceneTranslator translator(&blocks);
    translator.workers = pluginThreads();
    // Outlives the scene: blocks in it unregister from it when deleted.
    GatherEventHandler gatherEvents;
    Scene scene;
    IntersectionExtraDataHandler extraData;
    // Made before the I/O object and the observer, which both take the mutex, so it is released
    // after they are gone.
    const KXMutexHolder lock(KXMutex::create(true, true));
    VexaRenderIO io(lock.get());
    const Region rectangle = frame.getRenderRegion();
    const Vec2<int> resolution = frame.resolution.get();
    VexaRenderObserver observer(frame.regionRender.get(), &io, rectangle, rectangle, resolution.x, resolution.y,
                                lock.get(), frame.outputCorrection, frame.dither.get(), frame.renderThreads.get());
    io.setDeferred(false);
    const PointCloudBakeSettings pointCloudBake;

    switch (translateForRender(translator, io, scene, *this, pointCloudBake, gatherEvents)) {
    // Stopping the translation is the user's choice and gives success, unlike a translation that
    // failed.
    case Translation::Aborted:
        printMessage(INFO, kChannelGeneral, "Scene translation aborted!");
        return VStatus::kSuccess;
    case Translation::Failed: return VStatus::kFailure;
    case Translation::Done: break;
    }

    RenderPassTable passes;
    // The occlusion view needs all four: GI switched on, final gather as the primary integrator,
    // an influence above zero, and the visualize option. If one is missing, the passes of the
    // render layer are used.
    if (gi.enableGI.get() && gi.primaryIntegrator.get() == LightIntegratorFinalGather &&
        gi.fgAOInfluence.get() > 0.0f && gi.fgAOVisualize.get()) {
        printMessage(INFO, kChannelGeneral, "Visualization of Ambient Occlusion is requested.");
        printMessage(INFO, kChannelGeneral, "A single AO pass will been renderer, all other passes are ignored.");
        (void)passes.getPass("tpIndirectIllumination");
    } else {
        (void)readRenderLayerPasses(passes);
    }
    // This command renders one output, so a longer list is cut to its first entry, as
    // firstOutputOnly asks of the protocol below. The warning goes to both the log and the host,
    // since the user would otherwise miss the other passes.
    if (passes.size() > 1) {
        const std::string text = "Rendering " + passes.getPasses().begin()->first +
                                 " pass only. Please use Batch Render to render all selected passes.";
        printMessage(WARNING, kChannelGeneral, "%s", text.c_str());
        VGlobal::displayWarning(VString(text));
    }

    const Vec2<int> lowerLeft = frame.regionLowerLeft.get();
    const Vec2<int> topRight = frame.regionTopRight.get();
    // The frame is as large as the region, not the full image: corners (100, 50) and (300, 200)
    // give 200 by 150 pixels.
    Frame image(Vec2<int>(topRight.x - lowerLeft.x, topRight.y - lowerLeft.y));
    RunStatistics statistics("Render");
    // Ended before the status is known: its end writes the GI caches the
    // run keeps in files.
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
    // From here render threads only record progress; the host thread sends
    // it from the observer's wait loop.
    io.setDeferred(true);
    // Refers to the front-end inside the optional, so it must not be used after the reset below;
    // its two flags are plain members and can still be read then.
    InteractiveSteps steps(*frontEnd, image, frame, render);
    const FrontEndStatus result = runProtocol(*frontEnd, steps, {.firstOutputOnly = true});
    // No output, a failed prepass or GI report: the run ends here.
    if (!steps.rendered && result != kFrontEndDone) return commandStatus(result);

    // Also reached when the render itself failed or was stopped, since rendered is set by then.
    // The host's post-render command therefore still runs, and the failure is returned at the end.
    runPostRenderFrameCommand();
    visualizeGIPointClouds(gi);
    statistics.print();
    printMessage(PROGRESS, kChannelGeneral, "NIMBAL finished rendering");
    // Ends the front-end before the failure flags are read, so that a gather failure recorded
    // while it closes is still seen.
    frontEnd.reset();
    // A lost image or a gather failure outranks the protocol's result, so even a render that
    // finished normally fails the command here.
    if (steps.writeFailed || gatherEvents.hasFailure()) return VStatus::kFailure;
    return commandStatus(result);
}

void* kxrRenderWindowCmd::creator() { return new kxrRenderWindowCmd; }

VSyntax kxrRenderWindowCmd::newSyntax() {
    VSyntax syntax;
    syntax.addFlag("-r", "-region");
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

VStatus kxrRenderWindowCmd::doIt(const VArgList& args) {
    // Without the flag or without a render view there is nothing to answer: the command succeeds
    // and sets no result, so a script has to be ready for an empty one.
    if (!hasArgFlag(args, "-r", "-region") || !VRenderView::doesRenderEditorExist()) return VStatus::kSuccess;
    unsigned left = 0, right = 0, bottom = 0, top = 0;
    if (!VRenderView::getRenderRegion(left, right, bottom, top)) return VStatus::kSuccess;
    VIntArray result;
    // The host gives left, right, bottom, top, while the result holds the lower-left corner and
    // then the upper-right one. Left 10, right 200, bottom 20 and top 100 come back as 10, 20,
    // 200, 100.
    for (const unsigned value : {left, bottom, right, top}) result.append(static_cast<int>(value));
    VPxCommand::setResult(result);
    return VStatus::kSuccess;
}

} // namespace kx
