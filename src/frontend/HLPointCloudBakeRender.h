// The point-cloud bake front-end: per output pass and bake target, the
// points of the target's input cloud shaded into an output cloud.
#pragma once

#include "config/PointCloudBakeSettings.h"
#include "config/VertexBakeSettings.h"
#include "frontend/RenderEngine.h"

#include <memory>
#include <string>

namespace kx {

class Instance;
class Shape;

// One front-end per point-cloud bake request over its engine; it needs no
// camera (a missing one is reported with ERRORs at construction and the
// bake runs on). Each render or prepass builds, for that call only, a shape
// of point primitives from the input cloud (with the scene's
// "KXDUMMYMATERIAL"), one instance of it placed by the cloud's matrix, and
// a copy of the light manager carrying the target's light links. Status: 0
// done, 1 stopped by the user, 2 error (a failed command, no dummy
// material).
class HLPointCloudBakeRender final : public EngineFrontEnd<HLPointCloudRender> {
public:
    HLPointCloudBakeRender(const RenderRequest& request, const PointCloudBakeSettingsBase& bakeSettings);

    [[nodiscard]] FrontEndStatus setOutputs(RenderPassTable* outputs) override;
    // The next target; `name` becomes its "input".
    [[nodiscard]] bool nextTarget(std::string& name) override;
    [[nodiscard]] int targetCount() override;

    // One output sample per input sample, carrying the input's index.
    [[nodiscard]] FrontEndStatus render(PointCloud& inputCloud, FloatArrayPointCloud& outputCloud) override;
    [[nodiscard]] FrontEndStatus runPrepass(PointCloud& inputCloud) override;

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
    [[nodiscard]] const PCBakeTarget* currentTarget() const;

    PointCloudBakeSettings bakeSettings;
    VertexBakeSettings vertexSettings;
};

} // namespace kx
