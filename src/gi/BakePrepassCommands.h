// The bake commands the cache integrators' vertex and point-cloud prepasses
// run, and the path-tracer cache's path-trace commands over bake points. They live above gi (with the front-ends), so the run hands an
// implementation to its GI handler (GlobalIlluminationHandler::
// setBakePrepassCommands).
#pragma once

#include <memory>
#include <string>

namespace kx {

class CommandInterface;
class IntersectionExtraDataHandler;
class PathTracerCache;
class PathTracerPreRendererInterface;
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
    // The path-tracer cache's prepasses: `preRenderer` traces paths from
    // every sample point of `set`; the command keeps `cache`, which owns the
    // pre-renderer.
    [[nodiscard]] virtual std::unique_ptr<CommandInterface> createVertexPathTraceCommand(
        VertexSampleSet& set, const VertexSampleGenerator& generator, PathTracerPreRendererInterface& preRenderer,
        PathTracerCache* cache, RenderContext& context, const VertexBakeSettingsBase& settings,
        IntersectionExtraDataHandler* extra, const std::string& label) = 0;
    [[nodiscard]] virtual std::unique_ptr<CommandInterface> createPointCloudPathTraceCommand(
        PointCloudBakeSampleSet& set, const PointCloudBakeSettingsBase* settings,
        PathTracerPreRendererInterface& preRenderer, PathTracerCache* cache, RenderContext& context,
        IntersectionExtraDataHandler* extra, const std::string& label) = 0;
};

} // namespace kx
