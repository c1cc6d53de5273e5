// The adaptive-occlusion prepass, which GI prepass routing runs after the
// integrators' own prepasses. A GI handler holds the one pending for its
// job (GlobalIlluminationHandler::setOcclusionPrepass); the adaptive
// occlusion integrators initialised with that handler share it.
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

    [[nodiscard]] virtual std::unique_ptr<FrameCommand>
    createOcclusionFramePrepassCommand(RenderContext& renderContext, const Scene& scene, GatherEventHandler* events,
                                       IntersectionExtraDataHandler* extra, SampleGenerator* generator) = 0;
    [[nodiscard]] virtual std::unique_ptr<CommandInterface>
    createOcclusionVertexPrepassCommand(RenderContext& renderContext, const Scene& scene, GatherEventHandler* events,
                                        IntersectionExtraDataHandler* extra, VertexSampleSet* workQueue,
                                        VertexSampleGenerator* generator, const VertexBakeSettingsBase* settings) = 0;
    [[nodiscard]] virtual std::unique_ptr<CommandInterface> createOcclusionPointCloudPrepassCommand(
        RenderContext& renderContext, const Scene& scene, GatherEventHandler* events,
        IntersectionExtraDataHandler* extra, PointCloudBakeSampleSet* workSet,
        const PointCloudBakeSettingsBase* settingsRef, const VertexBakeSettingsBase* settings) = 0;
};

} // namespace kx
