// The vertex-bake front-end: per output pass and target texture, the
// vertices of the target surfaces baked (or their sources' shading
// transferred onto them) into rows of floats per host vertex.
#pragma once

#include "config/ADSSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "config/SurfaceTransferSettings.h"
#include "config/VertexBakeSettings.h"
#include "frontend/FrontEndSteps.h"
#include "frontend/HLRenderInterface.h"
#include "frontend/RenderExtraData.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/RunServices.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class RunStatistics;

namespace kx {

class Camera;
class GatherEventHandler;
class GlobalIlluminationHandler;
class Instance;
class IntegratorFactory;
class IntersectionExtraDataHandler;
class LightManager;
class ObjectDataCache;
class RenderContext;
class RenderIOInterface;
class RenderPassTable;
class Scene;

// One front-end per vertex-bake request, driven on the host thread by the
// protocol of HLRenderInterface; its commands run on that thread and start
// their own bake threads. The targets are the entries of the surface-
// transfer settings' targets; a target surface with sources other than
// itself is left out of the grid and gets its sources' shading. Status: 0
// done, 1 stopped by the user, 2 error.
class HLVertexTransferRender final : public HLVertexRender {
public:
    using InstanceSets = std::map<const Instance*, std::set<const Instance*>>;

    // Copies every settings object; the rest is borrowed and must outlive
    // the front-end. Photons are emitted at once.
    HLVertexTransferRender(Scene& scene, const FrameSettingsBase& frameSettings, const ADSSettingsBase& adsSettings,
                           const GISettingsBase& giSettings, const RenderSettingsBase& renderSettings,
                           RenderIOInterface& io, const VertexBakeSettingsBase& vertexSettings,
                           const SurfaceTransferSettingsBase& transferSettings,
                           IntersectionExtraDataHandler* extraDataRegistry, RunStatistics& statistics,
                           GatherEventHandler& gatherEvents, const RunServices& services,
                           const IntegratorFactory* integrators = nullptr);
    ~HLVertexTransferRender() override;

    // No targets or an empty first target: "No shapes to bake, aborting
    // baking"; no outputs: "No output specified, aborting baking"; both 2.
    [[nodiscard]] FrontEndStatus setOutputs(RenderPassTable* outputs) override;
    void resetPrepasses() override;
    [[nodiscard]] bool nextPrepass() override;
    [[nodiscard]] FrontEndStatus runPrepassFinalize() override;
    [[nodiscard]] FrontEndStatus reportGI() override;
    void beginOutputs() override;
    [[nodiscard]] RenderPass* nextOutput() override;
    // The next target texture; `name` becomes its textureName.
    [[nodiscard]] bool nextTarget(std::string& name) override;
    [[nodiscard]] int prepassCount() override;
    [[nodiscard]] int outputCount() override;
    [[nodiscard]] int targetCount() override;

    // 0 also when a command failed or was stopped (io tells which); 2 when
    // the current target has no target surfaces or no camera is found.
    [[nodiscard]] FrontEndStatus render(FloatArrayPointCloud& cloud) override;
    [[nodiscard]] FrontEndStatus runPrepass() override;

    void reportIntegratorSizes();

    // The current target texture's target surfaces found in the scene.
    [[nodiscard]] const std::vector<const Instance*>& getTargetInstances() const { return targetInstances; }
    // The instances the GI prepasses sample; grows from target to target.
    [[nodiscard]] const std::vector<const Instance*>& getBakeInstances() const { return bakeInstances; }
    [[nodiscard]] const InstanceSets& getSources() const { return sources; }
    [[nodiscard]] const CompleteGrid::NameSet& getExcludedTargets() const { return excludedTargets; }
    [[nodiscard]] const CompleteGrid& getGrid() const { return *grid; }

private:
    // The current texture's camera, or null after an ERROR when there is
    // no target surface or no camera.
    [[nodiscard]] const Camera* checkTarget() const;
    [[nodiscard]] RenderContext makeContext(const RenderPass& pass, const Camera* camera, LightManager* lights,
                                            ObjectDataCache* cache, RenderExtraData* data);

    Scene* scene;
    FrameSettings frameSettings;
    ADSSettings adsSettings;
    GISettings giSettings;
    RenderSettings renderSettings;
    IntersectionExtraDataHandler* extraDataRegistry;
    RenderExtraData extraData;
    RenderIOInterface& io;
    VertexBakeSettings vertexSettings;
    SurfaceTransferSettings transferSettings;
    RunStatistics& statistics;
    GatherEventHandler& gatherEvents;
    RunServices services;
    CompleteGrid::NameSet excludedTargets;
    std::unique_ptr<GlobalIlluminationHandler> giHandler;
    std::unique_ptr<CompleteGrid> grid;
    int32_t targetIndex = -1;
    std::vector<const Instance*> targetInstances;
    std::vector<const Instance*> bakeInstances;
    InstanceSets sources;
    InstanceSets envelopes;
    OutputCursor outputs;
    int32_t prepassIndex = -1;
};

} // namespace kx
