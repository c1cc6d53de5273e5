/*
 * Shades the points of a sample set on several threads and, when the set keeps results, writes one
 * row of floats back per point. execute() rewinds the set and calls runPointCloudBakeThreads(),
 * which starts the threads, polls progress, joins them and adds their ray counts to the caller's.
 * The threads share the set, the operator and one BakeRounds, while each has its own extra data,
 * object-data cache and render context. For a point, a thread builds a hit record and a ray, has
 * the operator shade them, and stores the outcome.
 */
#include "frontend/PointCloudBakeCommand.h"

#include "config/FrameSettings.h"
#include "config/RenderSettings.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "frontend/PointCloudBakeSampleSet.h"
#include "gi/VertexBakeOperator.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/IntersectionConverter.h"
#include "scene/Instance.h"
#include "scene/PointPrimitive.h"
#include "scene/Shape.h"

#include <vector>

namespace kx {

namespace {

constexpr uint32_t kBakeThreadSeed = 13948116;

} // namespace

void makePointSampleIntersection(RenderContext& context, const Instance& instance, const Point& point,
                                 Intersection& intersection, Ray& ray) {
    IntersectionConverter::RawHit hit;
    hit.primitive = &point;
    hit.instance = &instance;
    hit.distance = 1.0f;
    Ray local;
    local.direction = Vec3<float>();
    Intersection record;
    // Both results are built in locals and copied out at the end, so a failed conversion leaves
    // the caller's intersection and ray as they were.
    if (!IntersectionConverter(hit, local, record, context.settings, context.objectDataCache).convert()) return;
    record.renderFlags = RenderStats::kDefault;
    const float bias = context.settings ? context.settings->bias.get() : 0.0f;
    local.origin = record.position + record.normal * (2.0f * bias);
    local.direction = -record.normal;
    Vec3<float> t1;
    Vec3<float> t2;
    vec3OrthonormalBasis(local.direction, t1, t2);
    // The differentials scale with the instance: world bounds of 3 x 4 x 0 have a diagonal of 5,
    // which gives s = 0.005.
    const float s = 0.001f * (instance.worldBounds.max - instance.worldBounds.min).length();
    local.dOdx = t1 * s;
    local.dOdy = t2 * s;
    local.dDdx = Vec3<float>();
    local.dDdy = Vec3<float>();
    intersection = record;
    ray = local;
}

PointCloudBakeThread::PointCloudBakeThread(int32_t index, PointCloudBakeSampleSet& set,
                                           const PointCloudBakeSettingsBase* settingsRef,
                                           VertexBakeOperator& bakeOperator, const RenderContext& templateContext,
                                           IntersectionExtraDataHandler* registry, BakeRounds& rounds)
    : index(index), set(set), settingsRef(settingsRef), bakeOperator(bakeOperator), registry(registry),
      rounds(rounds), objectDataCache(std::make_unique<ObjectDataCache>(registry, templateContext.renderPass)) {
    // The context is built in the body because it takes the address of the cache made above. As
    // the last member it is also destroyed first, before the cache and extra data it points to.
    RenderContext::Options options = templateContext.sameRun(objectDataCache.get());
    options.extraData = &extraData;
    options.noCaches = false;
    options.raySerials = raySerials();
    context = std::make_unique<RenderContext>(options);
}

PointCloudBakeThread::~PointCloudBakeThread() { join(); }

void PointCloudBakeThread::run() {
    reseedGlobalRandom(kBakeThreadSeed);
    const BakeValues output(context->renderPass, registry);
    // store() reads getFloatsPerPoint() floats from this buffer however few the pass yields: 3
    // output floats with rows of 9 need 9 here.
    std::vector<float> values(std::max<uint32_t>(std::max(output.count(), set.getFloatsPerPoint()), 4), 0.0f);
    PointCloudBakeItem item;
    while (rounds.enter()) {
        // An empty set does not end the thread: it reports the round finished and goes back to
        // enter(), whose false is what ends the loop.
        if (!set.getNext(item)) {
            rounds.finished();
            continue;
        }
        // The point's gathers draw the same numbers whichever thread takes
        // it and whatever that thread shaded before.
        context->getRandom().seed(static_cast<uint32_t>(item.point - item.instance->shape->points.data()));
        objectDataCache->pushExtraDataMark();
        {
            // This scope destroys the ray, the hit and the shading context before the mark is
            // popped, while the object data pushed for them is still there.
            Ray ray(context->raySerialCounter());
            Intersection intersection;
            makePointSampleIntersection(*context, *item.instance, *item.point, intersection, ray);
            ShaderContext shading(&intersection, &ray, context.get());
            Color colour(0.0f, 0.0f, 0.0f, 0.0f);
            bakeOperator.operate(shading, &colour, nullptr);
            if (set.storesResults()) {
                // Cleared for each point so that floats the pass does not write are 0 rather than
                // the previous point's.
                std::fill(values.begin(), values.end(), 0.0f);
                output.read(intersection, colour, values.data());
                static_cast<void>(set.store(item, values.data()));
            }
        }
        objectDataCache->popExtraDataMark();
    }
}

bool runPointCloudBakeThreads(int32_t count, PointCloudBakeSampleSet& set,
                              const PointCloudBakeSettingsBase* settingsRef, VertexBakeOperator& bakeOperator,
                              RenderContext& context, IntersectionExtraDataHandler* registry, RenderIOInterface& io,
                              float pause) {
    // Declared before the threads, which hold a reference to it, so that it is destroyed after
    // them.
    BakeRounds rounds(count, bakeOperator);
    std::vector<std::unique_ptr<PointCloudBakeThread>> threads;
    for (int32_t i = 0; i < count; ++i) {
        threads.push_back(
            std::make_unique<PointCloudBakeThread>(i, set, settingsRef, bakeOperator, context, registry, rounds));
        threads.back()->start(context.getServices().threads);
    }
    const bool finished = pollBakeProgress(set, io, pause, threads);
    // Joined even after a stopped poll. The counters merged below belong to the threads' contexts
    // and are final once the threads have ended.
    const bool joined = joinBakeThreads(threads);
    for (std::unique_ptr<PointCloudBakeThread>& thread : threads) {
        RayCounter::merge(context.getRayCounter(), thread->getRenderContext().getRayCounter());
        thread.reset();
    }
    return finished && joined;
}

PointCloudBakeCommand::PointCloudBakeCommand(PointCloudBakeSampleSet& set,
                                             const PointCloudBakeSettingsBase* settingsRef,
                                             VertexBakeOperator& bakeOperator, RenderContext& context,
                                             IntersectionExtraDataHandler* registry, std::string label,
                                             std::string name)
    : CommandInterface(std::move(name), INFO, false), set(set), settingsRef(settingsRef), bakeOperator(bakeOperator),
      context(context), registry(registry), label(std::move(label)) {}

bool PointCloudBakeCommand::execute(RenderIOInterface& io) {
    bakeOperator.begin();
    io.setLabel(label);
    io.beginProgress();
    set.reset();
    const int32_t count = bakeThreadCount(context.frameSettings ? context.frameSettings->renderThreads.get() : 1u);
    // The result is held back so that endProgress() and the operator's end() also run after a
    // stopped bake.
    const bool result = runPointCloudBakeThreads(count, set, settingsRef, bakeOperator, context, registry, io, pause);
    io.endProgress();
    bakeOperator.end();
    return result;
}

} // namespace kx
