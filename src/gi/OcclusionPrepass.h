// The process-wide adaptive-occlusion prepass, which GI prepass routing
// runs after the integrators' own prepasses. The adaptive occlusion
// integrators of the shading nodes share it across every job of the
// process.
#pragma once

#include <memory>

namespace kx {

class CommandInterface;
class FrameCommand;
class GatherEventHandler;
class IntersectionExtraDataHandler;
class PointCloudBakeSampleSet;
class PointCloudBakeSettingsBase;
class RenderContext;
class SampleGenerator;
class Scene;
class VertexBakeSettingsBase;
class VertexSampleGenerator;
class VertexSampleSet;

// Makes the prepass commands while an adaptive occlusion integrator is
// active; the caller owns each command. Arguments as for the integrators'
// own prepass commands.
class OcclusionPrepassInterface {
public:
    virtual ~OcclusionPrepassInterface() = default;

    [[nodiscard]] virtual std::unique_ptr<FrameCommand> createFramePrepassCommand(
        RenderContext& renderContext, const Scene& scene, GatherEventHandler* events,
        IntersectionExtraDataHandler* extra, SampleGenerator* generator) = 0;
    [[nodiscard]] virtual std::unique_ptr<CommandInterface> createVertexPrepassCommand(
        RenderContext& renderContext, const Scene& scene, GatherEventHandler* events,
        IntersectionExtraDataHandler* extra, VertexSampleSet* workQueue, VertexSampleGenerator* generator,
        const VertexBakeSettingsBase* settings) = 0;
    [[nodiscard]] virtual std::unique_ptr<CommandInterface> createPointCloudPrepassCommand(
        RenderContext& renderContext, const Scene& scene, GatherEventHandler* events,
        IntersectionExtraDataHandler* extra, PointCloudBakeSampleSet* workSet,
        const PointCloudBakeSettingsBase* settingsRef, const VertexBakeSettingsBase* settings) = 0;
};

// Makes `prepass` (not owned; null clears it) the pending adaptive-occlusion
// prepass. Set when an adaptive occlusion integrator is initialised and
// cleared when it is destroyed, on the thread that prepares or tears down
// the job.
void setOcclusionPrepass(OcclusionPrepassInterface* prepass);

// Whether an adaptive-occlusion prepass is pending.
[[nodiscard]] bool needsOcclusionPrepass();

// The pending prepass's command of each kind; null when none is pending.
[[nodiscard]] std::unique_ptr<FrameCommand> createOcclusionFramePrepassCommand(RenderContext& renderContext,
                                                                               const Scene& scene,
                                                                               GatherEventHandler* events,
                                                                               IntersectionExtraDataHandler* extra,
                                                                               SampleGenerator* generator);
[[nodiscard]] std::unique_ptr<CommandInterface> createOcclusionVertexPrepassCommand(
    RenderContext& renderContext, const Scene& scene, GatherEventHandler* events, IntersectionExtraDataHandler* extra,
    VertexSampleSet* workQueue, VertexSampleGenerator* generator, const VertexBakeSettingsBase* settings);
[[nodiscard]] std::unique_ptr<CommandInterface> createOcclusionPointCloudPrepassCommand(
    RenderContext& renderContext, const Scene& scene, GatherEventHandler* events, IntersectionExtraDataHandler* extra,
    PointCloudBakeSampleSet* workSet, const PointCloudBakeSettingsBase* settingsRef,
    const VertexBakeSettingsBase* settings);

} // namespace kx
