/*
 * Steps the render commands share, from the options node to the file on disk. A command reads the
 * options first and its flags after them, translates the host scene, and has its settings and run
 * objects gathered into a request that holds addresses only, so all of them must outlive the
 * render. Finished images are written either directly or as a BackgroundWrite on a pool worker,
 * whose result the command collects with wait(). HostThreadTriangleCache lends the calling thread
 * a cache for as long as the command works.
 */
#include "plugin/commands/RenderCommandSupport.h"

#include "config/FrameSettings.h"
#include "core/Log.h"
#include "core/ThreadData.h"
#include "frame/Frame.h"
#include "frame/Layer.h"
#include "frontend/RenderServices.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "imageio/LayerImageWriter.h"
#include "plugin/ArgFlags.h"
#include "plugin/commands/SceneTranslation.h"
#include "raytrace/TriangleCache.h"
#include "scene/Scene.h"
#include "translate/OptionsReaders.h"

#include <vexa/VCommands.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

namespace kx {

namespace {
constexpr uint32_t kHostTriangleCacheEntries = 2;
} // namespace

// A pool that takes the task runs the two worker steps on its own thread and the constructor
// returns at once; otherwise both run here in the same order, and a later wait() finds `done` set
// and does not block. The task may start before the constructor has returned, so every member it
// uses has to be initialised ahead of the body.
BackgroundWrite::BackgroundWrite(ThreadPool* pool, std::function<bool()> write) : write(std::move(write)) {
    if (pool && pool->run(*this)) return;
    runOnWorker();
    endOnWorker();
}

// The worker uses this object's lock and condition variable until endOnWorker has finished, so
// they cannot go earlier. The result is dropped here; a caller that needs it calls wait() first.
BackgroundWrite::~BackgroundWrite() { (void)wait(); }

// May be called again: `done` is never reset, so a second call, such as the destructor's, returns
// the same result at once. The predicate covers a write that ended before the wait began as well
// as spurious wake-ups.
bool BackgroundWrite::wait() {
    std::unique_lock<std::mutex> hold(lock);
    ended.wait(hold, [this] { return done; });
    return result;
}

// Stores the result but releases nobody, which is left to endOnWorker. The file is written outside
// the lock, and a std::exception from the writer is logged and leaves `ok` false, so it counts as
// a failed write instead of leaving the worker.
void BackgroundWrite::runOnWorker() {
    bool ok = false;
    try {
        ok = write();
    } catch (const std::exception& e) {
        printMessage(ERROR, kChannelGeneral, "Writing an image failed: %s", e.what());
    }
    const std::lock_guard<std::mutex> hold(lock);
    result = ok;
}

// Only once the worker is idle again: the waiter may start its next write
// at once, and it lands on the same worker.
void BackgroundWrite::endOnWorker() {
    const std::lock_guard<std::mutex> hold(lock);
    done = true;
    // Notified under the lock: the waiter may destroy this object as soon
    // as it sees `done`.
    ended.notify_all();
}

// The thread's record only borrows the cache; ownership stays with this object.
HostThreadTriangleCache::HostThreadTriangleCache() {
    if (TLSData* data = getThreadData()) {
        cache = std::make_unique<TriangleCache>(kHostTriangleCacheEntries);
        data->triangleCache = cache.get();
    }
}

// The slot is cleared in the body, before the member `cache` is destroyed, so the record does not
// point at a freed cache. Without a cache nothing was installed and the slot is left alone.
HostThreadTriangleCache::~HostThreadTriangleCache() {
    if (!cache) return;
    if (TLSData* data = getThreadData()) data->triangleCache = nullptr;
}

VStatus commandStatus(FrontEndStatus result) {
    return result == kFrontEndError ? VStatus::kFailure : VStatus::kSuccess;
}

// The text goes to the log as an argument of "%s", so a percent sign in a flag value or path is
// not taken for a format.
void reportCommandError(const std::string& text) {
    VPxCommand::displayError(VString(text));
    printMessage(ERROR, kChannelGeneral, "%s", text.c_str());
}

// The settings are touched only after all four values have passed. For example 10 20 19 29 gives
// lower-left (10, 20) and top-right (20, 30), a region of 10 x 10 pixels.
RegionFlag readRegionFlag(const VArgList& args, const char* shortName, const char* longName,
                          FrameSettingsBase& frame) {
    float v[4] = {};
    if (!getArgFlagFloat4(args, shortName, longName, v[0], v[1], v[2], v[3])) return RegionFlag::Absent;
    // Truncation toward zero; a value outside int's range or not a number
    // cannot name a pixel.
    int corner[4] = {};
    bool usable = true;
    for (int i = 0; i < 4; ++i) {
        // Tested before the cast, because converting a float outside int's range is undefined. The
        // bound of 1.0e9 lies below the largest int, 2147483647, so the + 1 on the upper corner
        // cannot overflow either.
        if (!std::isfinite(v[i]) || std::fabs(v[i]) >= 1.0e9f) {
            usable = false;
            break;
        }
        corner[i] = static_cast<int>(v[i]);
    }
    // The truncated corners are compared: -0.5 has become 0 and passes, -1.5 has become -1 and is
    // refused. Equal corners pass, as 5 to 5 is one pixel.
    usable = usable && corner[0] >= 0 && corner[1] >= 0 && corner[2] >= corner[0] && corner[3] >= corner[1];
    if (!usable) {
        char text[256];
        std::snprintf(text, sizeof text, "Invalid %s %g %g %g %g: the region has no pixels", longName,
                      static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]),
                      static_cast<double>(v[3]));
        reportCommandError(text);
        return RegionFlag::Invalid;
    }
    frame.regionLowerLeft.set(Vec2<int>(corner[0], corner[1]));
    frame.regionTopRight.set(Vec2<int>(corner[2] + 1, corner[3] + 1));
    frame.regionRender.set(true);
    return RegionFlag::Set;
}

// A reader's result does not stop the ones after it. Flags have to be read after this call, or the
// options would overwrite them.
void readRunOptions(FrameSettingsBase& frame, RenderSettingsBase& render, GISettingsBase& gi,
                    EnvironmentSettingsBase& environment, AASettingsBase& aa, ADSSettingsBase& ads) {
    (void)readOutputOptions(frame);
    (void)readRenderOptionsAtCurrentTime(render);
    (void)readGIOptions(gi);
    (void)readEnvironmentOptions(environment);
    (void)readAAOptions(aa);
    (void)readADSOptions(ads);
}

Translation translateForRender(VexaSceneTranslator& translator, RenderIOInterface& io, Scene& scene,
                               RenderCommandSettings& settings,
                               const PointCloudBakeSettingsBase& pointCloudBake, GatherEventHandler& gatherEvents) {
    if (!translateHostScene(translator, io, scene, settings.render, settings.frame, settings.environment, settings.gi,
                            pointCloudBake, gatherEvents)) {
        // The translator returns false for a stop as well as for an error, so the I/O is asked
        // before anything is logged.
        if (io.isAborted()) return Translation::Aborted;
        printMessage(ERROR, kChannelGeneral, "Scene translation failed!");
        return Translation::Failed;
    }
    const std::string camera = settings.frame.cameraName.get();
    if (!scene.findCamera(camera)) {
        printMessage(ERROR, kChannelGeneral, "Can't find render camera %s", camera.c_str());
        return Translation::Failed;
    }
    return Translation::Done;
}

// The addresses taken are those of the objects `parts` refers to, not of its members, so `parts`
// itself may be a temporary while the scene, passes and the rest may not.
RenderRequest makeRenderRequest(const RenderCommandSettings& settings, const RenderRunParts& parts,
                                const RenderServices& services) {
    return RenderRequest{.scene = &parts.scene,
                         .frameSettings = &settings.frame,
                         .aaSettings = &settings.aa,
                         .adsSettings = &settings.ads,
                         .giSettings = &settings.gi,
                         .renderSettings = &settings.render,
                         .outputs = &parts.passes,
                         .io = &parts.io,
                         .observer = &parts.observer,
                         .statistics = &parts.statistics,
                         .gatherEvents = &parts.gatherEvents,
                         .extraDataRegistry = &parts.extraData,
                         .services = services.services(),
                         .integrators = services.integrators(),
                         .occlusionPrepass = parts.occlusionPrepass};
}

bool writeRenderedLayer(Frame& frame, const std::string& layer, const std::string& path,
                        const FrameSettingsBase& settings) {
    std::vector<std::string> written;
    const bool ok = writeLayerImage(frame, layer, path, settings.outputCorrection,
                                    {.format = settings.imageFormat.get(),
                                     .alpha = settings.alphaChannel.get(),
                                     .depth = settings.depthChannel.get(),
                                     .dither = settings.dither.get(),
                                     .written = &written});
    // An empty list has to fail here: the loop below would have nothing to compare and would
    // report success.
    if (!ok || written.empty()) return false;
    // A custom-float layer goes out as one file per group of four channels
    // under names made from `path`; any other name is the writer's stand-in.
    const Layer* image = frame.getLayer(layer);
    const bool groups = image != nullptr && image->getType() == LayerType::CustomFloat;
    for (size_t g = 0; g < written.size(); ++g) {
        const std::string expected =
            groups ? customFloatGroupFileName(path, settings.imageFormat.get(), static_cast<int>(g)) : path;
        if (written[g] != expected) return false;
    }
    return true;
}

} // namespace kx
