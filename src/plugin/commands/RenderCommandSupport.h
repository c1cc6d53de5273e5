// What the render commands share: the host thread's triangle cache while a
// command works, the -region flag, one render's front-end request, and
// writing a rendered layer.
#pragma once

#include "config/AASettings.h"
#include "config/ADSSettings.h"
#include "config/EnvironmentSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "frontend/RenderEngine.h"

#include "core/ThreadPool.h"

#include <vexa/VTypes.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class VArgList;

namespace kx {

class Frame;
class PointCloudBakeSettingsBase;
class RenderServices;
class TriangleCache;
struct VexaSceneTranslator;

// For its lifetime the calling thread's TLSData holds a triangle cache of 2
// entries (a thread without a record gets none); the slot is null again
// afterwards. Host main thread, one per command.
class HostThreadTriangleCache {
public:
    HostThreadTriangleCache();
    ~HostThreadTriangleCache();
    HostThreadTriangleCache(const HostThreadTriangleCache&) = delete;
    HostThreadTriangleCache& operator=(const HostThreadTriangleCache&) = delete;

private:
    std::unique_ptr<TriangleCache> cache;
};

enum class RegionFlag { Absent, Set, Invalid };

// One image file written on a worker of the plug-in's pool while the
// command bakes or renders its next image: the encoding of a file does not
// depend on what runs beside it, so the files stay the same, and the cores
// no longer wait for it. Without a pool, or when the pool takes no task,
// the write runs at once on the caller. Destroying it waits for the write.
class BackgroundWrite final : public PoolTask {
public:
    BackgroundWrite(ThreadPool* pool, std::function<bool()> write);
    ~BackgroundWrite();
    BackgroundWrite(const BackgroundWrite&) = delete;
    BackgroundWrite& operator=(const BackgroundWrite&) = delete;

    // Waits for the write; its result.
    [[nodiscard]] bool wait();
    void runOnWorker() override;
    void endOnWorker() override;

private:
    std::function<bool()> write;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool result = false;
};

// The flag's x0 y0 x1 y1, read as floats and truncated: lower-left (x0, y0),
// exclusive top-right (x1 + 1, y1 + 1), regionRender on. A region with a
// negative corner or an upper corner below its lower one would make a frame
// of no pixels: ERROR (log and host) naming the flag and its values,
// Invalid, and the settings stay as they were.
RegionFlag readRegionFlag(const VArgList& args, const char* shortName, const char* longName,
                          FrameSettingsBase& frame);

// The options node at the current time into the settings, in the order
// the interactive commands read them: output, render, GI, environment,
// anti-aliasing, acceleration structure. A missing node leaves defaults.
void readRunOptions(FrameSettingsBase& frame, RenderSettingsBase& render, GISettingsBase& gi,
                    EnvironmentSettingsBase& environment, AASettingsBase& aa, ADSSettingsBase& ads);

// The settings a render command owns, read from the options node and its
// flags.
struct RenderCommandSettings {
    RenderSettings render;
    FrameSettings frame;
    AASettings aa;
    GISettings gi;
    ADSSettings ads;
    EnvironmentSettings environment;
};

enum class Translation { Done, Aborted, Failed };
// The host scene translated into `scene` and the frame settings' camera
// found in it. Aborted (nothing logged) when the user stopped it through
// `io`; Failed after ERROR "Scene translation failed!" or "Can't find
// render camera %s".
[[nodiscard]] Translation translateForRender(VexaSceneTranslator& translator, RenderIOInterface& io, Scene& scene,
                                             RenderCommandSettings& settings,
                                             const PointCloudBakeSettingsBase& pointCloudBake,
                                             GatherEventHandler& gatherEvents);

// The run objects of one camera render, borrowed.
struct RenderRunParts {
    Scene& scene;
    LayerObserver& observer;
    RenderIOInterface& io;
    IntersectionExtraDataHandler& extraData;
    RunStatistics& statistics;
    GatherEventHandler& gatherEvents;
    RenderPassTable& passes;
    // The translation's pending adaptive-occlusion prepass (null: none).
    OcclusionPrepassInterface* occlusionPrepass = nullptr;
};
[[nodiscard]] RenderRequest makeRenderRequest(const RenderCommandSettings& settings, const RenderRunParts& parts,
                                              const RenderServices& services);

// Writes the layer `layer` of `frame` to `path` in the frame settings'
// format, alpha, depth, colour correction and dither. True only when the
// image went to `path` itself, or a custom-float layer to its group files
// named after it (the writer sends an unwritable name to a temporary file
// instead).
[[nodiscard]] bool writeRenderedLayer(Frame& frame, const std::string& layer, const std::string& path,
                                      const FrameSettingsBase& settings);

// A front-end result as the host command's status: failure only for an
// error (2); a run stopped by the user succeeds.
[[nodiscard]] VStatus commandStatus(FrontEndStatus result);

// The host's error display and an ERROR on channel 6, for a refused command.
void reportCommandError(const std::string& text);

} // namespace kx
