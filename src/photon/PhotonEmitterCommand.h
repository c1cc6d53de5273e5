// Photon emission: the command that shoots every light's photons into one
// photon map on emitter threads, the threads themselves, and the
// process-wide record through which they report progress and hear of an
// abort.
#pragma once

#include "core/Thread.h"
#include "core/ThreadData.h"
#include "frontend/interfaces/CommandInterface.h"
#include "photon/TracedPhoton.h"
#include "raytrace/DisplacedHitCache.h"
#include "raytrace/TriangleCache.h"
#include "scene/BarycentricPlaneCache.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>


namespace kx {


class IntersectionExtraDataHandler;
class KXMutex;
class KXSignal;
class ObjectDataCache;
class PhotonEmitter;
class PhotonMap;
class RenderContext;
class Scene;

// The one emission-progress record of the process (one emission runs at a
// time). The counters, `done` and the wake-ups are under `lock`, a
// re-entrant lock the command holds while it waits; `abortRequested` is
// also read by the threads between batches without it.
class PhotonEmissionProgress {
public:
    [[nodiscard]] static PhotonEmissionProgress& instance();

    // Under the lock: counters 0, both flags false.
    void reset();
    // Under the lock: adds the counts, then wakes one waiter.
    void add(uint32_t emitted, uint32_t stored);
    // Waits for a wake with the lock held by the caller; true while not done.
    bool wait();
    void requestAbort();
    // Under the lock: done, then wakes one waiter.
    void finish();

    [[nodiscard]] uint32_t getEmitted() const { return emitted; }
    [[nodiscard]] uint32_t getStored() const { return stored; }
    [[nodiscard]] bool isAbortRequested() const { return abortRequested.load(); }
    [[nodiscard]] bool isDone() const { return done; }
    [[nodiscard]] KXMutex* getLock() const { return lock.get(); }

    std::atomic<int32_t> runningThreads{0};

private:
    PhotonEmissionProgress();

    std::unique_ptr<KXMutex> lock;
    std::unique_ptr<KXSignal> signal;
    uint32_t emitted = 0;
    uint32_t stored = 0;
    std::atomic<bool> abortRequested{false};
    bool done = true;
};

// The order in which one light's photons reach its map, whatever the
// threads and their timing: the light's photons come in numbered batches of
// kBatch, each traced on one thread from a seed of its own number, the
// threads take the batches in number order, and a traced batch's photons go
// into the map only once every batch before it has: the map, its counts and
// so the image are those of one thread. The light ends after the batch with
// which the stored photons reach the light's target, or after a check of
// every kChecked batches finds fewer than one stored photon in a thousand
// emitted; later batches are traced for nothing and dropped. Shared by the
// light's emitter threads for one emitLight.
class PhotonBatches {
public:
    static constexpr uint32_t kBatch = 100;
    static constexpr uint32_t kChecked = 100;

    // `ahead` batches at most are traced past the first one not yet stored,
    // which bounds the photons held back.
    PhotonBatches(PhotonMap& map, uint32_t target, uint32_t ahead) : map(map), target(target), ahead(ahead) {}

    // The number of the next batch to trace; -1 once the light is done or
    // stopped. Waits while `ahead` batches wait for an earlier one.
    [[nodiscard]] int64_t take();
    // Batch `number` traced: its photons as the shaders stored them and the
    // count the shaders reported. Stores it, and the batches after it that
    // wait for it, in number order, reporting each to the progress record.
    void submit(int64_t number, std::vector<RecordedPhoton>&& photons, uint32_t reported);
    // Nothing more is taken or stored (an abort or a failed thread).
    void stop();

    // The seed of batch `number` of the light `lightId`.
    [[nodiscard]] static uint32_t batchSeed(uint32_t lightId, int64_t number);

private:
    struct Traced {
        std::vector<RecordedPhoton> photons;
        uint32_t reported;
    };
    // Under the lock: stores batch `next` and ends the light when it is
    // full or stores too little.
    void storeNext(Traced& batch);

    PhotonMap& map;
    const uint32_t target;
    const uint32_t ahead;
    std::mutex lock;
    std::condition_variable stored;
    std::map<int64_t, Traced> waiting; // traced batches after the next one to store
    int64_t taken = 0;                 // batches handed out
    int64_t next = 0;                  // the next batch to store
    uint32_t emittedTotal = 0;
    uint32_t storedTotal = 0;
    uint32_t sinceCheck = 0;
    bool done = false;
};

// Runs on the thread that builds the front-end, which executes it at once.
// Nothing given is owned; all of it must outlive the command.
class PhotonEmitterCommand final : public CommandInterface {
public:
    // `renderContext` is the template of the threads' contexts; its GI
    // handler, light manager, frame and render settings drive the emission.
    PhotonEmitterCommand(RenderContext& renderContext, const Scene& scene, PhotonMap& map,
                         IntersectionExtraDataHandler* extra);

    // Emits per light, saves the map by its file mode (also after an abort)
    // and precomputes it. True.
    bool execute(RenderIOInterface& io) override;

private:
    // Shoots one light's photons on `threads` threads; false when stopped.
    [[nodiscard]] bool emitLight(RenderIOInterface& io, PhotonEmitter& emitter, uint32_t lightId, uint32_t threads,
                                 int type);

    RenderContext& renderContext;
    const Scene& scene;
    PhotonMap& map;
    IntersectionExtraDataHandler* extra;
};

// One of a light's emitter threads. Made, started, joined and destroyed by
// the emission command; owns its render context, object-data cache and
// per-thread data with the caches every render thread has.
class PhotonEmitterThread final : public KXThread {
public:
    // `batches` hands out the batches of the light `lightId` to trace (null:
    // emit does nothing); `maxDepth` the map kind's depth setting (clamped
    // to 0..255 here).
    PhotonEmitterThread(int32_t index, PhotonEmitter& emitter, PhotonMap& map, PhotonBatches* batches,
                        uint32_t lightId, int32_t type, int32_t maxDepth, const RenderContext& templateContext,
                        IntersectionExtraDataHandler* extra);
    ~PhotonEmitterThread() override;

    void run() override;
    [[nodiscard]] static const char* getName() { return "Photon Emitter Thread"; }
    // The emission loop of run.
    void emit();

    // Photons traced along one path from its launch; the number stored.
    [[nodiscard]] uint32_t tracePhoton(TracedPhoton& photon);

    [[nodiscard]] RenderContext& getContext() { return *context; }

private:
    int32_t index;
    PhotonEmitter& emitter;
    PhotonMap& map;
    int32_t type;
    PhotonBatches* batches;
    uint32_t lightId;
    uint32_t maxDepth = 0;
    TriangleCache triangleCache;
    DisplacedHitCache displacedHitCache;
    BarycentricPlaneCache planeCache;
    TLSData threadData;
    std::unique_ptr<ObjectDataCache> objectDataCache;
    std::unique_ptr<RenderContext> context;
};

} // namespace kx
