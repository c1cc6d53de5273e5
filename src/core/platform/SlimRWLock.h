// Ownerless slim reader-writer lock: any thread may release it, which
// std::shared_mutex and pthread_rwlock do not allow. Waiting writers hold
// back new readers so that writers are not starved.
//
// The shared side takes no mutex: a reader adds one to a counter on a cache
// line of its own (one of kSlots, picked by thread) and then checks that no
// writer is waiting or inside. A writer first announces itself in `writers`
// (which turns new readers away), takes the writer bit, and then waits for
// the sum of the reader counters to reach 0. Because a reader's release may
// land on another slot than its acquisition, single counters drift; only
// their sum, taken modulo 2^32, means anything. Sleeping uses futex-style
// waits on the atomics, and nobody calls into the kernel unless somebody
// sleeps.
#pragma once

#include <atomic>
#include <cstdint>

namespace kx::platform {

class SlimRWLock {
public:
    SlimRWLock() = default;
    SlimRWLock(const SlimRWLock&) = delete;
    SlimRWLock& operator=(const SlimRWLock&) = delete;

    void acquireShared() {
        std::atomic<uint32_t>& count = slots[slotOfThisThread()].count;
        for (;;) {
            count.fetch_add(1, std::memory_order_seq_cst);
            // Pairs with the writer's announcement: either this load sees
            // it, or the writer's sum sees this reader.
            if (writers.load(std::memory_order_seq_cst) == 0) return;
            count.fetch_sub(1, std::memory_order_seq_cst);
            wakeDrainingWriter();
            waitWhileWriters();
        }
    }
    void releaseShared() {
        slots[slotOfThisThread()].count.fetch_sub(1, std::memory_order_seq_cst);
        if (writers.load(std::memory_order_seq_cst) != 0) wakeDrainingWriter();
    }
    void acquireExclusive() {
        writers.fetch_add(kWriterUnit, std::memory_order_seq_cst);
        // The writer bit: one writer at a time, in no particular order. A
        // queue served in turn was tried and dropped: every handover then
        // waits for one given thread to be scheduled, and a busy machine
        // turns that into a convoy several times slower.
        uint32_t w = writers.load(std::memory_order_relaxed);
        for (;;) {
            if ((w & kWriterInside) == 0) {
                if (writers.compare_exchange_weak(w, w | kWriterInside, std::memory_order_seq_cst,
                                                  std::memory_order_relaxed))
                    break;
                continue;
            }
            sleepOn(writers, w);
            w = writers.load(std::memory_order_relaxed);
        }
        // Readers still inside leave; new ones see the announcement.
        for (;;) {
            const uint32_t seen = drained.load(std::memory_order_seq_cst);
            if (readersInside() == 0) return;
            sleepOn(drained, seen);
        }
    }
    void releaseExclusive() {
        writers.fetch_sub(kWriterUnit | kWriterInside, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) != 0) writers.notify_all();
    }

private:
    // Enough slots that the threads of one machine seldom share one.
    static constexpr int kSlots = 16;
    static constexpr uint32_t kWriterInside = 1;
    static constexpr uint32_t kWriterUnit = 2; // per writer waiting or inside

    struct alignas(64) Slot {
        std::atomic<uint32_t> count{0};
    };

    static int slotOfThisThread() {
        // Constant-initialised, so a hold costs no thread-local guard.
        thread_local constinit int slot = -1;
        if (slot < 0) {
            static constinit std::atomic<uint32_t> nextThread{0};
            slot = int(nextThread.fetch_add(1, std::memory_order_relaxed) % kSlots);
        }
        return slot;
    }

    // The sum may run high while readers come and go, never low: every
    // reader inside added its one before the writer announced itself. The
    // true sum is small and never negative, so the sum modulo 2^32 is exact
    // however far single counters have wrapped.
    uint32_t readersInside() const {
        uint32_t sum = 0;
        for (const Slot& s : slots) sum += s.count.load(std::memory_order_seq_cst);
        return sum;
    }

    void waitWhileWriters() {
        for (;;) {
            const uint32_t w = writers.load(std::memory_order_seq_cst);
            if (w == 0) return;
            sleepOn(writers, w);
        }
    }

    // Called by a reader leaving while a writer is announced.
    void wakeDrainingWriter() {
        drained.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) != 0) drained.notify_all();
    }

    // Sleeps until `word` no longer holds `seen`, or returns at once when it
    // already does not; the sleeper count tells wakers to make the call.
    void sleepOn(std::atomic<uint32_t>& word, uint32_t seen) {
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        word.wait(seen, std::memory_order_seq_cst);
        sleepers.fetch_sub(1, std::memory_order_seq_cst);
    }

    Slot slots[kSlots];
    alignas(64) std::atomic<uint32_t> writers{0};
    std::atomic<uint32_t> drained{0};
    std::atomic<uint32_t> sleepers{0};
};

} // namespace kx::platform
