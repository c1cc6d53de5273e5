// The path-tracer cache's prepasses over bake points: paths traced from
// every vertex sample or point of a bake set by the pre-renderer, to fill
// the cache before the bake proper.
#pragma once

#include "frontend/interfaces/CommandInterface.h"
#include "gi/VertexBakeOperator.h"

#include <string>

namespace kx {

class IntersectionExtraDataHandler;
class PathTracerCache;
class PathTracerPreRendererInterface;
class PointCloudBakeSampleSet;
class PointCloudBakeSettingsBase;
class RenderContext;
class VertexBakeSettingsBase;
class VertexSampleGenerator;
class VertexSampleSet;

// The mean of `pathsPerSample` paths per point (a fractional part traced
// with that probability); black below 0.00001. Shared read-only by the
// threads of a prepass.
class VertexBakePathTraceOperator final : public VertexBakeOperator {
public:
    VertexBakePathTraceOperator(PathTracerPreRendererInterface& preRenderer, float pathsPerSample)
        : preRenderer(preRenderer), pathsPerSample(pathsPerSample) {}
    void operate(ShaderContext& context, Color* out, void* extra) override;

private:
    PathTracerPreRendererInterface& preRenderer;
    float pathsPerSample;
};

// "Path Tracer Prepass (Vertex)": vertex bake threads over a set without
// accumulation, shading with the path-trace operator ("ptAccuracy" paths).
// Everything given is borrowed; the cache is kept, not used.
class VertexPathTraceCommand final : public CommandInterface {
public:
    VertexPathTraceCommand(VertexSampleSet& set, const VertexSampleGenerator& generator,
                           PathTracerPreRendererInterface& preRenderer, PathTracerCache* cache, RenderContext& context,
                           const VertexBakeSettingsBase& vertexSettings, IntersectionExtraDataHandler* registry,
                           std::string label);
    // True when done or switched off; false for an empty set (an ERROR) or
    // when the user stopped it.
    bool execute(RenderIOInterface& io) override;
    [[nodiscard]] PathTracerCache* getCache() const { return cache; }

private:
    VertexSampleSet& set;
    const VertexSampleGenerator& generator;
    PathTracerPreRendererInterface& preRenderer;
    PathTracerCache* cache;
    RenderContext& context;
    const VertexBakeSettingsBase& vertexSettings;
    IntersectionExtraDataHandler* registry;
    std::string label;
};

// "Path Tracer Prepass (Point Cloud)": the same over a point-cloud set that
// stores nothing.
class PointCloudPathTraceCommand final : public CommandInterface {
public:
    PointCloudPathTraceCommand(PointCloudBakeSampleSet& set, const PointCloudBakeSettingsBase* settingsRef,
                               PathTracerPreRendererInterface& preRenderer, PathTracerCache* cache, RenderContext& context,
                               IntersectionExtraDataHandler* registry, std::string label);
    // True when done, switched off or without points; false when the user
    // stopped it.
    bool execute(RenderIOInterface& io) override;
    [[nodiscard]] PathTracerCache* getCache() const { return cache; }
    void setPollPause(float seconds) { pause = seconds; }

private:
    PointCloudBakeSampleSet& set;
    const PointCloudBakeSettingsBase* settingsRef;
    PathTracerPreRendererInterface& preRenderer;
    PathTracerCache* cache;
    RenderContext& context;
    IntersectionExtraDataHandler* registry;
    std::string label;
    float pause = 0.25f;
};

} // namespace kx
