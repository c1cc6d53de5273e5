/*
 * Measures how much of the surroundings a surface point can see, either afresh at each point or
 * through a cache of nearby samples. `OcclusionLi` runs a full hemisphere gather on each call,
 * while `AdaptiveOcclusionLi` first tries to interpolate stored samples and gathers only where
 * they do not suffice. The adaptive one needs its init, which builds the cache and the callbacks,
 * before `registerOcclusionCallbacks` hooks it to the render events. Those events decide when new
 * samples become visible: between a start and an end event they wait in a list and enter the cache
 * together. The prepass commands made here run the gather callbacks ahead of shading to fill that
 * cache.
 */
#include "gi/OcclusionLi.h"

#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "gi/BakePrepassCommands.h"
#include "gi/Distributor.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/HemisphereGather.h"
#include "gi/IrradianceCache.h"
#include "gi/IrradianceCacheLi.h"
#include "gi/IrradianceCacheOld.h"
#include "gi/OcclusionPrepass.h"
#include "gi/VertexBakeOperator.h"
#include "raytrace/base/Ray.h"
#include "raytrace/base/RayCounter.h"
#include "raytrace/GatherCellPool.h"
#include "raytrace/GatherParameters.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "sampling/GatherPreRenderer.h"
#include "scene/Instance.h"
#include "scene/LightManager.h"
#include "scene/Scene.h"
#include "scene/Shape.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

namespace kx {

namespace {

constexpr float kPiF = 3.1415927f;
constexpr uint32_t kOcclusionBounds = RenderStats::kCastsOcclusion | RenderStats::kReceivesOcclusion;

// A true result also guarantees that the context has an intersection, which callers rely on when
// they read it afterwards.
bool receivesOcclusion(const ShaderContext& context) {
    return context.intersection && (context.intersection->renderFlags & RenderStats::kReceivesOcclusion);
}

BBox occlusionBounds(const Scene& scene) {
    BBox box = emptyBounds();
    scene.getBounds(kOcclusionBounds, box);
    return box;
}

// The area spanned by the ray's origin differentials, which the cache lookups take as the size of
// the shaded spot. Without a ray it is 0.
float footprintArea(const ShaderContext& context) {
    return context.ray ? vec3Cross(context.ray->dOdx, context.ray->dOdy).length() : 0.0f;
}

// Without an override the intersection is read unchecked, so the caller has to make sure there is
// one.
Vec3<float> queryNormal(const ShaderContext& context) {
    return context.normalOverride ? *context.normalOverride : context.intersection->normal;
}

// The pool and generator of the context's thread, or stand-ins.
struct GatherTools {
    explicit GatherTools(ShaderContext& context)
        : pool(context.renderContext && context.renderContext->gatherScratch ? *context.renderContext->gatherScratch
                                                                              : ownPool),
          random(context.renderContext ? context.renderContext->getRandom() : ownRandom) {}
    GatherCellPool ownPool;
    MersenneTwister ownRandom;
    GatherCellPool& pool;
    MersenneTwister& random;
};

// The seed of a cached sample's gather, from its point and normal: a
// sample then holds the same value whichever thread makes it, and whatever
// that thread drew before.
uint32_t pointSeed(const Vec3<float>& position, const Vec3<float>& normal) {
    uint32_t h = 2166136261u;
    // Hashes the exact bits of each number, one after the other. Each step can be undone, so two
    // points that differ in just one of the six numbers always get different seeds, however small
    // the difference. Positive and negative zero count as different too.
    for (const float f : {position.x, position.y, position.z, normal.x, normal.y, normal.z}) {
        h ^= std::bit_cast<uint32_t>(f);
        h *= 16777619u;
        h ^= h >> 15;
    }
    return h;
}

// A bake command that keeps the operator it borrows alive while it exists,
// so an integrator that goes cannot pull the operator from under it.
class SharedOperatorCommand final : public CommandInterface {
public:
    // The base class is built before the members, so the name and the other traits are read from
    // `inner` while it still holds the command, and only then is it moved. It must not be null,
    // which both callers check first.
    SharedOperatorCommand(std::unique_ptr<CommandInterface> inner, std::shared_ptr<VertexBakeOperator> op)
        : CommandInterface(inner->getName(), inner->getMessageType(), inner->isRunAnyway()), inner(std::move(inner)),
          op(std::move(op)) {}
    bool execute(RenderIOInterface& io) override { return inner->execute(io); }

private:
    std::unique_ptr<CommandInterface> inner;
    std::shared_ptr<VertexBakeOperator> op;
};

constexpr const char* kPrepassLabel = "Precalculating Ambient Occlusion";

} // namespace

// The adaptive-occlusion prepass of one GI handler. Its pre-renderer is
// shared by reference count with the commands made from it, so an
// integrator that goes while a command is queued or running cannot pull it
// from under that command.
class AdaptiveOcclusionLi::SharedPrepass final : public OcclusionPrepassInterface,
                                                 public std::enable_shared_from_this<SharedPrepass> {
public:
    // The handler is borrowed. `deactivate` clears the pointer before the handler or the
    // integrator goes its own way.
    explicit SharedPrepass(GlobalIlluminationHandler& handler) : handler(&handler) {}

    // The handler's pending prepass, made and set when it has none.
    static std::shared_ptr<SharedPrepass> of(GlobalIlluminationHandler& handler) {
        // The cast fails for a null pointer and for a prepass of another class, and both are
        // replaced by a new one. A match is shared, so several integrators of one handler can hold
        // the same prepass.
        if (auto* pending = dynamic_cast<SharedPrepass*>(handler.getOcclusionPrepass()))
            return pending->shared_from_this();
        auto made = std::make_shared<SharedPrepass>(handler);
        // The handler is given a bare pointer while the integrator keeps the shared one, which is
        // why the integrator has to call `deactivate` before it lets go.
        handler.setOcclusionPrepass(made.get());
        return made;
    }

    std::unique_ptr<FrameCommand> createOcclusionFramePrepassCommand(RenderContext& renderContext, const Scene&,
                                                                     GatherEventHandler* events,
                                                                     IntersectionExtraDataHandler* extra,
                                                                     SampleGenerator* generator) override {
        // The shared pointer is copied under the lock and used after it. Another call may then
        // replace the stored pre-renderer without touching the one this command was given.
        std::shared_ptr<GatherPreRenderer> renderer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A pre-renderer made for other slots or events would reach
            // objects of another run.
            if (!preRenderer || madeForEvents != events || madeForExtra != extra ||
                madeForSettings != renderContext.giHandler) {
                GlobalIlluminationHandler* gi = renderContext.giHandler;
                // Calls with the same events, extra data and GI handler reuse one pre-renderer.
                // The sample generator is not part of that comparison, since it goes to the
                // command itself. Commands made before a change keep the earlier pre-renderer
                // alive through their own reference.
                preRenderer = std::make_shared<GatherPreRenderer>(extra, renderContext.extraData, events, true, gi,
                                                                  gi ? gi->getLightManager() : nullptr);
                madeForEvents = events;
                madeForExtra = extra;
                madeForSettings = gi;
            }
            renderer = preRenderer;
        }
        return std::make_unique<CachePrepassFrameCommand>(renderContext, std::move(renderer), generator,
                                                          kPrepassLabel, "Ambient Occlusion Prepass (Frame)");
    }
    // A vertex bake over the work queue running every gather callback at
    // each point, made by the run's bake commands.
    std::unique_ptr<CommandInterface> createOcclusionVertexPrepassCommand(
        RenderContext& renderContext, const Scene&, GatherEventHandler* events, IntersectionExtraDataHandler* extra,
        VertexSampleSet* workQueue, VertexSampleGenerator* generator, const VertexBakeSettingsBase* settings) override {
        const char* name = "Ambient Occlusion Prepass (Vertex)";
        // All three are dereferenced below, so a missing one ends in an error message and a null
        // command.
        if (!workQueue || !generator || !settings) {
            printMessage(ERROR, kChannelGI, "%s: no vertex set, generator or settings to bake with", name);
            return nullptr;
        }
        BakePrepassCommands* bake = bakeCommandsOf(renderContext, name);
        if (!bake) return nullptr;
        std::shared_ptr<VertexBakeOperator> op = gatherOperator(events);
        auto inner = bake->createVertexBakeCommand(*workQueue, *generator, *op, renderContext, *settings, extra,
                                                   kPrepassLabel, name);
        // A null command is passed on as null, because the wrapper reads the name of its inner
        // command as soon as it is built.
        if (!inner) return nullptr;
        return std::make_unique<SharedOperatorCommand>(std::move(inner), std::move(op));
    }
    // The same over a point-cloud bake set.
    std::unique_ptr<CommandInterface>
    createOcclusionPointCloudPrepassCommand(RenderContext& renderContext, const Scene&, GatherEventHandler* events,
                                            IntersectionExtraDataHandler* extra, PointCloudBakeSampleSet* workSet,
                                            const PointCloudBakeSettingsBase* settingsRef,
                                            const VertexBakeSettingsBase*) override {
        const char* name = "Ambient Occlusion Prepass (Point Cloud)";
        // Only the point set is dereferenced here; the settings are handed on as a pointer, null
        // or not.
        if (!workSet) {
            printMessage(ERROR, kChannelGI, "%s: no point set to bake", name);
            return nullptr;
        }
        BakePrepassCommands* bake = bakeCommandsOf(renderContext, name);
        if (!bake) return nullptr;
        std::shared_ptr<VertexBakeOperator> op = gatherOperator(events);
        auto inner =
            bake->createPointCloudBakeCommand(*workSet, settingsRef, *op, renderContext, extra, kPrepassLabel, name);
        if (!inner) return nullptr;
        return std::make_unique<SharedOperatorCommand>(std::move(inner), std::move(op));
    }

    // Switches the prepass off in its handler and drops its hold on its
    // pre-renderer.
    void deactivate() {
        // Another prepass may have taken the place in the meantime, and that one must stay. With
        // the handler pointer cleared afterwards, a second call finds nothing left to switch off.
        if (handler && handler->getOcclusionPrepass() == this) handler->setOcclusionPrepass(nullptr);
        handler = nullptr;
        std::lock_guard<std::mutex> lock(mutex);
        preRenderer.reset();
        madeForEvents = nullptr;
        madeForExtra = nullptr;
        madeForSettings = nullptr;
        // Only this object's reference goes. A command that was already made holds its own and can
        // still run to its end.
        bakeOperator.reset();
        operatorEvents = nullptr;
    }

private:
    // The run's maker of bake commands, from the GI handler the context
    // renders with (the run's, not the one the prepass is pending in).
    static BakePrepassCommands* bakeCommandsOf(const RenderContext& renderContext, const char* name) {
        // A context without a GI handler and a handler without bake commands end the same way,
        // with one error that names the prepass and a null result.
        BakePrepassCommands* commands =
            renderContext.giHandler ? renderContext.giHandler->getBakePrepassCommands() : nullptr;
        if (!commands) printMessage(ERROR, kChannelGI, "%s: the run makes no bake commands", name);
        return commands;
    }
    // The shared gather operator, made on first use and again for other
    // gather events.
    std::shared_ptr<VertexBakeOperator> gatherOperator(GatherEventHandler* events) {
        std::lock_guard<std::mutex> lock(mutex);
        // Bake commands with the same events share one operator. When the events change, a new
        // operator takes its place here while earlier commands go on with theirs.
        if (!bakeOperator || operatorEvents != events) {
            bakeOperator = std::make_shared<VertexBakeGatherOperator>(events);
            operatorEvents = events;
        }
        return bakeOperator;
    }

    GlobalIlluminationHandler* handler;
    // Guards the pre-renderer, the operator and the records of what they were made for, since
    // commands may be asked for from more than one thread.
    std::mutex mutex;
    std::shared_ptr<GatherPreRenderer> preRenderer;
    std::shared_ptr<VertexBakeOperator> bakeOperator;
    // These four pointers are only compared, never followed. They tell whether the stored
    // pre-renderer or operator still fits the current call.
    const GatherEventHandler* operatorEvents = nullptr;
    const GatherEventHandler* madeForEvents = nullptr;
    const IntersectionExtraDataHandler* madeForExtra = nullptr;
    const GlobalIlluminationHandler* madeForSettings = nullptr;
};

// ---- OcclusionLi

OcclusionLi::OcclusionLi(int32_t minSamples, int32_t maxSamples, float coneAngle, float maxDistance, float contrast,
                         float scale, bool uniformSampling, bool useTransparency, bool bendNormals,
                         bool reflectionOcclusion, int32_t selfOcclusion)
    : OcclusionLi("Occlusion", minSamples, maxSamples, coneAngle, maxDistance, contrast, scale, uniformSampling,
                  useTransparency, selfOcclusion) {
    // The constructor called above has no parameters for these two, so they are set here. The
    // `this->` is needed because the parameters hide the members.
    this->bendNormals = bendNormals;
    this->reflectionOcclusion = reflectionOcclusion;
}

// The cone angle comes in degrees and is kept in radians, worked out in double precision: 90
// becomes about 1.5708. Uniform sampling selects distribution 1, otherwise 0.
OcclusionLi::OcclusionLi(const char* name, int32_t minSamples, int32_t maxSamples, float coneAngle,
                         float maxDistance, float contrast, float scale, bool uniformSampling, bool useTransparency,
                         int32_t selfOcclusion)
    : LightIntegrator(name), useTransparency(useTransparency), minSamples(minSamples), maxSamples(maxSamples),
      coneAngle(static_cast<float>(static_cast<double>(coneAngle) * 3.14159265358979323846 * (1.0 / 180.0))),
      maxDistance(maxDistance), contrast(contrast), scale(scale), selfOcclusion(selfOcclusion),
      distribution(uniformSampling ? 1 : 0) {}

void OcclusionLi::takeBounds(const BBox& box) {
    // A distance of zero or less means "as far as the scene goes", so the diagonal of the box is
    // used: a box of 3 by 4 by 12 gives 13. The result is stored in the member itself, where the
    // requests and the bent normal read it.
    if (maxDistance <= 0.0f) maxDistance = box.getExtent().length();
    printMessage(INFO, kChannelGI, "Occlusion Max Distance : %f", static_cast<double>(maxDistance));
}

bool OcclusionLi::init(const Scene& scene, GlobalIlluminationHandler&) {
    takeBounds(occlusionBounds(scene));
    return true;
}

bool OcclusionLi::initWithBounds(const BBox& box, GlobalIlluminationHandler&) {
    takeBounds(box);
    return true;
}

// Visibility is a single number, so all three channels get the same value. The bent normal is
// worked out along with it and dropped here.
void OcclusionLi::evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions*, Vec3<float>& out) {
    float visibility = 1.0f;
    Vec3<float> bent;
    computeOcclusion(context, &visibility, &bent);
    out = Vec3<float>(visibility, visibility, visibility);
}

// Describes the gather for both integrators, so that cached and direct occlusion follow the same
// distance, contrast, scale and self-occlusion settings. The sample count is the upper one; the
// lower one goes to the distributor instead. `self` may be null when the hit has no instance.
GatherParameters OcclusionLi::occlusionRequest(int32_t space, const Instance* self) const {
    GatherParameters request;
    request.sampleType = GatherParameters::kOcclusion;
    request.space = space;
    request.sampleCount = maxSamples;
    request.rayLength = maxDistance;
    request.falloffStart = 0.0f;
    request.falloffEnd = 0.0f;
    request.falloffExponent = 1e-5f;
    request.maxDistance = maxDistance;
    request.aoContrast = contrast;
    request.aoScale = scale;
    request.throughTransparency = useTransparency ? 1 : 0;
    request.selfMode = selfOcclusion;
    request.selfInstance = self;
    return request;
}

void OcclusionLi::computeOcclusion(ShaderContext& context, float* visibility, Vec3<float>* bentNormal) {
    // These defaults, fully open and pointing along z, are what the caller gets when the surface
    // receives no occlusion or no distributor can be had.
    float v = 1.0f;
    Vec3<float> bent(0.0f, 0.0f, 1.0f);
    if (receivesOcclusion(context)) {
        const GatherParameters request =
            occlusionRequest(reflectionOcclusion ? 5 : 3, context.intersection->instance);

        // A minimum below 1 is raised to 1, which also keeps a negative setting from turning into
        // a huge unsigned count.
        const Distributor* distributor =
            getDistributor(distribution, coneAngle, static_cast<uint32_t>(std::max(minSamples, 1)));
        if (distributor) {
            GatherTools tools(context);
            HemisphereGather gather(*distributor, tools.random, tools.pool);
            context.gather(gather, request, nullptr);
            // An occlusion of 0.3 leaves a visibility of 0.7.
            v = 1.0f - gather.occlusion(scale, contrast, false);
            bent = gather.normal;
            // Averages the cell directions by how far each one could see. With a maximum of 10, a
            // cell blocked at 2 weighs 0.2 and one that is free up to 10 weighs 1, so the result
            // leans towards the open side. The test for a positive maximum protects the division.
            if (bendNormals && !reflectionOcclusion && maxDistance > 0.0f) {
                Vec3<float> sum(0.0f, 0.0f, 0.0f);
                for (int32_t i = 0; i < gather.getCellCount(); ++i)
                    sum += gather.cellDirection(i, true) * (gather.getNode(i).distance / maxDistance);
                // A sum of zero has no direction and could not be normalized, so the gather's own
                // normal stays in use.
                if (sum.x != 0.0f || sum.y != 0.0f || sum.z != 0.0f) bent = sum;
            }
            bent = vec3Normalized(bent);
            if (context.renderContext)
                context.renderContext->getRayCounter().addStat(RayCounter::StatOcclusion,
                                                               static_cast<float>(gather.getSamplesStored()));
        }
    }
    // Either result may be left out by passing null.
    if (visibility) *visibility = v;
    if (bentNormal) *bentNormal = bent;
}

// ---- AdaptiveOcclusionLi

class AdaptiveOcclusionLi::GatherCallback final : public GatherEventHandler::GatherCallback {
public:
    explicit GatherCallback(AdaptiveOcclusionLi& integrator) : integrator(integrator) {}
    // The cache is asked first, and a gather runs only where the stored samples do not cover the
    // point. During a prepass this spreads samples as densely as the accuracy calls for and no
    // denser.
    void gather(ShaderContext& context, Vec3<float>* out) override {
        if (!receivesOcclusion(context)) return;
        if (!integrator.lookupSample(context, out)) integrator.computeSample(context, out);
    }

private:
    // A plain reference, so the callback must not be called once the integrator is gone; the
    // integrator's destructor removes it from the handler.
    AdaptiveOcclusionLi& integrator;
};

// The normal limit is the square root of one minus the cosine of 10 degrees, about 0.123. It is
// fixed here, not a parameter, and both cache lookups use it.
AdaptiveOcclusionLi::AdaptiveOcclusionLi(int32_t minSamples, int32_t maxSamples, float coneAngle, float maxDistance,
                                         float contrast, float scale, bool uniformSampling, bool useTransparency,
                                         int32_t selfOcclusion, float accuracy, float smooth, int32_t useFile,
                                         std::string fileName)
    : OcclusionLi("Occlusion", minSamples, maxSamples, coneAngle, maxDistance, contrast, scale, uniformSampling,
                  useTransparency, selfOcclusion),
      SampleCacheLi("AdaptiveOcclusion", nullptr, nullptr), accuracy(accuracy), smooth(smooth),
      normalLimit(static_cast<float>(std::sqrt(1.0 - std::cos(0.17453292519943295)))), useFile(useFile),
      fileName(std::move(fileName)) {}

AdaptiveOcclusionLi::~AdaptiveOcclusionLi() {
    // The handler must not call callbacks that are about to go.
    if (registeredWith) {
        if (gatherCallback) registeredWith->removeGatherCallback(gatherCallback.get());
        if (eventCallback) registeredWith->removeEventCallback(eventCallback.get());
    }
    // Queued commands may hold the prepass longer than this object does, so it has to be taken out
    // of its handler explicitly and not left to the reference count.
    if (prepass) prepass->deactivate();
}

bool AdaptiveOcclusionLi::init(const Scene& scene, GlobalIlluminationHandler& handler) {
    printMessage(PROGRESS, kChannelGI, "Initializing adaptive occlusion sampler...");
    const BBox box = occlusionBounds(scene);
    takeBounds(box);
    setUp(box, handler);
    return true;
}

bool AdaptiveOcclusionLi::initWithBounds(const BBox& box, GlobalIlluminationHandler& handler) {
    printMessage(PROGRESS, kChannelGI, "Initializing adaptive occlusion sampler...");
    // The order of these two calls is free: the set-up reads only the box, and the distance is not
    // used before the first gather.
    setUp(box, handler);
    takeBounds(box);
    return true;
}

void AdaptiveOcclusionLi::setUp(const BBox& box, GlobalIlluminationHandler& handler) {
    // The cache starts empty, so a new init begins without the samples of the last one.
    cache = std::make_unique<IrradianceCacheOld>(box, 0);
    gatherCallback = std::make_unique<GatherCallback>(*this);
    eventCallback = std::make_unique<SampleCacheEventCallback<AdaptiveOcclusionLi>>(*this);
    // The old prepass has to go before a new one is asked for. In the other order, with the same
    // handler, `of` would return the very prepass that is then switched off.
    if (prepass) prepass->deactivate();
    prepass = SharedPrepass::of(handler);
}

void AdaptiveOcclusionLi::registerOcclusionCallbacks(GatherEventHandler& handler, const std::string& surfaceShader) {
    // The callbacks are built by init, so before it there is nothing to register.
    if (!gatherCallback || !eventCallback) {
        printMessage(ERROR, kChannelGI, "Adaptive occlusion: callbacks registered before init, ignored");
        return;
    }
    // Moving to another handler takes the callbacks out of the old one first, so that only one
    // handler calls them and the destructor has just one to clean up.
    if (registeredWith && registeredWith != &handler) {
        registeredWith->removeGatherCallback(gatherCallback.get());
        registeredWith->removeEventCallback(eventCallback.get());
    }
    registeredWith = &handler;
    handler.addObjectGatherCallback(gatherCallback.get(), surfaceShader);
    // The prepasses' and the layers' window: their new samples wait until
    // a pass or the layer ends.
    for (const int kind : {GatherEventHandler::kPrepassStart, GatherEventHandler::kPrepassPass,
                           GatherEventHandler::kPrepassEnd, GatherEventHandler::kLayerStart,
                           GatherEventHandler::kLayerEnd})
        (void)handler.addEventCallback(eventCallback.get(), kind);
    // A `useFile` of 2 reads the cache file when the job is set up, 1 writes it when the job ends,
    // and 3 does both. With other values neither event is registered and the file is left alone.
    if (useFile == 2 || useFile == 3)
        (void)handler.addEventCallback(eventCallback.get(), GatherEventHandler::kJobSetup);
    if (useFile == 1 || useFile == 3)
        (void)handler.addEventCallback(eventCallback.get(), GatherEventHandler::kJobTeardown);
}

void AdaptiveOcclusionLi::evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions*,
                                   Vec3<float>& out) {
    float visibility = 1.0f;
    computeOcclusion(context, &visibility, nullptr);
    out = Vec3<float>(visibility, visibility, visibility);
}

// Gathers at the hit, fills a cache sample from the result and either queues or inserts it. With a
// `normal` the irradiance is turned towards it through the rotation gradient; without one it stays
// as gathered. The result is null when there is no hit, cache, distributor or free sample.
IrradianceSample* AdaptiveOcclusionLi::newSample(ShaderContext& context, const Vec3<float>* normal) {
    if (!context.intersection || !cache) return nullptr;
    const Intersection& hit = *context.intersection;
    const GatherParameters request = occlusionRequest(4, hit.instance);
    const Distributor* distributor =
        getDistributor(distribution, coneAngle, static_cast<uint32_t>(std::max(minSamples, 1)));
    // Checked before a sample is taken from the cache, so that none is taken and then left
    // unfilled.
    if (!distributor) return nullptr;
    IrradianceSample* sample = cache->newSample();
    if (!sample) return nullptr;

    // Only the pool is borrowed from the thread. The generator is a local one seeded from the
    // point, not the one in `tools`.
    GatherTools tools(context);
    MersenneTwister random(pointSeed(hit.position, hit.normal));
    HemisphereGather gather(*distributor, random, tools.pool);
    context.gather(gather, request, nullptr);
    sample->normal = hit.normal;
    sample->facenormal = hit.geometricNormal;
    sample->position = hit.position;
    sample->depth = 0;
    const float c = gather.occlusion(scale, contrast, false);
    // Stored as irradiance under a white sky: an occlusion of 0.25 gives 0.75 times pi, about
    // 2.356. `computeOcclusion` divides by pi again when it reads the value.
    const float open = (1.0f - c) * kPiF;
    sample->irradiance = Vec3<float>(open, open, open);
    sample->occlusion = c;
    gather.irradianceGradients(open, sample->tgrad, sample->rgrad);
    sample->radius = 0.5f * gather.minDistance(255);
    sample->groupid = hit.instance ? hit.instance->index : Instance::kNoIndex;
    // Scaled before it is stored: once in the cache other threads read it.
    if (normal) sample->irradiance *= 1.0f + vec3Cross(sample->normal, *normal).dot(sample->rgrad);
    if (pending) {
        // Within a prepass pass, or a layer, nobody sees another's new
        // sample: which points get one, and every value shaded, depends
        // only on the samples of earlier passes.
        std::lock_guard<std::mutex> lock(pendingLock);
        pendingSamples.push_back(sample);
    } else {
        cache->insert(sample);
    }
    if (context.renderContext)
        context.renderContext->getRayCounter().addStat(RayCounter::StatAdaptiveOcclusion,
                                                       static_cast<float>(gather.getSamplesStored()));
    // The caller can use the sample at once for its own point, even while it is still queued and
    // hidden from the lookups.
    return sample;
}

// Interpolates from the cache where it can and makes a new sample where it cannot. A surface that
// receives no occlusion, or a call before init, counts as fully open.
void AdaptiveOcclusionLi::computeOcclusion(ShaderContext& context, float* visibility, Vec3<float>* bentNormal) {
    if (!receivesOcclusion(context) || !cache) {
        if (visibility) *visibility = 1.0f;
        if (bentNormal) *bentNormal = Vec3<float>(0.0f, 0.0f, 1.0f);
        return;
    }
    // Read only after the check above, which guarantees the intersection this needs.
    const Vec3<float> nq = queryNormal(context);
    IrradianceSample local;
    local.irradiance = Vec3<float>(0.0f, 0.0f, 0.0f);
    Vec3<float> irradiance(0.0f, 0.0f, 0.0f);
    if (cache->interpolateLookup(context, accuracy, smooth, normalLimit, footprintArea(context), local)) {
        irradiance = local.irradiance;
    } else if (const IrradianceSample* made = newSample(context, &nq)) {
        irradiance = made->irradiance;
    }
    // The three weights add up to 1 and the last factor is 1 / pi, so an irradiance of 2.356 in
    // all channels gives back a visibility of 0.75.
    if (visibility)
        *visibility = static_cast<float>((0.299f * irradiance.x + 0.587f * irradiance.y + 0.114f * irradiance.z) *
                                         0.318309886183791);
    // The cached path does not bend the normal; it returns the one the query was made with.
    if (bentNormal) *bentNormal = nq;
}

// Tells whether the stored samples cover the point. `out` is written in either case, so its value
// means something only when the result is true.
bool AdaptiveOcclusionLi::lookupSample(ShaderContext& context, Vec3<float>* out) {
    if (!context.intersection || !cache) return false;
    IrradianceSample local;
    local.irradiance = Vec3<float>(0.0f, 0.0f, 0.0f);
    local.occlusion = 0.0f;
    const bool ok =
        cache->coverLookup(context, accuracy, smooth, normalLimit, footprintArea(context), out ? &local : nullptr);
    if (out) *out = local.irradiance;
    return ok;
}

// No normal is passed, so the irradiance is kept as gathered. If no sample could be made, `out` is
// left as it was.
void AdaptiveOcclusionLi::computeSample(ShaderContext& context, Vec3<float>* out) {
    const IrradianceSample* sample = newSample(context, nullptr);
    if (out && sample) *out = sample->irradiance;
}

void AdaptiveOcclusionLi::flushPending() {
    // Held for the whole transfer, so that `newSample` cannot add to the list while it is being
    // read.
    std::lock_guard<std::mutex> lock(pendingLock);
    // Threads finish in a different order on each run. Inserting by position makes the order in
    // the cache depend on the samples alone.
    if (cache) cachegather::insertInPositionOrder(pendingSamples, *cache);
}

void AdaptiveOcclusionLi::onEvent(int kind) {
    switch (kind) {
    case GatherEventHandler::kPrepassStart:
    case GatherEventHandler::kLayerStart: pending = true; return;
    // The window stays open after a pass: its samples become visible to the next pass, whose own
    // new ones wait again.
    case GatherEventHandler::kPrepassPass: flushPending(); return;
    case GatherEventHandler::kPrepassEnd:
    case GatherEventHandler::kLayerEnd:
        // The samples of an unfinished last pass are kept, and a layer's
        // go to the next layer and the cache file.
        flushPending();
        pending = false;
        return;
    default: break;
    }
    // The remaining events deal with the cache file, which needs both a cache and a name.
    if (!cache || fileName.empty()) return;
    if (kind == GatherEventHandler::kJobSetup) {
        // An unreadable file leaves the cache as it was.
        IrradianceCache file;
        // The file is read into a cache of its own type first and copied over only when the read
        // succeeds.
        if (readCacheFile(fileName, file)) copyCacheSamples(file, *cache);
    } else if (kind == GatherEventHandler::kJobTeardown) {
        // An empty cache is not written, so a file from an earlier run is not replaced by one
        // without samples.
        if (cache->getSampleCount() == 0) {
            printMessage(WARNING, kChannelGeneral, "Attempt to save empty occlusion cache to file %s, ignored",
                         fileName.c_str());
            return;
        }
        IrradianceCache file;
        copyCacheSamples(*cache, file);
        // A failed write is passed on to the handler the callbacks were registered with, so that
        // the job learns of it.
        if (!writeCacheFile(fileName, file) && registeredWith) registeredWith->reportFailure();
    }
}

void AdaptiveOcclusionLi::getCacheSizes(int* points, int* bytes) const {
    const size_t count = cache ? cache->getSampleCount() : 0;
    // Limited before the cast, so a count too large for an int shows as the largest int and not as
    // a negative number.
    const int n = static_cast<int>(std::min<size_t>(count, INT32_MAX));
    if (points) *points = n;
    // The product is formed in 64 bits and then limited. With samples of 100 bytes, 50 million of
    // them make 5,000,000,000, which is reported as 2,147,483,647. Only the samples themselves are
    // counted, not what the cache needs to organise them.
    if (bytes) *bytes = static_cast<int>(std::min<uint64_t>(uint64_t{count} * sizeof(IrradianceSample), INT32_MAX));
}

} // namespace kx
