/*
 * Traces paths from vertex samples or cloud points before the bake proper. Each command's execute
 * resets its set, reads the path count from the context and starts bake threads that share one
 * VertexBakePathTraceOperator. That operator calls the pre-renderer for each path and averages the
 * colours. The two commands differ in their sample set and in how they treat an empty one.
 */
#include "frontend/PathTracePrepass.h"

#include "config/FrameSettings.h"
#include "core/Log.h"
#include "frontend/PointCloudBakeCommand.h"
#include "frontend/PointCloudBakeSampleSet.h"
#include "frontend/VertexBakeCommand.h"
#include "frontend/VertexSampleSet.h"
#include "gi/GlobalIlluminationHandler.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "sampling/PathTracerPreRendererInterface.h"

namespace kx {

namespace {

constexpr int kChannel = 5;
// Serves both as the smallest path count worth tracing and as the smallest fractional part that
// counts, which filters out rounding residue.
constexpr float kFewestPaths = 0.00001f;

// The count is read when a command executes, not when it is built. Without a GI handler it is one
// path per sample.
float pathsOf(const RenderContext& context) { return context.giHandler ? context.giHandler->ptAccuracy.get() : 1.0f; }

unsigned threadsOf(const RenderContext& context) {
    return context.frameSettings ? context.frameSettings->renderThreads.get() : 1u;
}

} // namespace

void VertexBakePathTraceOperator::operate(ShaderContext& context, Color* out, void*) {
    Color sum(0.0f, 0.0f, 0.0f, 0.0f);
    const float p = pathsPerSample;
    // Also keeps the division below away from zero, so a count under the limit gives black with
    // zero alpha.
    if (p >= kFewestPaths) {
        const auto whole = static_cast<int>(p);
        const auto add = [&] {
            uint32_t pathLength = 0;
            const Color c = preRenderer.shadePath(context, pathLength);
            sum = Color(sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + c.a);
        };
        for (int k = 0; k < whole; ++k) add();
        // With p = 2.3, two paths are traced for certain and a third when the random number is at
        // most about 0.3. That makes 2.3 paths on average over many points.
        const float fraction = p - static_cast<float>(whole);
        if (fraction > kFewestPaths && context.renderContext &&
            !(fraction < context.renderContext->getRandom().nextFloatClamped()))
            add();
        // Divides by p and not by the number of paths traced, which keeps the average over many
        // points right. With p = 0.5, about half the points trace one path and return twice its
        // colour, while the others return black.
        sum = Color(sum.r / p, sum.g / p, sum.b / p, sum.a / p);
    }
    // The paths are traced even when no result is wanted, because filling the cache is the purpose
    // of the prepass.
    if (out) *out = sum;
}

VertexPathTraceCommand::VertexPathTraceCommand(VertexSampleSet& set, const VertexSampleGenerator& generator,
                                               PathTracerPreRendererInterface& preRenderer, PathTracerCache* cache,
                                               RenderContext& context, const VertexBakeSettingsBase& vertexSettings,
                                               IntersectionExtraDataHandler* registry, std::string label)
    : CommandInterface("Path Tracer Prepass (Vertex)", INFO, false), set(set), generator(generator),
      preRenderer(preRenderer), cache(cache), context(context), vertexSettings(vertexSettings), registry(registry),
      label(std::move(label)) {}

bool VertexPathTraceCommand::execute(RenderIOInterface& io) {
    // A disabled prepass counts as success and returns before touching the progress display or the
    // sample set.
    if (!preRenderer.isPrepassEnabled()) return true;
    io.setLabel(label);
    io.beginProgress();
    set.reset();
    // The executor ends the progress span of a failed command.
    if (!hasVertexWork(set)) return false;
    const float paths = pathsOf(context);
    printMessage(INFO, kChannel, "Rendering Path Tracer prepass (%d instances)", set.instanceCount());
    printMessage(INFO, kChannel, "Number of paths per vertex sample : %f", static_cast<double>(paths));
    // Lives on this stack and is used by reference, so the bake threads have to be finished when
    // the next call returns.
    VertexBakePathTraceOperator tracer(preRenderer, paths);
    const bool result = runVertexBakeThreads(bakeThreadCount(threadsOf(context)), set, generator, tracer,
                                             vertexSettings, context, registry, io);
    io.endProgress();
    return result;
}

PointCloudPathTraceCommand::PointCloudPathTraceCommand(PointCloudBakeSampleSet& set,
                                                       const PointCloudBakeSettingsBase* settingsRef,
                                                       PathTracerPreRendererInterface& preRenderer, PathTracerCache* cache,
                                                       RenderContext& context, IntersectionExtraDataHandler* registry,
                                                       std::string label)
    : CommandInterface("Path Tracer Prepass (Point Cloud)", INFO, false), set(set), settingsRef(settingsRef),
      preRenderer(preRenderer), cache(cache), context(context), registry(registry), label(std::move(label)) {}

// Unlike the vertex command, this has no check for an empty set: it goes straight on to the
// threads, and having no points is not a failure.
bool PointCloudPathTraceCommand::execute(RenderIOInterface& io) {
    if (!preRenderer.isPrepassEnabled()) return true;
    io.setLabel(label);
    io.beginProgress();
    set.reset();
    const float paths = pathsOf(context);
    printMessage(INFO, kChannel, "Rendering Path Tracer prepass (%d instances)", set.instanceCount());
    printMessage(INFO, kChannel, "Number of paths per point sample : %f", static_cast<double>(paths));
    VertexBakePathTraceOperator tracer(preRenderer, paths);
    // The extra pause argument is the poll interval in seconds, 0.25 unless setPollPause changed
    // it. Progress is ended afterwards even when the result is false.
    const bool result = runPointCloudBakeThreads(bakeThreadCount(threadsOf(context)), set, settingsRef, tracer, context,
                                                 registry, io, pause);
    io.endProgress();
    return result;
}

} // namespace kx
