// Per-thread data reached through the one thread-local slot.
#pragma once

#include <cstdint>
#include <vector>

class Timer;

namespace kx {

class TriangleCache;
class DisplacedHitCache;
class BarycentricPlaneCache;

class TLSDataBase {
public:
    virtual ~TLSDataBase() = default;
};

// A thread's own counters and cache pointers, read on hot paths without
// locks. Every field is zero after construction; the record owns nothing
// it points to. On cache lines of its own: the serial changes at every
// ray, and records of several threads often lie side by side.
class alignas(64) TLSData : public TLSDataBase {
public:
    // The next ray serial number of this thread; every ray construction and
    // copy takes the current value and increments it. Wraps at 2^32.
    uint32_t raySerial = 0;
    // Hits of displaced triangles, keyed by element and ray serial; set by
    // render-frame and photon-emitter threads.
    DisplacedHitCache* displacementCache = nullptr;
    // Prepared (curved) triangle data; set by render-frame and
    // photon-emitter threads and, during a render command, the host thread.
    TriangleCache* triangleCache = nullptr;
    // The thread's benchmark timers, indexed by benchmark id; null when the
    // thread takes no part in benchmarking.
    std::vector<Timer>* timers = nullptr;
    // Barycentric planes of triangles per instance; set by render-frame and
    // photon-emitter threads, null elsewhere.
    BarycentricPlaneCache* interpolationCache = nullptr;
};

// The calling thread's data; null when it stored none.
[[nodiscard]] TLSData* getThreadData();

// Called once on the host thread when the plug-in loads: makes `hostData`
// the host thread's data for the rest of the process.
void initThreadData(TLSData* hostData);

// The index of the process's thread-local slot.
[[nodiscard]] uint32_t getThreadDataSlot();

} // namespace kx
