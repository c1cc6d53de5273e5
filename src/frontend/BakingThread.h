// The common parts of the bake threads and the commands that run them: the
// thread base with its own per-thread data, the wide-output values of a
// shaded point, and the progress polling of a bake command.
#pragma once

#include "core/Color.h"
#include "core/Process.h"
#include "core/Thread.h"
#include "core/ThreadData.h"
#include "frontend/interfaces/RenderIOInterface.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kx {

struct Intersection;
class IntersectionExtraDataHandler;
class RenderPass;
class VertexBakeOperator;

// Base of the vertex bake, vertex filter and point-cloud bake threads: each
// stores its own zeroed per-thread data in the thread-local slot. Made,
// started, joined and deleted by one command's execute.
class BakingThread : public KXThread {
public:
    BakingThread() : KXThread(&threadData) {}

protected:
    // The thread's ray serial counter, for the render context it makes.
    [[nodiscard]] uint32_t* raySerials() { return &threadData.raySerial; }

private:
    TLSData threadData;
};

// What a bake thread stores for each shaded point: the pass's wide output
// (read from the point's extra-data slot of that name) or the colour.
class BakeValues {
public:
    // Defines the slot of the pass's wide output in `registry` (may be null).
    BakeValues(const RenderPass* pass, IntersectionExtraDataHandler* registry);
    // Floats per point: the wide output's count, else 4.
    [[nodiscard]] uint32_t count() const { return floats; }
    // Writes count() floats to `out`: the slot of `intersection`'s extra
    // data, zeros when it has no such slot, or the colour without a wide
    // output.
    void read(const Intersection& intersection, const Color& colour, float* out) const;

private:
    int32_t slot = -1;
    uint32_t floats = 4;
    bool wide = false;
};

// The rounds in which the bake threads of one command take their work, so
// that what a point sees of the caches the others fill does not depend on
// thread timing: round r holds the items handed out r x kItems to
// (r + 1) x kItems - 1, whichever threads take them. A thread asks `enter`
// before it takes each item from its set; once a round's items are taken it
// waits there until every thread has finished its item, and the last to
// arrive ends the round through the operator's `endRound`, which moves the
// round's new cache samples in, in a fixed order. Shared by the command's
// `threads` threads for one execute.
class BakeRounds {
public:
    // Items per round: few enough that neighbours share their samples soon,
    // enough to keep the threads busy between two waits. Fixed, so that a
    // bake gives the same values at any thread count.
    static constexpr int64_t kItems = 8;

    BakeRounds(int32_t threads, VertexBakeOperator& bakeOperator) : threads(threads), bakeOperator(bakeOperator) {}

    // True when the caller may take one item from its set; false once a
    // thread found the set empty (`finished`), and the caller stops.
    [[nodiscard]] bool enter();
    // The set had no item for the ticket `enter` gave: every thread stops
    // at its next `enter`.
    void finished();

private:
    std::mutex lock;
    std::condition_variable roundEnded;
    const int32_t threads;
    VertexBakeOperator& bakeOperator;
    int64_t taken = 0;
    int64_t limit = kItems;
    int32_t waiting = 0;
    uint64_t round = 0;
    bool done = false;
};

// A thread count of at least 1: with none, the polling would wait for work
// that nobody takes.
[[nodiscard]] inline int32_t bakeThreadCount(unsigned value) {
    return static_cast<int32_t>(std::clamp<unsigned>(value, 1u, 2147483647u));
}

// Polls `set` (getProgress, abort) until its work is handed out: progress
// goes to `io` each time it has passed the next 5 % mark (the mark rising by
// one step per report), and only then is the cancel flag read; a cancel
// aborts the set. Sleeps `pause` seconds between polls. Once every thread of
// `threads` has stopped with work left (each failed: none is left to take
// it), the set is aborted too. False when the user stopped the bake or the
// threads stopped short.
template <class Set, class Thread>
[[nodiscard]] bool pollBakeProgress(Set& set, RenderIOInterface& io, float pause,
                                    const std::vector<std::unique_ptr<Thread>>& threads) {
    const auto allStopped = [&threads] {
        return !threads.empty() &&
               std::none_of(threads.begin(), threads.end(), [](const auto& t) { return t->isRunning(); });
    };
    float fraction = 0.0f;
    if (!set.getProgress(fraction)) return true;
    float mark = 0.05f;
    for (;;) {
        if (fraction > mark) {
            mark += 0.05f;
            io.setProgress(fraction);
            if (io.isAborted()) {
                set.abort();
                return false;
            }
        }
        if (pause > 0.0f) sleepSeconds(pause);
        if (!set.getProgress(fraction)) return true;
        if (allStopped() && set.getProgress(fraction)) {
            set.abort();
            return false;
        }
    }
}

// Joins every thread of the list; false when any of them failed.
template <class Thread>
[[nodiscard]] bool joinBakeThreads(const std::vector<std::unique_ptr<Thread>>& threads) {
    bool ok = true;
    for (const auto& thread : threads) {
        thread->join();
        ok = ok && !thread->failed();
    }
    return ok;
}

} // namespace kx
