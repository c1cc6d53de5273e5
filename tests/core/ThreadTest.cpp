#include "core/Thread.h"
#include "core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A thread whose body records its per-thread data and waits to be released.
class ProbeThread final : public kx::KXThread {
public:
    explicit ProbeThread(bool withData) : kx::KXThread(withData ? &data : nullptr) {}
    ~ProbeThread() override {
        release = true;
        join();
    }
    void run() override {
        ++runs;
        seen = kx::getThreadData();
        ranOn = std::this_thread::get_id();
        while (!release) std::this_thread::sleep_for(1ms);
    }

    kx::TLSData data;
    std::atomic<kx::TLSData*> seen{nullptr};
    std::atomic<std::thread::id> ranOn{};
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
};

TEST(KXThread, EachThreadSeesItsOwnData) {
    ProbeThread a(true), b(true), none(false);
    a.release = b.release = none.release = true;
    a.start();
    b.start();
    none.start();
    a.join();
    b.join();
    none.join();
    EXPECT_EQ(a.seen.load(), &a.data);
    EXPECT_EQ(b.seen.load(), &b.data);
    EXPECT_EQ(none.seen.load(), nullptr);
}

TEST(KXThread, HostThreadGetsItsDataThroughInit) {
    static kx::TLSData hostData;
    std::thread([] {
        // A thread the system did not start has no data.
        EXPECT_EQ(kx::getThreadData(), nullptr);
        kx::initThreadData(&hostData);
        EXPECT_EQ(kx::getThreadData(), &hostData);
    }).join();
    EXPECT_NE(kx::getThreadData(), &hostData);
}

TEST(KXThread, StartWhileRunningStartsNoSecondThread) {
    ProbeThread t(true);
    t.start();
    t.start();
    ASSERT_TRUE(t.isRunning());
    t.release = true;
    t.join();
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(t.runs, 1);
}

TEST(KXThread, JoinOnNeverStartedThreadReturnsAtOnce) {
    ProbeThread t(false);
    t.join();
    t.join();
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(t.runs, 0);
}

TEST(KXThread, FinishedThreadCanBeStartedAgain) {
    ProbeThread t(true);
    t.release = true;
    t.start();
    for (int i = 0; i < 5000 && t.isRunning(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(t.isRunning()); // the entry clears running when the body returns
    t.start();                   // reaps the ended thread, then starts anew
    t.join();
    EXPECT_EQ(t.runs, 2);
}

TEST(KXThread, ConcurrentJoinersBothReturnAfterTheBody) {
    ProbeThread t(true);
    t.start();
    std::atomic<int> returned{0};
    std::thread j1([&] {
        t.join();
        ++returned;
    });
    std::thread j2([&] {
        t.join();
        ++returned;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(returned, 0);
    t.release = true;
    j1.join();
    j2.join();
    EXPECT_EQ(returned, 2);
}

TEST(KXThread, DestroyingARunningThreadWaitsForItsBody) {
    std::atomic<bool> finished{false};
    class Slow final : public kx::KXThread {
    public:
        explicit Slow(std::atomic<bool>& f) : kx::KXThread(nullptr), finished(f) {}
        ~Slow() override { join(); }
        void run() override {
            std::this_thread::sleep_for(50ms);
            finished = true;
        }
        std::atomic<bool>& finished;
    };
    {
        Slow s(finished);
        s.start();
    }
    EXPECT_TRUE(finished);
}

// An exception leaving a thread's body ended the whole process (a failed
// allocation on a render thread took the host application down): the
// thread now reports it as an ERROR and the owner reads failed() after the
// join.
TEST(KXThread, AnExceptionEndsOnlyTheBodyAndMarksTheThreadFailed) {
    class Throwing final : public kx::KXThread {
    public:
        explicit Throwing(int kind) : kx::KXThread(nullptr), kind(kind) {}
        ~Throwing() override { join(); }
        void run() override {
            if (kind == 1) throw std::bad_alloc();
            if (kind == 2) throw std::runtime_error("table of 10^9 cells");
            if (kind == 3) throw 7;
        }
        const int kind;
    };
    const struct {
        int kind;
        const char* error; // "" for a body that ends normally
    } cases[] = {
        {0, ""},
        {1, "[ERROR]    A render thread ran out of memory and stopped; the run fails"},
        {2, "[ERROR]    A render thread stopped on an error (table of 10^9 cells); the run fails"},
        {3, "[ERROR]    A render thread stopped on an unknown error; the run fails"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Throwing thread(c.kind);
        testing::internal::CaptureStdout();
        thread.start();
        thread.join();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(thread.failed(), *c.error != 0);
        EXPECT_FALSE(thread.isRunning());
        if (*c.error) EXPECT_NE(out.find(c.error), std::string::npos) << out;
        else EXPECT_EQ(out, "");
    }
}

TEST(ThreadLists, JoinAllFinishedAndStopRequests) {
    EXPECT_TRUE(kx::allThreadsFinished({}));

    class Looper final : public kx::KXThread {
    public:
        Looper() : kx::KXThread(nullptr) {}
        ~Looper() override { join(); }
        void run() override {
            while (!stopRequested) std::this_thread::sleep_for(1ms);
        }
    };
    Looper a, b;
    std::vector<kx::KXThread*> list{&a, &b};
    a.start();
    b.start();
    EXPECT_FALSE(kx::allThreadsFinished(list));
    kx::requestThreadsStop(list);
    kx::joinThreads(list);
    EXPECT_TRUE(kx::allThreadsFinished(list));
}

// Threads started on a pool: the runs of a long host session start their
// render threads there, so that the session does not make new threads (and
// the allocator pools that come with each) for every command.
TEST(ThreadPool, ThreadsStartedOnAPoolReuseItsWorkersAndSeeOnlyTheirOwnData) {
    kx::ThreadPool pool;
    std::set<std::thread::id> workers;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Three at once, the middle one without data of its own.
        std::vector<std::unique_ptr<ProbeThread>> threads;
        for (int i = 0; i < 3; ++i) threads.push_back(std::make_unique<ProbeThread>(i != 1));
        for (auto& t : threads) t->start(&pool);
        for (auto& t : threads) {
            while (t->runs == 0) std::this_thread::sleep_for(1ms);
            EXPECT_TRUE(t->isRunning());
        }
        for (auto& t : threads) t->release = true;
        for (auto& t : threads) {
            t->join();
            EXPECT_FALSE(t->isRunning());
            EXPECT_EQ(t->runs.load(), 1);
            EXPECT_NE(t->ranOn.load(), std::this_thread::get_id());
            workers.insert(t->ranOn.load());
        }
        EXPECT_EQ(threads[0]->seen.load(), &threads[0]->data);
        // A worker that served a thread with data holds none for the next.
        EXPECT_EQ(threads[1]->seen.load(), nullptr);
        EXPECT_EQ(threads[2]->seen.load(), &threads[2]->data);
    }
    EXPECT_EQ(pool.workerCount(), 3u) << "the later rounds start no workers";
    EXPECT_EQ(workers.size(), 3u);
}

// A pooled body that starts and joins pooled threads of its own (the
// command thread and its render threads) gets new workers for them instead
// of waiting for itself; a failed body is reported as on a thread of its
// own; the pool's end waits for what it still serves.
TEST(ThreadPool, NestedStartsFailuresAndTheEndOfThePool) {
    class Nesting final : public kx::KXThread {
    public:
        Nesting(kx::ThreadPool& pool, int depth) : kx::KXThread(nullptr), pool(pool), depth(depth) {}
        ~Nesting() override { join(); }
        void run() override {
            if (depth == 0) throw std::runtime_error("innermost");
            Nesting inner(pool, depth - 1);
            inner.start(&pool);
            inner.join();
            innerFailed = inner.failed();
        }
        kx::ThreadPool& pool;
        const int depth;
        bool innerFailed = false;
    };
    kx::ThreadPool pool;
    Nesting outer(pool, 2);
    testing::internal::CaptureStdout();
    outer.start(&pool);
    outer.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(outer.failed());
    EXPECT_FALSE(outer.innerFailed) << "the middle one ended normally";
    EXPECT_NE(out.find("A render thread stopped on an error (innermost); the run fails"), std::string::npos) << out;
    EXPECT_EQ(pool.workerCount(), 3u);

    auto late = std::make_unique<kx::ThreadPool>();
    ProbeThread slow(true);
    slow.start(late.get());
    std::thread release([&] {
        std::this_thread::sleep_for(20ms);
        slow.release = true;
    });
    late.reset();
    EXPECT_EQ(slow.runs.load(), 1);
    EXPECT_FALSE(slow.isRunning());
    release.join();
}

} // namespace
