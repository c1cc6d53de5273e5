// The bake commands the cache integrators' vertex and point-cloud prepasses
// run. They live above gi (with the front-ends), so the run hands an
// implementation to its GI handler (GlobalIlluminationHandler::
// setBakePrepassCommands).
#pragma once

#include <memory>
#include <string>

namespace kx {

class CommandInterface;
class IntersectionExtraDataHandler;
class PointCloudBakeSampleSet;
class PointCloudBakeSettingsBase;
class RenderContext;
class VertexBakeOperator;
class VertexBakeSettingsBase;
class VertexSampleGenerator;
class VertexSampleSet;

// Everything handed in is borrowed and must outlive the command made.
class BakePrepassCommands {
public:
    virtual ~BakePrepassCommands() = default;

    // A vertex bake over `set` through `generator`, running `op` at each
    // sample point.
    [[nodiscard]] virtual std::unique_ptr<CommandInterface> createVertexBakeCommand(
        VertexSampleSet& set, VertexSampleGenerator& generator, VertexBakeOperator& op, RenderContext& context,
        const VertexBakeSettingsBase& settings, IntersectionExtraDataHandler* extra, const std::string& label,
        const std::string& name) = 0;
    // A point-cloud bake over `set`, running `op` at each point.
    [[nodiscard]] virtual std::unique_ptr<CommandInterface> createPointCloudBakeCommand(
        PointCloudBakeSampleSet& set, const PointCloudBakeSettingsBase* settings, VertexBakeOperator& op,
        RenderContext& context, IntersectionExtraDataHandler* extra, const std::string& label,
        const std::string& name) = 0;
};

} // namespace kx
