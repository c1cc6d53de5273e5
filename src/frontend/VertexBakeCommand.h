// One vertex bake: bake threads take vertices and triangles from a
// VertexSampleSet, shade sample points made by a vertex sample generator and
// add the results to the set's per-vertex sums.
#pragma once

#include "frontend/BakingThread.h"
#include "frontend/RenderExtraData.h"
#include "frontend/interfaces/CommandInterface.h"

#include <memory>
#include <string>

namespace kx {

class IntersectionExtraDataHandler;
class ObjectDataCache;
class RenderContext;
class VertexBakeOperator;
class VertexBakeSettingsBase;
class VertexSampleGenerator;
class VertexSampleSet;

// "Vertex Baking Thread": its own extra data, object-data cache and render
// context (of the command's run), so its generator, caches and ray counter
// are its own. Everything given is borrowed.
class VertexBakeThread final : public BakingThread {
public:
    VertexBakeThread(int32_t index, VertexSampleSet& set, const VertexSampleGenerator& generator,
                     VertexBakeOperator& bakeOperator, const VertexBakeSettingsBase& vertexSettings,
                     const RenderContext& context, IntersectionExtraDataHandler* registry, BakeRounds& rounds);
    ~VertexBakeThread() override;

    // All vertices of the per-vertex instances, then all triangles of the
    // per-triangle ones, until the set has none left, in the command's
    // rounds. Each vertex and each triangle draws its own numbers.
    void run() override;
    [[nodiscard]] static const char* getName() { return "Vertex Baking Thread"; }
    [[nodiscard]] RenderContext& getRenderContext() { return *context; }
    [[nodiscard]] int32_t getIndex() const { return index; }

    // Samples per triangle of `area` (world units) under `options`, given
    // the set's largest triangle area.
    [[nodiscard]] static int32_t triangleSampleCount(float area, float largestArea, int minSamples, int maxSamples,
                                                     int stepSize);

private:
    int32_t index;
    VertexSampleSet& set;
    const VertexSampleGenerator& generator;
    VertexBakeOperator& bakeOperator;
    const VertexBakeSettingsBase& vertexSettings;
    IntersectionExtraDataHandler* registry;
    BakeRounds& rounds;
    RenderExtraData extraData;
    std::unique_ptr<ObjectDataCache> objectDataCache;
    std::unique_ptr<RenderContext> context;
};

// Runs one bake over `set` on "renderThreads" threads (at least 1) of the
// context's frame settings and polls them. Everything given is borrowed;
// the caller's context receives the threads' ray counts.
class VertexBakeCommand final : public CommandInterface {
public:
    VertexBakeCommand(VertexSampleSet& set, const VertexSampleGenerator& generator, VertexBakeOperator& bakeOperator,
                      RenderContext& context, const VertexBakeSettingsBase& vertexSettings,
                      IntersectionExtraDataHandler* registry, std::string label, std::string name);

    // True when the bake ran to its end; false when there was nothing to
    // bake (an ERROR) or the user stopped it (after the threads finished
    // the remaining work).
    bool execute(RenderIOInterface& io) override;

private:
    VertexSampleSet& set;
    const VertexSampleGenerator& generator;
    VertexBakeOperator& bakeOperator;
    RenderContext& context;
    const VertexBakeSettingsBase& vertexSettings;
    IntersectionExtraDataHandler* registry;
    std::string label;
};

// Whether `set` has anything for a bake command; else the ERROR naming
// what is missing.
[[nodiscard]] bool hasVertexWork(const VertexSampleSet& set);

// Starts `count` vertex bake threads over the arguments, polls the set with
// 10 ms pauses, joins them and merges their ray counters into `context`'s.
// False when the user stopped the bake.
[[nodiscard]] bool runVertexBakeThreads(int32_t count, VertexSampleSet& set, const VertexSampleGenerator& generator,
                                        VertexBakeOperator& bakeOperator, const VertexBakeSettingsBase& vertexSettings,
                                        RenderContext& context, IntersectionExtraDataHandler* registry,
                                        RenderIOInterface& io);

} // namespace kx
