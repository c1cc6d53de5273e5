// The camera-render front-end: the current render layer's passes rendered
// through the scene camera after the GI prepasses and photon emission.
#pragma once

#include "config/AASettings.h"
#include "config/ADSSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "frontend/HLRenderInterface.h"
#include "frontend/RenderExtraData.h"
#include "raytrace/RunServices.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class RunStatistics;

namespace kx {

class Camera;
class CommandExecutor;
class CompleteGrid;
class GatherEventHandler;
class IntegratorFactory;
class GlobalIlluminationHandler;
class IntersectionExtraDataHandler;
class LayerObserver;
class RenderContext;
class RenderIOInterface;
class RenderPass;
class RenderPassTable;
class Scene;
class TileRenderer;

// Used by the interactive and batch render commands: one front-end per
// request, driven on the host thread by the protocol of HLRenderInterface.
// Each prepass and each output has one target, "shape". render and
// runPrepass run their command lists on a render command thread while the
// host thread waits in the observer's wait loop; the status they return is
// 1 when the run was stopped by the user, 2 when a command failed or there
// is no camera, else 0.
class HLRenderRender final : public HLImageRender {
public:
    // Copies the five settings objects (later changes to the caller's do not
    // reach the front-end; a render thread count below 1 becomes 1), finds
    // the camera (the first of the scene, with a WARNING, when the named one
    // is missing, and then renamed to it in the copy; none, with an ERROR,
    // in a scene without cameras), and builds the tile renderer, the GI
    // handler (then gather event 0) and the grid, reporting progress on io.
    // Photon emission runs at once when the GI handler has photon commands,
    // recorded under the pass and target "Null" (not without a camera).
    // `scene`, `io`, `statistics` and `gatherEvents` must outlive the
    // front-end; `observer` (the host's render view) and
    // `extraDataRegistry` may be null. None is owned. Every context of the
    // run carries a copy of `services` (whose implementations must outlive
    // the front-end); a service it lacks is reported once, when first
    // needed. `integrators` (not owned; null: the base factory, which makes
    // no photon map) gives the GI handler the integrators that live above
    // it; it is used only while the constructor runs.
    HLRenderRender(Scene& scene, const FrameSettingsBase& frameSettings, const AASettingsBase& aaSettings,
                   const ADSSettingsBase& adsSettings, const GISettingsBase& giSettings,
                   const RenderSettingsBase& renderSettings, LayerObserver* observer, RenderIOInterface& io,
                   IntersectionExtraDataHandler* extraDataRegistry, RunStatistics& statistics,
                   GatherEventHandler& gatherEvents, const RunServices& services,
                   const IntegratorFactory* integrators = nullptr);
    // Fires gather event 1, then deletes the tile renderer, the GI handler
    // and the grid, in that order.
    ~HLRenderRender() override;

    // 2 with a WARNING for a null or empty table.
    [[nodiscard]] FrontEndStatus setOutputs(RenderPassTable* outputs) override;
    void resetPrepasses() override;
    [[nodiscard]] bool nextPrepass() override;
    // Runs the GI handler's finalize command of the current prepass, if it
    // has one, on the calling thread.
    [[nodiscard]] FrontEndStatus runPrepassFinalize() override;
    // The GI handler's settings report (and, when only the GI prepasses
    // render, the integrator sizes); 2 when the report fails.
    [[nodiscard]] FrontEndStatus reportGI() override;
    // Outputs come in pass-name order.
    void beginOutputs() override;
    [[nodiscard]] RenderPass* nextOutput() override;
    [[nodiscard]] bool nextTarget(std::string& name) override;
    [[nodiscard]] int prepassCount() override;
    [[nodiscard]] int outputCount() override;
    [[nodiscard]] int targetCount() override { return 1; }

    // The current output into the layer of its name, then, unless the
    // frame setting premultiply is on, the premultiply filter, then one
    // output-shader command per output shader of the camera.
    [[nodiscard]] FrontEndStatus render(Frame& frame) override;
    // The GI handler's frame prepass of the current prepass index.
    [[nodiscard]] FrontEndStatus runPrepass(Frame& frame) override;

    // Adds the integrators' point counts and sizes that are not zero to the
    // current target of the run statistics.
    void reportIntegratorSizes();

    // The front-end's own settings copies.
    [[nodiscard]] const FrameSettingsBase& getFrameSettings() const { return frameSettings; }
    [[nodiscard]] const CompleteGrid* getGrid() const { return grid.get(); }
    [[nodiscard]] GlobalIlluminationHandler* getGIHandler() const { return giHandler.get(); }
    [[nodiscard]] RenderExtraData& getExtraData() { return extraData; }

private:
    // The camera named in the frame settings copy; an ERROR naming it and
    // null when the scene has none of that name.
    [[nodiscard]] const Camera* findCamera() const;
    // The status of a finished step: 1 when io reports an abort, else 2
    // when a command failed, else 0.
    [[nodiscard]] FrontEndStatus stepStatus(bool commandsSucceeded) const;
    // Runs the executor's frame commands on a render command thread while
    // this thread waits in the observer's loop; true when no command failed.
    [[nodiscard]] bool runOnCommandThread(CommandExecutor& executor, Frame& frame);
    // A context over the front-end's grid, settings, GI handler and store,
    // without an object-data cache.
    [[nodiscard]] RenderContext makeContext(const RenderPass& pass, const Camera* camera);
    // Runs and deletes the GI handler's photon commands, if any.
    void emitPhotons(const Camera* camera);

    int32_t targetCounter = 0;
    Scene* scene;
    FrameSettings frameSettings;
    AASettings aaSettings;
    ADSSettings adsSettings;
    GISettings giSettings;
    RenderSettings renderSettings;
    IntersectionExtraDataHandler* extraDataRegistry;
    RenderExtraData extraData;
    RenderIOInterface& io;
    LayerObserver* observer;
    RunStatistics& statistics;
    GatherEventHandler& gatherEvents;
    RunServices services;
    std::unique_ptr<TileRenderer> tileRenderer;
    std::unique_ptr<GlobalIlluminationHandler> giHandler;
    std::unique_ptr<CompleteGrid> grid;
    RenderPassTable* outputs = nullptr;
    std::map<std::string, std::unique_ptr<RenderPass>>::const_iterator outputIterator;
    bool outputsBegun = false; // outputIterator is valid
    RenderPass* currentOutput = nullptr;
    int32_t prepassIndex = -1;
};

} // namespace kx
