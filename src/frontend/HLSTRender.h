// The texture-bake front-end: per output pass and target texture, the
// target surfaces' texels baked through their UVs into the frame's layers.
#pragma once

#include "config/SurfaceTransferSettings.h"
#include "config/TextureBakeSettings.h"
#include "frontend/RenderEngine.h"
#include "raytrace/UVLookup.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kx {

class Instance;
class SampleGenerator;
class UVTransform;

// One front-end per texture-bake request over its engine (sampling mode 2
// becomes the texture-bake mode 4, hard edges on; the camera fallback warns
// unless "orthoRefl" is on). The target textures are the entries of the
// surface-transfer settings' targets; a texture whose targets have source
// surfaces is a surface transfer, and those targets are left out of the
// grid. render and runPrepass run their command lists on the render command
// thread. Status: 0 done, 1 stopped by the user, 2 error (a failed command,
// no camera or no target surfaces).
class HLSTRender final : public EngineFrontEnd<HLImageRender> {
public:
    HLSTRender(const RenderRequest& request, const TextureBakeSettingsBase& bakeSettings,
               const SurfaceTransferSettingsBase& transferSettings);
    ~HLSTRender() override;

    [[nodiscard]] FrontEndStatus setOutputs(RenderPassTable* outputs) override;
    // The next target texture; `name` becomes its textureName.
    [[nodiscard]] bool nextTarget(std::string& name) override;
    [[nodiscard]] int targetCount() override { return static_cast<int>(transferSettings.targets.size()); }

    [[nodiscard]] FrontEndStatus render(Frame& frame) override;
    [[nodiscard]] FrontEndStatus runPrepass(Frame& frame) override;

    [[nodiscard]] const AASettingsBase& getAASettings() const { return engine.aaSettings(); }
    [[nodiscard]] const std::vector<UVLookupInstance>& getBakeInstances() const { return current.bakeInstances; }
    // The instances that make up the current target texture.
    [[nodiscard]] const std::vector<const Instance*>& targetInstances() const { return current.targetInstances; }
    [[nodiscard]] bool isTransferMode() const { return current.transferMode; }
    [[nodiscard]] const CompleteGrid::NameSet& getExcludedTargets() const { return engine.getExcluded(); }

private:
    // The current texture's frame settings (size, region, depth layer), UV
    // ranges and camera; false (with an ERROR) when it has no target
    // surfaces or no camera is found.
    struct TexturePlan {
        explicit TexturePlan(const FrameSettingsBase& base) : frame(base) {}
        FrameSettings frame;
        Region region{};
        Vec4 uvRange;
        Vec4 regionUVRange;
        const Camera* camera = nullptr;
    };
    [[nodiscard]] bool planTexture(TexturePlan& plan) const;
    // The texel generator, or the surface-transfer one when the texture's
    // targets have sources; `lookup` becomes its UV lookup.
    [[nodiscard]] std::unique_ptr<SampleGenerator> makeGenerator(const TexturePlan& plan,
                                                                 const UVLookup*& lookup) const;
    // After premultiply: shape normalisation, bilinear, edge dilation and
    // the range remaps of `layerName`, as the bake settings ask.
    void addBakeFilters(CommandExecutor& executor, const UVLookup& lookup, const std::string& layerName,
                        const Region& region) const;

    TextureBakeSettings bakeSettings;
    SurfaceTransferSettings transferSettings;
    std::vector<std::unique_ptr<UVTransform>> uvTransforms;
    // The current texture's targets, rebuilt by each nextTarget.
    struct Texture {
        std::vector<const Instance*> targetInstances;
        std::vector<UVLookupInstance> bakeInstances;
        std::map<const Instance*, std::set<const Instance*>> sourcesByTarget;
        std::map<const Instance*, std::set<const Instance*>> envelopesByTarget;
        bool transferMode = false;
    } current;
};

} // namespace kx
