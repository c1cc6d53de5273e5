// The vertex-bake front-end: per output pass and target texture, the
// vertices of the target surfaces baked (or their sources' shading
// transferred onto them) into rows of floats per host vertex.
#pragma once

#include "config/SurfaceTransferSettings.h"
#include "config/VertexBakeSettings.h"
#include "frontend/RenderEngine.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kx {

class Instance;

// One front-end per vertex-bake request over its engine (the camera
// fallback warns only when "orthoRefl" is on); its commands run on the
// calling thread and start their own bake threads. The targets are the
// entries of the surface-transfer settings' targets; a target surface with
// sources other than itself is left out of the grid and gets its sources'
// shading. Status: 0 done, 1 stopped by the user, 2 error (a failed
// command, no camera or no target surfaces).
class HLVertexTransferRender final : public EngineFrontEnd<HLVertexRender> {
public:
    using InstanceSets = std::map<const Instance*, std::set<const Instance*>>;

    HLVertexTransferRender(const RenderRequest& request, const VertexBakeSettingsBase& vertexSettings,
                           const SurfaceTransferSettingsBase& transferSettings);

    // No targets or an empty first target: "No shapes to bake, aborting
    // baking"; no outputs: "No output specified, aborting baking"; both 2.
    [[nodiscard]] FrontEndStatus setOutputs(RenderPassTable* outputs) override;
    // The next target texture; `name` becomes its textureName.
    [[nodiscard]] bool nextTarget(std::string& name) override;
    [[nodiscard]] int targetCount() override { return static_cast<int>(transferSettings.targets.size()); }

    [[nodiscard]] FrontEndStatus render(FloatArrayPointCloud& cloud) override;
    [[nodiscard]] FrontEndStatus runPrepass() override;

    // The current target texture's target surfaces found in the scene.
    [[nodiscard]] const std::vector<const Instance*>& getTargetInstances() const { return targetInstances; }
    // The instances the GI prepasses sample; grows from target to target.
    [[nodiscard]] const std::vector<const Instance*>& getBakeInstances() const { return bakeInstances; }
    [[nodiscard]] const InstanceSets& getSources() const { return sources; }
    [[nodiscard]] const CompleteGrid::NameSet& getExcludedTargets() const { return engine.getExcluded(); }
    [[nodiscard]] const CompleteGrid& getGrid() const { return engine.getGrid(); }

private:
    // The current texture's camera, or null after an ERROR when there is
    // no target surface or no camera.
    [[nodiscard]] const Camera* checkTarget() const;

    VertexBakeSettings vertexSettings;
    SurfaceTransferSettings transferSettings;
    std::vector<const Instance*> targetInstances;
    std::vector<const Instance*> bakeInstances;
    InstanceSets sources;
    InstanceSets envelopes;
};

} // namespace kx
