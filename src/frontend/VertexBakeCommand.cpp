/*
 * Bakes shading into the vertices of a sample set with several threads. execute rewinds the set,
 * checks that it holds work and runs the threads between the operator's begin and end. Each thread
 * takes one vertex or triangle at a time from the shared set, lets the generator build a hit and a
 * ray for it, shades that through the shared operator and adds the values to the set's sums. The
 * random generator is reseeded for each item, so its draws do not depend on how the threads divide
 * the work. Ray counts are merged into the caller's context after the join.
 */
#include "frontend/VertexBakeCommand.h"

#include "config/FrameSettings.h"
#include "config/VertexBakeSettings.h"
#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "frontend/VertexSampleGenerator.h"
#include "frontend/VertexSampleSet.h"
#include "gi/VertexBakeOperator.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace kx {

namespace {

constexpr int kChannel = 5;
constexpr uint32_t kBakeThreadSeed = 13948116;
constexpr float kPollPause = 0.01f;

// Barycentric points of corners 0, 1 and 2.
constexpr float kCornerUV[3][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};

// sqrt(2 * area) is the leg of a right isosceles triangle of that area, and the footprint is a
// tenth of it: area 0.5 gives a leg of 1 and a footprint of 0.1. Null options leave the scale at
// 1.
float footprintOf(const Instance& instance, const Triangle& triangle, const VertexBakeSamplingOptionsBase* options) {
    const float scale = options ? options->FootPrintScale.get() : 1.0f;
    return std::sqrt(2.0f * VertexSampleSet::worldArea(instance, triangle)) * 0.1f * scale;
}

} // namespace

VertexBakeThread::VertexBakeThread(int32_t index, VertexSampleSet& set, const VertexSampleGenerator& generator,
                                   VertexBakeOperator& bakeOperator, const VertexBakeSettingsBase& vertexSettings,
                                   const RenderContext& templateContext, IntersectionExtraDataHandler* registry,
                                   BakeRounds& rounds)
    : index(index), set(set), generator(generator), bakeOperator(bakeOperator), vertexSettings(vertexSettings),
      registry(registry), rounds(rounds), objectDataCache(std::make_unique<ObjectDataCache>(registry, templateContext.renderPass)) {
    // The context is handed raw pointers to objectDataCache and extraData. Both are declared
    // before it in the class, so they are built earlier and destroyed later than the context; keep
    // that member order.
    RenderContext::Options options = templateContext.sameRun(objectDataCache.get());
    options.extraData = &extraData;
    options.noCaches = false;
    options.raySerials = raySerials();
    context = std::make_unique<RenderContext>(options);
}

// The body uses the members: join before they go.
VertexBakeThread::~VertexBakeThread() { join(); }

// With a positive stepSize the count is the number of whole step-by-step squares that fit in the
// area; otherwise it is the triangle's share of maxSamples relative to the largest triangle. The
// second way has no upper clamp of its own and relies on area not exceeding largestArea.
int32_t VertexBakeThread::triangleSampleCount(float area, float largestArea, int minSamples, int maxSamples,
                                              int stepSize) {
    // The counts stay floating until they are in range: areas past the float
    // range (a mesh scaled by 1e30) are infinite, an infinite share of an
    // infinite largest area is no number, and either one converted to an
    // integer is undefined. Such a triangle is as large as any: it gets the
    // most samples.
    const auto whole = [maxSamples](float count) {
        if (std::isnan(count)) return static_cast<double>(maxSamples);
        // The limit is compared in double because a float cannot hold INT32_MAX: it would round up
        // to 2147483648, which no longer fits the int32_t casts below.
        return std::min<double>(count, static_cast<double>(INT32_MAX));
    };
    double count = 0.0;
    if (stepSize > 0) {
        const float step = static_cast<float>(stepSize);
        // Area 50 with step 2 gives floor(50 / 4) = 12 samples before clamping.
        count = whole(std::floor(area / (step * step)));
        count = std::min<double>(count, maxSamples);
        // Applied after the upper limit, so minSamples wins when it is larger than maxSamples.
        count = std::max<double>(count, minSamples);
        return static_cast<int32_t>(count);
    }
    // A set of degenerate triangles only: each gets the least count.
    if (largestArea > 0.0f) count = whole(std::ceil(static_cast<float>(maxSamples) / largestArea * area));
    // With maxSamples 16, largestArea 4 and area 1 the share is ceil(16 / 4 * 1) = 4; a minSamples
    // of 6 would raise it to 6.
    return static_cast<int32_t>(std::max<double>(count, minSamples));
}

void VertexBakeThread::run() {
    reseedGlobalRandom(kBakeThreadSeed);
    const BakeValues output(context->renderPass, registry);
    // One buffer serves every sample of this thread: shade overwrites it and the caller must
    // accumulate it before the next shade. It holds at least four floats even when the output
    // counts fewer.
    std::vector<float> values(std::max<uint32_t>(output.count(), 4), 0.0f);
    const VertexBakeSamplingOptionsBase* fallback = &vertexSettings.vertexBakeSamplingOptions;

    const auto shade = [&](const Instance& instance, const Triangle& triangle, const Vec2<float>& uv,
                           float footprint) {
        Ray ray(context->raySerialCounter());
        Intersection intersection;
        generator.generate(*context, instance, triangle, uv, footprint, intersection, ray);
        ShaderContext shading(&intersection, &ray, context.get());
        Color colour(0.0f, 0.0f, 0.0f, 0.0f);
        // The generator leaves the intersection invalid when it has no sample for the point. The
        // environment colour with full alpha then stands in, and it is accumulated like any other
        // sample.
        if (intersection.isValid()) {
            bakeOperator.operate(shading, &colour, nullptr);
        } else {
            colour = shading.getEnvironmentColor();
            colour.a = 1.0f;
        }
        output.read(intersection, colour, values.data());
    };

    MersenneTwister& random = context->getRandom();
    const auto bakeVertex = [&](const VertexSample& vertex) {
        // May be null here; footprintOf accepts that, and nothing else in this lambda reads the
        // options.
        const VertexBakeSamplingOptionsBase* options = VertexSampleSet::findOptions(*vertex.instance, fallback);
        const float footprint = footprintOf(*vertex.instance, *vertex.triangle, options);
        const float* corner = kCornerUV[vertex.corner];
        // All the weight falls on the one corner: corner 1 has u = 1 and v = 0, which gives (0, 1,
        // 0).
        const float weights[3] = {1.0f - corner[0] - corner[1], corner[0], corner[1]};
        // The corner's gathers draw the same numbers whichever thread takes
        // it and whatever that thread shaded before.
        const auto triangleIndex = static_cast<uint32_t>(vertex.triangle - vertex.instance->shape->triangles.data());
        // Three seeds per triangle keep the corners of a shape apart: triangle 7, corner 2 gets 7
        // * 3 + 2 = 23.
        random.seed(triangleIndex * 3u + static_cast<uint32_t>(vertex.corner));
        // Each mark needs its pop, so an early exit added between them must pop too. The pop comes
        // after shade has read the intersection into values, because the read may still need the
        // sample's extra data.
        objectDataCache->pushExtraDataMark();
        shade(*vertex.instance, *vertex.triangle, Vec2<float>(corner[0], corner[1]), footprint);
        if (set.accumulates()) static_cast<void>(set.accumulateVertex(vertex, values.data(), weights));
        objectDataCache->popExtraDataMark();
    };

    const auto bakeTriangle = [&](const TriangleSample& triangle) {
        const Instance& instance = *triangle.instance;
        const VertexBakeSamplingOptionsBase* options = VertexSampleSet::findOptions(instance, fallback);
        // Unlike for a vertex, the options are dereferenced below for the sample counts, so null
        // is replaced first.
        if (!options) options = fallback;
        const float area = VertexSampleSet::worldArea(instance, *triangle.triangle);
        const float footprint = footprintOf(instance, *triangle.triangle, options);
        const int32_t count =
            triangleSampleCount(area, set.largestTriangleArea(), options->MinSamples.get(), options->MaxSamples.get(),
                                options->SubDivStepSize.get());
        // Each triangle draws the same points whichever thread takes it.
        random.seed(static_cast<uint32_t>(triangle.triangle - instance.shape->triangles.data()));
        for (int32_t k = 0; k < count; ++k) {
            float u = random.nextFloatClamped();
            float v = random.nextFloatClamped();
            // Folds the far half of the unit square back onto the triangle, which keeps the points
            // evenly spread without rejecting any: (0.7, 0.6) becomes (0.3, 0.4), with weights
            // 0.3, 0.3 and 0.4.
            if (u + v > 1.0f) {
                u = 1.0f - u;
                v = 1.0f - v;
            }
            const float weights[3] = {1.0f - u - v, u, v};
            objectDataCache->pushExtraDataMark();
            shade(instance, *triangle.triangle, Vec2<float>(u, v), footprint);
            if (set.accumulates()) static_cast<void>(set.accumulateTriangle(triangle, values.data(), weights));
            objectDataCache->popExtraDataMark();
        }
    };

    // One item per ticket: the vertices first, then the triangles.
    while (rounds.enter()) {
        VertexSample vertex;
        TriangleSample triangle;
        if (set.getNextVertex(vertex)) {
            bakeVertex(vertex);
        } else if (set.getNextTriangle(triangle)) {
            bakeTriangle(triangle);
        } else {
            // Running out of items does not leave the loop. The thread reports it and asks enter()
            // again, which alone decides when run() ends.
            rounds.finished();
        }
    }
}

VertexBakeCommand::VertexBakeCommand(VertexSampleSet& set, const VertexSampleGenerator& generator,
                                     VertexBakeOperator& bakeOperator, RenderContext& context,
                                     const VertexBakeSettingsBase& vertexSettings,
                                     IntersectionExtraDataHandler* registry, std::string label, std::string name)
    : CommandInterface(std::move(name), INFO, false), set(set), generator(generator), bakeOperator(bakeOperator),
      context(context), vertexSettings(vertexSettings), registry(registry), label(std::move(label)) {}

bool hasVertexWork(const VertexSampleSet& set) {
    if (set.instanceCount() == 0) {
        printMessage(ERROR, kChannel, "No instances to bake, aborting");
        return false;
    }
    if (set.sampleEstimate() == 0) {
        printMessage(ERROR, kChannel, "No vertex samples to bake, aborting");
        return false;
    }
    return true;
}

bool runVertexBakeThreads(int32_t count, VertexSampleSet& set, const VertexSampleGenerator& generator,
                          VertexBakeOperator& bakeOperator, const VertexBakeSettingsBase& vertexSettings,
                          RenderContext& context, IntersectionExtraDataHandler* registry, RenderIOInterface& io) {
    // Declared before the threads, which hold a reference to it: on leaving the function the
    // threads are destroyed, and so joined, first.
    BakeRounds rounds(count, bakeOperator);
    std::vector<std::unique_ptr<VertexBakeThread>> threads;
    for (int32_t i = 0; i < count; ++i) {
        threads.push_back(std::make_unique<VertexBakeThread>(i, set, generator, bakeOperator, vertexSettings, context,
                                                             registry, rounds));
        threads.back()->start(context.getServices().threads);
    }
    const bool finished = pollBakeProgress(set, io, kPollPause, threads);
    // The join has to come before the merge below, as a running thread may still be changing its
    // ray counter.
    const bool joined = joinBakeThreads(threads);
    for (std::unique_ptr<VertexBakeThread>& thread : threads) {
        RayCounter::merge(context.getRayCounter(), thread->getRenderContext().getRayCounter());
        thread.reset();
    }
    return finished && joined;
}

bool VertexBakeCommand::execute(RenderIOInterface& io) {
    // Rewinds the set before the check, so the same command can be executed again.
    set.reset();
    if (!hasVertexWork(set)) return false;
    // Begun only once there is work, so the early return above owes no matching end.
    bakeOperator.begin();
    io.setLabel(label);
    io.beginProgress();
    const int32_t count = bakeThreadCount(context.frameSettings ? context.frameSettings->renderThreads.get() : 1u);
    const bool result = runVertexBakeThreads(count, set, generator, bakeOperator, vertexSettings, context, registry, io);
    // Progress and operator are closed whatever the result, also after the user stopped the bake.
    io.endProgress();
    bakeOperator.end();
    return result;
}

} // namespace kx
