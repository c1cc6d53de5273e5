// The run engine under the four front-ends: the request record a driver
// fills, the engine that owns what one run needs, and the one function that
// drives a front-end through the protocol.
#pragma once

#include "config/AASettings.h"
#include "config/ADSSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "frontend/FrontEndSteps.h"
#include "frontend/HLRenderInterface.h"
#include "frontend/RenderExtraData.h"
#include "frontend/RunStatistics.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/RunServices.h"
#include "scene/motion/GatherEventHandler.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"

#include <functional>
#include <memory>
#include <string>

namespace kx {

class BakePrepassCommands;
class OcclusionPrepassInterface;
class Camera;
class CommandExecutor;
class CommandInterface;
class FloatArrayPointCloud;
class Frame;
class GlobalIlluminationHandler;
class IntegratorFactory;
class LayerObserver;
class LightManager;
class ObjectDataCache;
class PointCloud;
class RenderContext;
class RenderIOInterface;
class RenderPass;
class RenderPassTable;
class Scene;
class TileRenderer;

// One render or bake request. The settings are the caller's and are copied
// by the engine (null: the defaults); everything else is borrowed and must
// outlive the front-end. The statistics, gather events and slot registry
// are the engine's own when left null.
struct RenderRequest {
    Scene* scene = nullptr;
    const FrameSettingsBase* frameSettings = nullptr;
    const AASettingsBase* aaSettings = nullptr; // the image kinds only
    const ADSSettingsBase* adsSettings = nullptr;
    const GISettingsBase* giSettings = nullptr;
    const RenderSettingsBase* renderSettings = nullptr;
    // Replaces the frame settings' "cameraName" when not empty.
    std::string camera{};
    // Replaces the frame settings' "renderThreads" when not 0.
    unsigned threads = 0;
    RenderPassTable* outputs = nullptr;
    RenderIOInterface* io = nullptr;       // required: progress and cancel
    LayerObserver* observer = nullptr;     // the host's render view (image kinds)
    RunStatistics* statistics = nullptr;
    GatherEventHandler* gatherEvents = nullptr;
    IntersectionExtraDataHandler* extraDataRegistry = nullptr;
    // The run's services (every context carries them) and the integrators
    // above gi (null: none), usually both from one RenderServices.
    RunServices services{};
    const IntegratorFactory* integrators = nullptr;
    // The adaptive-occlusion prepass the scene's occlusion samplers left
    // pending at translation (null: none); the run's GI handler routes it
    // after its integrators' prepasses. Owned by the scene.
    OcclusionPrepassInterface* occlusionPrepass = nullptr;
};

// How a front-end kind uses the engine: data, not code.
struct EngineSetup {
    enum class Prepasses { Frame, Vertex, PointCloud };
    // How a missing camera is reported at construction.
    enum class Fallback { Warning, Silent, PointCloudErrors };

    Prepasses prepasses = Prepasses::Frame;
    Fallback fallback = Fallback::Warning;
    // Without a camera the kind cannot run: render, runPrepass and
    // runPrepassFinalize fail, and no photons are emitted.
    bool needsCamera = true;
    bool tileRenderer = false;
    // The texture bake: sampling mode 2 becomes 4, hard edges on.
    bool textureBakeSampling = false;
    CompleteGrid::NameSet excluded; // instances left out of the grid
};

// What one run needs, built in this order by the constructor: the settings
// copies (render threads at least 1, the request's camera and thread count
// applied), the camera fallback, the tile renderer, the GI handler (given
// the run's bake commands for its caches' vertex and point-cloud
// prepasses and the request's adaptive-occlusion prepass), gather event 0, the grid, then photon emission at once (pass
// and target "Null").
// The destructor fires gather event 1, then deletes the tile renderer, the
// GI handler and the grid.
//
// The protocol (runProtocol below, the only driver of it):
//   1. setOutputs; stop unless 0.
//   2. resetPrepasses; while nextPrepass: for each nextTarget (leaving the
//      loop when the run is aborted, or, for the texture bake, calling
//      clearDone before each instead): runPrepass (not 0: abort, stop),
//      clearDone; then runPrepassFinalize (not 0: abort, stop), clearDone.
//   3. reportGI; stop unless 0.
//   4. Unless the GI settings have enableGI and renderGIPrepassOnly set:
//      beginOutputs; for each nextOutput, for each nextTarget: render, then
//      the driver takes the result.
//   5. The run's statistics stop timing (they print when the driver asks).
class RenderEngine {
public:
    RenderEngine(const RenderRequest& request, const EngineSetup& setup);
    ~RenderEngine();
    RenderEngine(const RenderEngine&) = delete;
    RenderEngine& operator=(const RenderEngine&) = delete;

    // The pieces of a context beyond the engine's own (null: the scene's
    // light manager, no object-data cache, the frame settings copy and the
    // engine's extra data).
    struct ContextParts {
        LightManager* lights = nullptr;
        ObjectDataCache* cache = nullptr;
        const FrameSettingsBase* frame = nullptr;
        RenderExtraData* extraData = nullptr;
    };
    [[nodiscard]] RenderContext makeContext(const RenderPass& pass, const Camera* camera,
                                            const ContextParts& parts);
    [[nodiscard]] RenderContext makeContext(const RenderPass& pass, const Camera* camera);

    // The camera of "cameraName" (after the fallback), null when none.
    [[nodiscard]] const Camera* findCamera() const;
    // The same; when there is none: an ERROR naming it and null.
    [[nodiscard]] const Camera* requireCamera() const;

    // Keeps the outputs; a null or empty table gives `refusal` as WARNING
    // and false.
    [[nodiscard]] bool setOutputs(RenderPassTable* table, const char* refusal);
    void resetPrepasses() { prepassIndex = -1; }
    // The next prepass of the kind, begun as "GI Prepass"; targets restart.
    [[nodiscard]] bool nextPrepass();
    [[nodiscard]] int prepassCount() const;
    [[nodiscard]] int outputCount() const { return outputs.count(); }
    void beginOutputs() { outputs.begin(); }
    // The next output, begun under its name; targets restart.
    [[nodiscard]] RenderPass* nextOutput();
    // The current output; null, after an ERROR, before the first.
    [[nodiscard]] RenderPass* requireOutput() const;
    // `status` of a finished render of `output`, an error (with an ERROR
    // naming the pass) when the pass failed during it, so that the driver
    // keeps nothing it rendered.
    [[nodiscard]] FrontEndStatus outputStatus(const RenderPass& output, FrontEndStatus status) const;
    // Advances to target `targetIndex` + 1 of `count`; false past the last.
    [[nodiscard]] bool nextTargetIndex(int count);
    [[nodiscard]] int targetIndex() const { return target; }
    [[nodiscard]] int currentPrepass() const { return prepassIndex; }

    // The finalize command of the current prepass, run on this thread.
    [[nodiscard]] FrontEndStatus runPrepassFinalize();
    // The GI handler's report and, when only the prepasses render, the
    // integrator sizes.
    [[nodiscard]] FrontEndStatus reportGI();
    void reportIntegratorSizes();

    // Runs the frame-command list on the render command thread while this
    // thread waits in the observer's loop; the plain list on this thread.
    // Both then merge `context`'s rays and give the step's status: 1 when
    // aborted, 2 when a command failed, else 0.
    [[nodiscard]] FrontEndStatus runFrameCommands(CommandExecutor& executor, Frame& frame, RenderContext& context);
    [[nodiscard]] FrontEndStatus runCommands(CommandExecutor& executor, RenderContext& context);
    // The same for one plain command; none: nothing to do, 0.
    [[nodiscard]] FrontEndStatus runCommand(std::unique_ptr<CommandInterface> command, RenderContext& context);

    [[nodiscard]] Scene& getScene() const { return scene; }
    // The request's outputs, for setOutputs.
    [[nodiscard]] RenderPassTable* requestedOutputs() const { return requestOutputs; }
    [[nodiscard]] FrameSettings& frameSettings() { return frame; }
    [[nodiscard]] const FrameSettings& frameSettings() const { return frame; }
    [[nodiscard]] const AASettings& aaSettings() const { return aa; }
    [[nodiscard]] const GISettings& giSettings() const { return gi; }
    [[nodiscard]] const RenderSettings& renderSettings() const { return render; }
    [[nodiscard]] unsigned threads() const { return frame.renderThreads.get(); }
    // The workers the run starts its threads on (null: threads of their own).
    [[nodiscard]] ThreadPool* threadPool() const { return services.threads; }
    [[nodiscard]] RenderIOInterface& progress() const { return io; }
    [[nodiscard]] RunStatistics& getStatistics() const { return statistics; }
    [[nodiscard]] GatherEventHandler& getGatherEvents() const { return gatherEvents; }
    [[nodiscard]] IntersectionExtraDataHandler* registry() const { return extraDataRegistry; }
    [[nodiscard]] RenderExtraData& getExtraData() { return extraData; }
    [[nodiscard]] GlobalIlluminationHandler& getGIHandler() const { return *giHandler; }
    [[nodiscard]] const CompleteGrid& getGrid() const { return *grid; }
    // After instances' render flags changed between steps: the grid sees
    // them from the next step on.
    void refreshRenderFlags() { grid->refreshRenderFlags(); }
    [[nodiscard]] TileRenderer& getTileRenderer() const { return *tileRenderer; }
    [[nodiscard]] const CompleteGrid::NameSet& getExcluded() const { return setup.excluded; }
    // False when the request asks for tables that cannot fit or for a cache
    // file without a name (each refusal an ERROR naming its setting): no photons were emitted and the run
    // fails before its first step.
    [[nodiscard]] bool tablesFit() const { return fits; }

private:
    void adoptCamera();
    void emitPhotons();
    // The sizes of what the settings make the run allocate, each against
    // its budget, and a cache file asked for without a name.
    [[nodiscard]] bool checkTables() const;

    Scene& scene;
    EngineSetup setup;
    FrameSettings frame;
    AASettings aa;
    ADSSettings ads;
    GISettings gi;
    RenderSettings render;
    RunStatistics ownStatistics{"Run"};
    GatherEventHandler ownGatherEvents;
    IntersectionExtraDataHandler ownRegistry;
    RenderIOInterface& io;
    LayerObserver* observer;
    RunStatistics& statistics;
    GatherEventHandler& gatherEvents;
    IntersectionExtraDataHandler* extraDataRegistry;
    RunServices services;
    RenderPassTable* requestOutputs;
    RenderExtraData extraData;
    // Handed to the GI handler: the bake commands of its caches' prepasses.
    std::unique_ptr<BakePrepassCommands> bakeCommands;
    std::unique_ptr<TileRenderer> tileRenderer;
    std::unique_ptr<GlobalIlluminationHandler> giHandler;
    std::unique_ptr<CompleteGrid> grid;
    OutputCursor outputs;
    int prepassIndex = -1;
    int target = -1;
    bool fits = true;
};

// The operations every front-end kind runs the same way, over its engine.
// `Kind` is HLImageRender, HLVertexRender or HLPointCloudRender.
template <class Kind>
class EngineFrontEnd : public Kind {
public:
    EngineFrontEnd(const RenderRequest& request, const EngineSetup& setup) : engine(request, setup) {}

    void resetPrepasses() override { engine.resetPrepasses(); }
    [[nodiscard]] bool nextPrepass() override { return engine.nextPrepass(); }
    [[nodiscard]] FrontEndStatus runPrepassFinalize() override { return engine.runPrepassFinalize(); }
    [[nodiscard]] FrontEndStatus reportGI() override { return engine.reportGI(); }
    void beginOutputs() override { engine.beginOutputs(); }
    [[nodiscard]] RenderPass* nextOutput() override { return engine.nextOutput(); }
    [[nodiscard]] int prepassCount() override { return engine.prepassCount(); }
    [[nodiscard]] int outputCount() override { return engine.outputCount(); }
    [[nodiscard]] RenderEngine& getEngine() override { return engine; }

    void reportIntegratorSizes() { engine.reportIntegratorSizes(); }

protected:
    RenderEngine engine;
};

// A kind's two steps for the protocol: runPrepass and render with what the
// driver gives them, then what the driver does with each result.
class RunSteps {
public:
    virtual ~RunSteps() = default;
    [[nodiscard]] virtual FrontEndStatus prepass(const std::string& target) = 0;
    [[nodiscard]] virtual FrontEndStatus render(const RenderPass& output, const std::string& target) = 0;
};

struct RunOptions {
    // The texture-bake command's form of step 2: clearDone before each
    // prepass target instead of leaving the loop when aborted.
    bool clearBeforePrepass = false;
    // The interactive render: only the first output, with its one target.
    bool firstOutputOnly = false;
};

// Drives `frontEnd` through the protocol above; the first status that is
// not 0, else 0.
[[nodiscard]] FrontEndStatus runProtocol(HLRenderInterface& frontEnd, RunSteps& steps, const RunOptions& options = {});

// What a driver does with one target's result; not 0 stops the run.
using ImageResult = std::function<FrontEndStatus(const RenderPass& output, const std::string& target)>;
using CloudResult =
    std::function<FrontEndStatus(const RenderPass& output, const std::string& target, FloatArrayPointCloud& cloud)>;
// The input cloud of a point-cloud target (null: an ERROR, status 2).
using CloudSource = std::function<PointCloud*(const std::string& target)>;

// The protocol over the image, vertex and point-cloud kinds. The bakes make
// one cloud per output and target, of the output's wide-output float count
// (4 without one).
[[nodiscard]] FrontEndStatus runRequest(HLImageRender& frontEnd, Frame& frame, const ImageResult& result = {},
                                        const RunOptions& options = {});
[[nodiscard]] FrontEndStatus runRequest(HLVertexRender& frontEnd, const CloudResult& result,
                                        const RunOptions& options = {});
[[nodiscard]] FrontEndStatus runRequest(HLPointCloudRender& frontEnd, const CloudSource& input,
                                        const CloudResult& result, const RunOptions& options = {});

} // namespace kx
