// The point-cloud bake front-end: per output pass and bake target, the
// points of the target's input cloud shaded into an output cloud.
#pragma once

#include "config/ADSSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/PointCloudBakeSettings.h"
#include "config/RenderSettings.h"
#include "config/VertexBakeSettings.h"
#include "frontend/FrontEndSteps.h"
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
class CompleteGrid;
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
class Shape;

// One front-end per point-cloud bake request, driven on the host thread by
// the protocol of HLRenderInterface. Each render or prepass builds, for that
// call only, a shape of point primitives from the input cloud (with the
// scene's "KXDUMMYMATERIAL"), one instance of it placed by the cloud's
// matrix, and a copy of the light manager carrying the target's light
// links. Status: 0 done (also after a cancelled bake), 1 stopped by the
// user (finalize), 2 error.
class HLPointCloudBakeRender final : public HLPointCloudRender {
public:
    // Copies every settings object; the rest is borrowed and must outlive
    // the front-end. Photons are emitted at once.
    HLPointCloudBakeRender(Scene& scene, const FrameSettingsBase& frameSettings, const ADSSettingsBase& adsSettings,
                           const GISettingsBase& giSettings, const RenderSettingsBase& renderSettings,
                           RenderIOInterface& io, const PointCloudBakeSettingsBase& bakeSettings,
                           IntersectionExtraDataHandler* extraDataRegistry, RunStatistics& statistics,
                           GatherEventHandler& gatherEvents, const RunServices& services,
                           const IntegratorFactory* integrators = nullptr);
    ~HLPointCloudBakeRender() override;

    [[nodiscard]] FrontEndStatus setOutputs(RenderPassTable* outputs) override;
    void resetPrepasses() override;
    [[nodiscard]] bool nextPrepass() override;
    [[nodiscard]] FrontEndStatus runPrepassFinalize() override;
    [[nodiscard]] FrontEndStatus reportGI() override;
    void beginOutputs() override;
    [[nodiscard]] RenderPass* nextOutput() override;
    // The next target; `name` becomes its "input".
    [[nodiscard]] bool nextTarget(std::string& name) override;
    [[nodiscard]] int prepassCount() override;
    [[nodiscard]] int outputCount() override;
    [[nodiscard]] int targetCount() override;

    // One output sample per input sample, carrying the input's index.
    [[nodiscard]] FrontEndStatus render(PointCloud& inputCloud, FloatArrayPointCloud& outputCloud) override;
    [[nodiscard]] FrontEndStatus runPrepass(PointCloud& inputCloud) override;

    void reportIntegratorSizes();
    // The current target's "outputFile"; empty before the first target.
    void getOutputFileName(std::string& name) const;

private:
    // What one render or prepass builds over the input cloud.
    struct DummyObjects {
        std::unique_ptr<Shape> shape;
        std::unique_ptr<Instance> instance;
        std::unique_ptr<LightManager> lights;
        size_t pointCount = 0;
    };
    [[nodiscard]] bool makeDummyObjects(PointCloud& inputCloud, DummyObjects& objects) const;
    [[nodiscard]] RenderContext makeContext(const RenderPass& pass, const Camera* camera, LightManager* lights,
                                            ObjectDataCache* cache, RenderExtraData* data);
    [[nodiscard]] const PCBakeTarget* currentTarget() const;

    Scene* scene;
    FrameSettings frameSettings;
    ADSSettings adsSettings;
    GISettings giSettings;
    RenderSettings renderSettings;
    PointCloudBakeSettings bakeSettings;
    VertexBakeSettings vertexSettings;
    IntersectionExtraDataHandler* extraDataRegistry;
    RenderExtraData extraData;
    RenderIOInterface& io;
    RunStatistics& statistics;
    GatherEventHandler& gatherEvents;
    RunServices services;
    std::unique_ptr<GlobalIlluminationHandler> giHandler;
    std::unique_ptr<CompleteGrid> grid;
    OutputCursor outputs;
    int32_t targetIndex = -1;
    int32_t prepassIndex = -1;
};

} // namespace kx
