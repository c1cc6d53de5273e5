/*
 * Shoots photons from the scene's lights into one photon map, on several threads but in an order
 * that their timing cannot change. execute runs emitLight for one light after another; its workers
 * loop over taking a numbered batch, tracing it from that number's seed and submitting it. submit
 * restores number order, and photons enter the map only through storeNext. Meanwhile the command
 * sleeps on the progress record, woken by stored batches and by the end of the threads. The batch
 * lock may be held while the progress lock is taken, so the reverse order would deadlock.
 */
#include "photon/PhotonEmitterCommand.h"

#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Signal.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "lights/LightSource.h"
#include "lights/PhotonEmitter.h"
#include "photon/DynamicPhotonGrid.h"
#include "photon/PhotonMap.h"
#include "photon/TracedPhoton.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/IntersectionConverter.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RayHit.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "scene/LightIterator.h"
#include "scene/LightManager.h"
#include "scene/Scene.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/PhotonShaderInterface.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kx {

namespace {

// A light gives up when fewer than this fraction of its photons were stored
// at a check.
constexpr double kMinStoredRatio = 0.001;
// Batches traced past the first one not yet stored, per thread.
constexpr uint32_t kAheadPerThread = 4;
// Entries of the per-thread caches, as every render thread has them.
constexpr uint32_t kCacheEntries = 16;
constexpr uint32_t kDisplacedHitEntries = 64;

int maxDepthSetting(const GISettingsBase& settings, int type) {
    switch (type) {
    case PhotonCaustics: return settings.causticsPhotonMapMaxDepth.get();
    case PhotonGlobal: return settings.globalPhotonMapMaxDepth.get();
    default: return settings.dynamicPhotonMapMaxDepth.get();
    }
}

// An unknown type yields UseMapFileOff, so execute skips the save and never asks fileSetting for a
// path, whose default case would return the dynamic map's.
int useFileSetting(const GISettingsBase& settings, int type) {
    switch (type) {
    case PhotonCaustics: return settings.causticsPhotonMapUseFile.get();
    case PhotonGlobal: return settings.globalPhotonMapUseFile.get();
    case PhotonDynamic: return settings.dynamicPhotonMapUseFile.get();
    default: return UseMapFileOff;
    }
}

const std::string& fileSetting(const GISettingsBase& settings, int type) {
    switch (type) {
    case PhotonCaustics: return settings.causticsPhotonMapFile.get();
    case PhotonGlobal: return settings.globalPhotonMapFile.get();
    default: return settings.dynamicPhotonMapFile.get();
    }
}

void logCounts(uint32_t emitted, uint32_t stored) {
    printMessage(PROGRESS, kChannelGI, "%d photons emitted, %d photons stored", static_cast<int>(emitted),
                 static_cast<int>(stored));
}

} // namespace

// ---- progress record

PhotonEmissionProgress::PhotonEmissionProgress()
    : lock(KXMutex::create(true, true)), signal(KXSignal::create()) {}

PhotonEmissionProgress& PhotonEmissionProgress::instance() {
    // A function-local static is built on first use, and the language makes that safe when several
    // threads arrive together.
    static PhotonEmissionProgress progress;
    return progress;
}

void PhotonEmissionProgress::reset() {
    KXMutexLock guard(lock.get());
    emitted = 0;
    stored = 0;
    abortRequested = false;
    done = false;
}

// Waking under the lock means the command is either already waiting or has yet to read the
// counters, so it cannot miss the new totals.
void PhotonEmissionProgress::add(uint32_t newEmitted, uint32_t newStored) {
    KXMutexLock guard(lock.get());
    emitted += newEmitted;
    stored += newStored;
    signal->wakeOne();
}

// The caller must hold the lock exactly while it tests and waits; add and finish need the same
// lock, so neither can slip in between two waits. A wake carries no amount: the caller reads the
// running totals, and several batches may lie behind one wake.
bool PhotonEmissionProgress::wait() {
    signal->wait(lock.get());
    return !done;
}

// Wakes nobody. Emitter threads see the flag at their next loop test, while those blocked in
// PhotonBatches::take need stop to be called as well.
void PhotonEmissionProgress::requestAbort() {
    KXMutexLock guard(lock.get());
    abortRequested = true;
}

void PhotonEmissionProgress::finish() {
    KXMutexLock guard(lock.get());
    done = true;
    signal->wakeOne();
}

// ---- batches

uint32_t PhotonBatches::batchSeed(uint32_t lightId, int64_t number) {
    // Neighbouring batches and lights get unrelated seeds (a 64-bit
    // finaliser of both).
    const auto index = static_cast<uint64_t>(number);
    // The + 1 keeps light 0 in the sum: without it batch 0 of light 0 would give h = 0, which the
    // steps below map to 0 again. Unsigned overflow simply wraps.
    uint64_t h = index * 0x9e3779b97f4a7c15ull + (static_cast<uint64_t>(lightId) + 1) * 0xc2b2ae3d27d4eb4full;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    // The shifts have folded the high bits into the low ones before the upper half is dropped. Two
    // batches can still share a 32-bit seed, so it is no unique key.
    return static_cast<uint32_t>(h);
}

int64_t PhotonBatches::take() {
    std::unique_lock<std::mutex> held(lock);
    // With 8 threads `ahead` is 32: if batch 10 is the next to store, numbers up to 41 are handed
    // out and a request for 42 sleeps. The batch being waited for has then always been handed out,
    // so a thread is tracing it, and its submit or a stop ends the wait.
    stored.wait(held, [&] { return done || taken < next + static_cast<int64_t>(ahead); });
    if (done) return -1;
    return taken++;
}

void PhotonBatches::submit(int64_t number, std::vector<RecordedPhoton>&& photons, uint32_t reported) {
    std::unique_lock<std::mutex> held(lock);
    // A batch still being traced when the light ended or was stopped is dropped here, and counts
    // neither as emitted nor as stored.
    if (done) return;
    Traced batch{std::move(photons), reported};
    // An early batch is parked without a notify, because `next` has not moved and no sleeper in
    // take could go on.
    if (number != next) {
        waiting.emplace(number, std::move(batch));
        return;
    }
    storeNext(batch);
    // storeNext advances `next`, so each find looks for the following number. If 5 arrives while
    // 6, 7 and 9 wait, then 5, 6 and 7 are stored and 9 stays until 8 comes. The loop also ends
    // when a stored batch completes the light.
    for (auto due = waiting.find(next); !done && due != waiting.end(); due = waiting.find(next)) {
        storeNext(due->second);
        waiting.erase(due);
    }
    if (done) waiting.clear();
    held.unlock();
    // All sleepers are woken, since one call can open several places in the window, or end the
    // light for everybody.
    stored.notify_all();
}

// The caller holds the batch lock. The totals use the count the shaders reported, not the length
// of the photon list.
void PhotonBatches::storeNext(Traced& batch) {
    for (const RecordedPhoton& p : batch.photons)
        map.storePhoton(p.power, p.position, p.normal, p.incident, p.emission);
    ++next;
    storedTotal += batch.reported;
    emittedTotal += kBatch;
    // Takes the progress lock inside the batch lock; code that holds the progress lock must
    // therefore not call into PhotonBatches.
    PhotonEmissionProgress::instance().add(kBatch, batch.reported);
    if (++sinceCheck == kChecked) {
        // The ratio covers the light's whole run, not just the last 100 batches. At the first
        // check 10000 photons are out, so 10 stored let the light go on and 9 end it.
        const double ratio = static_cast<float>(storedTotal) / static_cast<float>(emittedTotal);
        if (ratio >= kMinStoredRatio) {
            sinceCheck = 0;
        } else {
            if (storedTotal == 0)
                printMessage(WARNING, kChannelGI, "No photons stored after emitting %d photons!",
                             static_cast<int>(emittedTotal));
            else if (storedTotal == 1)
                printMessage(WARNING, kChannelGI, "Only 1 photon stored after emitting %d photons!",
                             static_cast<int>(emittedTotal));
            else
                printMessage(WARNING, kChannelGI, "Only %d photons stored after emitting %d photons!",
                             static_cast<int>(storedTotal), static_cast<int>(emittedTotal));
            printMessage(WARNING, kChannelGI, "Photon emission aborted!");
            done = true;
        }
    }
    // Tested after whole batches only, so the map may exceed the target: at a target of 1000, 980
    // stored plus a batch of 60 ends the light at 1040.
    if (storedTotal >= target) done = true;
}

// May be called more than once, by a failing thread and by the command. Afterwards take returns -1
// and submit drops what it is given.
void PhotonBatches::stop() {
    {
        std::lock_guard<std::mutex> held(lock);
        done = true;
        waiting.clear();
    }
    stored.notify_all();
}

// ---- command

PhotonEmitterCommand::PhotonEmitterCommand(RenderContext& renderContext, const Scene& scene, PhotonMap& map,
                                           IntersectionExtraDataHandler* extra)
    : CommandInterface("Photon Emission", BENCH, false), renderContext(renderContext), scene(scene), map(map),
      extra(extra) {}

bool PhotonEmitterCommand::execute(RenderIOInterface& io) {
    PhotonEmissionProgress& progress = PhotonEmissionProgress::instance();
    progress.reset();
    const GISettingsBase* settings = map.getSettings();
    if (!settings) {
        printMessage(ERROR, kChannelGI, "Photon map %s has no settings; no photons emitted",
                     map.getName().c_str());
        // The map is neither saved nor precomputed on this path.
        return true;
    }
    const int type = map.photonType();
    std::unique_ptr<DynamicPhotonEmitter> dynamicEmitter;
    if (type == PhotonDynamic)
        dynamicEmitter = std::make_unique<DynamicPhotonEmitter>(
            settings->dynamicPhotonMapTotalPhotons.get(),
            static_cast<uint32_t>(settings->dynamicPhotonMapSHGatherCells.get()));

    // No thread would divide the target by zero.
    const uint32_t threads =
        std::max(1u, renderContext.frameSettings ? renderContext.frameSettings->renderThreads.get() : 1u);

    // Without an instance that casts or receives GI no photon can be stored
    // and the emitters' aim is undefined.
    BBox photonBox(Vec3<float>(3.4028235e38f, 3.4028235e38f, 3.4028235e38f),
                   Vec3<float>(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f));
    scene.getBounds(RenderStats::kCastsGI | RenderStats::kReceivesGI, photonBox);
    // A box that getBounds left alone still has min.x above max.x and counts as empty; the negated
    // test also treats a NaN bound as empty.
    const bool emptyScene = !(photonBox.min.x <= photonBox.max.x);
    if (emptyScene)
        printMessage(WARNING, kChannelGI, "No instance casts or receives GI: 0 photons emitted for %s",
                     map.getName().c_str());

    LightManager* lights = renderContext.lightManager;
    if (lights && !emptyScene) {
        LightIterator iterator;
        lights->iterateAllLights(iterator);
        while (LightSourceBase* base = iterator.next()) {
            LightSource* light = asLightSource(base);
            // For the dynamic map the first light only lends its id, which goes into the label and
            // the batch seeds. Otherwise a light without a photon emitter is skipped.
            PhotonEmitter* emitter = dynamicEmitter ? dynamicEmitter.get() : light->photonEmitter;
            if (!emitter) {
                if (dynamicEmitter) break;
                continue;
            }
            if (!emitLight(io, *emitter, light->id, threads, type)) break;
            // The dynamic map takes one pass, whatever the lights.
            if (dynamicEmitter) break;
        }
    }
    dynamicEmitter.reset();

    // The result of the save is dropped, so a failed save neither stops precompute nor changes the
    // return value.
    if (useFileSetting(*settings, type) != UseMapFileOff)
        static_cast<void>(map.save(fileSetting(*settings, type)));
    map.precompute();
    return true;
}

bool PhotonEmitterCommand::emitLight(RenderIOInterface& io, PhotonEmitter& emitter, uint32_t lightId,
                                     uint32_t threads, int type) {
    PhotonEmissionProgress& progress = PhotonEmissionProgress::instance();
    const uint32_t target = emitter.photonCount(type);
    const uint32_t perThread = target / threads;
    // A target below the thread count, say 7 photons on 8 threads, skips the light and counts as
    // success. Past this test the target is at least 1, which the division for inverseTarget
    // needs, and beginLight is always paired with endLight.
    if (perThread == 0) return true;

    emitter.prepare(scene);
    map.beginLight();
    const std::string label = "Emitting photons from light " + std::to_string(lightId);
    printMessage(PROGRESS, kChannelGI, "%s...", label.c_str());
    io.setLabel(label);
    io.beginProgress();

    // Must come after the previous light's workers are joined, as it clears the abort flag and the
    // counters they use.
    progress.reset();
    const int maxDepth = maxDepthSetting(*map.getSettings(), type);
    // The light's photons as one thread would store them, up to the light's
    // whole target, so that the map is the same at any thread count.
    PhotonBatches batches(map, target, kAheadPerThread * threads);
    // Declared after `batches`, so the workers, which join in their destructor, are gone before
    // the object they point to.
    std::vector<std::unique_ptr<PhotonEmitterThread>> workers;
    bool aborted = false;
    {
        // Held from before the first start until wait gives it up; otherwise a fast thread could
        // call finish before the command listens, and that wake would be lost.
        KXMutexLock held(progress.getLock());
        for (uint32_t i = 0; i < threads; ++i)
            workers.push_back(std::make_unique<PhotonEmitterThread>(static_cast<int32_t>(i), emitter, map, &batches,
                                                                    lightId, type, maxDepth, renderContext, extra));
        for (std::unique_ptr<PhotonEmitterThread>& worker : workers)
            worker->start(renderContext.getServices().threads);

        float threshold = 0.05f;
        const float inverseTarget = 1.0f / static_cast<float>(target);
        while (progress.wait()) {
            const float p = static_cast<float>(progress.getStored()) * inverseTarget;
            // The threshold rises one step per wake. If the first wake finds p = 0.17, it reports
            // and moves to 0.10, the next two wakes report again, and then it rests at 0.20.
            if (p > threshold) {
                threshold += 0.05f;
                io.setProgress(p);
                logCounts(progress.getEmitted(), progress.getStored());
            }
            // Polled once per wake, so an abort is noticed when the next batch is stored or the
            // threads end.
            if (io.isAborted()) {
                progress.requestAbort(); // re-enters the held lock
                aborted = true;
                break;
            }
        }
    }
    // Outside the progress lock, which a thread storing a batch takes.
    if (aborted) batches.stop();
    // The wait loop can end while threads still run. Only after the join are a worker's failure
    // state and its ray counter final, and the totals below safe to read without the lock.
    for (std::unique_ptr<PhotonEmitterThread>& worker : workers) {
        worker->join();
        aborted = aborted || worker->failed();
        RayCounter::merge(renderContext.getRayCounter(), worker->getContext().getRayCounter());
    }
    io.endProgress();
    // Counts only photons of batches that were stored, so batches traced past the end do not
    // dilute the scale: 20000 emitted give 1/20000.
    const uint32_t emitted = progress.getEmitted();
    logCounts(emitted, progress.getStored());
    // No photon emitted means none stored: nothing to scale.
    map.endLight(emitted > 0 ? 1.0f / static_cast<float>(emitted) : 1.0f);
    workers.clear();
    return !aborted;
}

// ---- thread

PhotonEmitterThread::PhotonEmitterThread(int32_t index, PhotonEmitter& emitter, PhotonMap& map,
                                         PhotonBatches* batches, uint32_t lightId, int32_t type, int32_t depthSetting,
                                         const RenderContext& templateContext, IntersectionExtraDataHandler* extra)
    : KXThread(&threadData), index(index), emitter(emitter), map(map), type(type), batches(batches),
      lightId(lightId),
      triangleCache(kCacheEntries), displacedHitCache(kDisplacedHitEntries), planeCache(kCacheEntries),
      objectDataCache(std::make_unique<ObjectDataCache>(extra, templateContext.renderPass)) {
    threadData.triangleCache = &triangleCache;
    threadData.displacementCache = &displacedHitCache;
    threadData.interpolationCache = &planeCache;
    // The context refers to this thread's own object cache and ray serial. As the last member
    // declared, it is destroyed before both.
    RenderContext::Options options = templateContext.sameRun(objectDataCache.get());
    options.noCaches = false;
    options.raySerials = &threadData.raySerial;
    context = std::make_unique<RenderContext>(options);
    // The context already exists here, so such a thread still runs, but maxDepth stays 0 and its
    // paths end at the first hit.
    if (type < PhotonCaustics || type > PhotonDynamic) {
        printMessage(ERROR, kChannelGI, "Invalid photon type in PhotonEmitterThread constructor!");
        return;
    }
    // The depth counters are 8 bits wide; a negative setting would lift the
    // limit altogether.
    maxDepth = static_cast<uint32_t>(std::clamp(depthSetting, 0, 255));
}

// Joined here because the base destructor runs only after the caches and the context used by run
// are destroyed.
PhotonEmitterThread::~PhotonEmitterThread() { join(); }

void PhotonEmitterThread::run() {
    PhotonEmissionProgress& progress = PhotonEmissionProgress::instance();
    ++progress.runningThreads;
    try {
        emit();
    } catch (...) {
        // The others stop too, and the waiting command is woken when the
        // last one leaves; the thread reports the failure. Its batch will
        // never be stored, so none after it is.
        progress.requestAbort();
        if (batches) batches->stop();
        if (--progress.runningThreads == 0) progress.finish();
        throw;
    }
    // The thread that brings the count to zero sends the wake that ends the command's wait loop.
    if (--progress.runningThreads == 0) progress.finish();
}

void PhotonEmitterThread::emit() {
    PhotonEmissionProgress& progress = PhotonEmissionProgress::instance();
    const float bias = context->settings ? context->settings->bias.get() : 0.005f;
    MersenneTwister& random = context->getRandom();
    TracedPhoton photon(&random, bias);
    photon.map = &map;
    std::vector<RecordedPhoton> record;
    photon.record = &record;
    while (batches && !progress.isAbortRequested()) {
        const int64_t number = batches->take();
        if (number < 0) break;
        record.clear();
        uint32_t batchStored = 0;
        // The photon draws from this same generator, so reseeding per batch makes its paths depend
        // on the light and batch number, not on the thread or what it traced before.
        random.seed(PhotonBatches::batchSeed(lightId, number));
        for (uint32_t i = 0; i < PhotonBatches::kBatch; ++i) {
            emitter.emitPhoton(photon, type);
            objectDataCache->pushExtraDataMark();
            batchStored += tracePhoton(photon);
            objectDataCache->popExtraDataMark();
        }
        batches->submit(number, std::move(record), batchStored);
        // The move leaves the vector's content unspecified; assigning an empty one resets it,
        // while photon.record still points to the same object.
        record = {};
    }
    static_cast<void>(index);
}

// Follows the path by recursion, one level per surface hit, and returns the sum of the counts
// reported from this hit onward. A miss, a negative hit distance or a material without a photon
// shader ends the path with 0.
uint32_t PhotonEmitterThread::tracePhoton(TracedPhoton& photon) {
    if (!context->grid) return 0;
    RayHit hit;
    if (!context->grid->intersect(photon.ray, hit, context->getRayCounter())) return 0;
    if (hit.distance < 0.0f) return 0;
    // The shader sees the ray that arrived; bounces rewrite the photon's.
    Ray incoming = photon.ray;
    Intersection intersection;
    IntersectionConverter(hit, incoming, intersection, context->settings, objectDataCache.get()).convert();
    const MaterialInterface* material = intersection.material;
    const PhotonShaderInterface* shader = material ? material->photon : nullptr;
    if (!shader) return 0;
    ShaderContext shading(&intersection, &incoming, context.get());
    // A negative count from the shader becomes 0; converted directly to unsigned it would turn
    // into a huge number and fill the target at once.
    uint32_t stored = static_cast<uint32_t>(std::max(0, shader->scatterPhoton(shading, photon)));
    // Tested after scattering, so a surface that does not cast GI can still store the photon but
    // sends it no further. The depth is the one the shader left in the ray: with maxDepth 3, a ray
    // at depth 2 goes on and one at depth 3 stops.
    if (photon.event != PhotonAbsorbed && photon.ray.depth < maxDepth &&
        (intersection.renderFlags & RenderStats::kCastsGI) != 0) {
        // Each level brackets the next with its own mark, so the pairs nest inside the one emit
        // sets around the whole path and must stay balanced.
        objectDataCache->pushExtraDataMark();
        stored += tracePhoton(photon);
        objectDataCache->popExtraDataMark();
    }
    return stored;
}

} // namespace kx
