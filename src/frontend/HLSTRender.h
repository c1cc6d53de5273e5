// The texture-bake front-end: per output pass and target texture, the
// target surfaces' texels baked through their UVs into the frame's layers.
#pragma once

#include "config/AASettings.h"
#include "config/ADSSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "config/SurfaceTransferSettings.h"
#include "config/TextureBakeSettings.h"
#include "frontend/FrontEndSteps.h"
#include "frontend/HLRenderInterface.h"
#include "frontend/RenderExtraData.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/RunServices.h"
#include "raytrace/UVLookup.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class RunStatistics;

namespace kx {

class Camera;
class CommandExecutor;
class CompleteGrid;
class GatherEventHandler;
class IntegratorFactory;
class GlobalIlluminationHandler;
class Instance;
class IntersectionExtraDataHandler;
class LayerObserver;
class RenderContext;
class RenderIOInterface;
class RenderPass;
class RenderPassTable;
class SampleGenerator;
class Scene;
class TileRenderer;
class UVTransform;

// One front-end per texture-bake request, driven on the host thread by the
// protocol of HLRenderInterface. The target textures are the entries of the
// surface-transfer settings' targets; render and runPrepass run their
// command lists on a render command thread. Status: 0 done, 1 stopped by
// the user, 2 error (a failed command, no camera or no target surfaces).
// A texture whose targets have source surfaces is a surface transfer.
class HLSTRender final : public HLImageRender {
public:
    // Copies every settings object; sampling mode 2 becomes the texture-bake
    // mode 4 and hard edges are on. The arguments as for the camera render.
    HLSTRender(Scene& scene, const FrameSettingsBase& frameSettings, const AASettingsBase& aaSettings,
               const ADSSettingsBase& adsSettings, const GISettingsBase& giSettings,
               const RenderSettingsBase& renderSettings, LayerObserver* observer, RenderIOInterface& io,
               const TextureBakeSettingsBase& bakeSettings, const SurfaceTransferSettingsBase& transferSettings,
               IntersectionExtraDataHandler* extraDataRegistry, RunStatistics& statistics,
               GatherEventHandler& gatherEvents, const RunServices& services,
               const IntegratorFactory* integrators = nullptr);
    ~HLSTRender() override;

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

    [[nodiscard]] FrontEndStatus render(Frame& frame) override;
    [[nodiscard]] FrontEndStatus runPrepass(Frame& frame) override;

    void reportIntegratorSizes();

    [[nodiscard]] const AASettingsBase& getAASettings() const { return aaSettings; }
    [[nodiscard]] const std::vector<UVLookupInstance>& getBakeInstances() const { return bakeInstances; }
    [[nodiscard]] bool isTransferMode() const { return transferMode; }
    [[nodiscard]] const CompleteGrid::NameSet& getExcludedTargets() const { return excludedTargets; }

private:
    // The current texture's resolution, render region and UV ranges; false
    // (with an ERROR) when it has no target surfaces or no camera is found.
    struct TexturePlan {
        Vec2<int> resolution;
        Region region;
        Vec4 uvRange;
        Vec4 regionUVRange;
        const Camera* camera = nullptr;
    };
    [[nodiscard]] bool planTexture(TexturePlan& plan) const;
    [[nodiscard]] FrontEndStatus stepStatus(bool commandsSucceeded) const;
    [[nodiscard]] bool runOnCommandThread(CommandExecutor& executor, Frame& frame);
    [[nodiscard]] RenderContext makeContext(const RenderPass& pass, const Camera* camera,
                                            const FrameSettingsBase& frame);
    void emitPhotons(const Camera* camera);
    // The texel generator, or the surface-transfer one when the texture's
    // targets have sources; `lookup` becomes its UV lookup.
    [[nodiscard]] std::unique_ptr<SampleGenerator> makeGenerator(const TexturePlan& plan,
                                                                 const FrameSettingsBase& textureFrame,
                                                                 const UVLookup*& lookup) const;
    // After premultiply: shape normalisation, bilinear, edge dilation and
    // the range remaps of `layerName`, as the bake settings ask.
    void addBakeFilters(CommandExecutor& executor, const UVLookup& lookup, const std::string& layerName,
                        const Region& region) const;

    Scene* scene;
    FrameSettings frameSettings;
    AASettings aaSettings;
    ADSSettings adsSettings;
    GISettings giSettings;
    RenderSettings renderSettings;
    TextureBakeSettings bakeSettings;
    SurfaceTransferSettings transferSettings;
    IntersectionExtraDataHandler* extraDataRegistry;
    RenderExtraData extraData;
    RenderIOInterface& io;
    LayerObserver* observer;
    RunStatistics& statistics;
    GatherEventHandler& gatherEvents;
    RunServices services;
    CompleteGrid::NameSet excludedTargets;
    std::unique_ptr<TileRenderer> tileRenderer;
    std::unique_ptr<GlobalIlluminationHandler> giHandler;
    std::unique_ptr<CompleteGrid> grid;
    std::vector<std::unique_ptr<UVTransform>> uvTransforms;
    int32_t targetIndex = -1;
    std::vector<const Instance*> targetInstances;
    std::vector<UVLookupInstance> bakeInstances;
    std::map<const Instance*, std::set<const Instance*>> sourcesByTarget;
    std::map<const Instance*, std::set<const Instance*>> envelopesByTarget;
    bool transferMode = false;
    OutputCursor outputs;
    int32_t prepassIndex = -1;
};

} // namespace kx
