#include "core/AtomicCounter.h"
#include "core/Mutex.h"
#include "core/RWLock.h"
#include "core/Signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls `condition` for up to a few seconds; false if it never held.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 5000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

TEST(KXMutex, RealMutexIsRecursiveAndExcludesOtherThreads) {
    std::unique_ptr<kx::KXMutex> m(kx::KXMutex::create(true, true));
    ASSERT_TRUE(m->lock());
    ASSERT_TRUE(m->tryLock()); // recursive
    bool otherGot = true;
    std::thread([&] { otherGot = m->tryLock(); }).join();
    EXPECT_FALSE(otherGot);
    m->unlock();
    m->unlock();
    std::thread([&] {
        otherGot = m->tryLock();
        if (otherGot) m->unlock();
    }).join();
    EXPECT_TRUE(otherGot);
}

TEST(KXMutex, DummyMutexAlwaysSucceeds) {
    std::unique_ptr<kx::KXMutex> m(kx::KXMutex::create(true, false));
    ASSERT_TRUE(m->lock());
    bool otherGot = false;
    std::thread([&] { otherGot = m->tryLock(); }).join();
    EXPECT_TRUE(otherGot);
}

TEST(KXMutex, ScopedLockSerialisesIncrements) {
    kx::KXMutexHolder m(kx::KXMutex::create(true, true));
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                kx::KXMutexLock lock(m.get());
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

// Whether `work` finishes within a few seconds, run on a thread of its own.
// A lock that never lets it through fails the test instead of hanging it:
// the stuck thread is left behind.
bool completesSoon(std::function<void()> work) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done, work = std::move(work)] {
        work();
        done->set_value();
    }).detach();
    return finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// The real read-write locks: the factory's product and the event fallback.
class RealRWLock : public ::testing::TestWithParam<int> {
protected:
    std::unique_ptr<kx::KXRWLock> make() const {
        if (GetParam() == 0) return std::unique_ptr<kx::KXRWLock>(kx::KXRWLock::create(true));
        return std::make_unique<kx::WindowsRWLock>();
    }
};

TEST_P(RealRWLock, ReadersShareAndAWriterWaitsForAllOfThem) {
    auto lock = make();
    std::atomic<int> inside{0};
    std::atomic<bool> release{false};
    auto reader = [&] {
        lock->lockShared();
        ++inside;
        while (!release) std::this_thread::sleep_for(1ms);
        --inside;
        lock->unlockShared();
    };
    std::thread r1(reader), r2(reader);
    // Both readers hold the lock at the same time.
    ASSERT_TRUE(eventually([&] { return inside == 2; }));

    std::atomic<bool> writerIn{false};
    std::atomic<int> readersSeenByWriter{-1};
    std::thread w([&] {
        lock->lockExclusive();
        readersSeenByWriter = inside.load();
        writerIn = true;
        lock->unlockExclusive();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(writerIn);
    release = true;
    r1.join();
    r2.join();
    w.join();
    EXPECT_TRUE(writerIn);
    EXPECT_EQ(readersSeenByWriter, 0);
}

TEST_P(RealRWLock, WriterExcludesReaders) {
    auto lock = make();
    lock->lockExclusive();
    std::atomic<bool> readerIn{false};
    std::thread r([&] {
        lock->lockShared();
        readerIn = true;
        lock->unlockShared();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(readerIn);
    lock->unlockExclusive();
    r.join();
    EXPECT_TRUE(readerIn);
}

TEST_P(RealRWLock, ReleaseFromAnotherThread) {
    // Shared: a lock the stuck thread of a failed check may still hold.
    std::shared_ptr<kx::KXRWLock> lock = make();
    std::thread([&] { lock->lockExclusive(); }).join();
    std::thread([&] { lock->unlockExclusive(); }).join();
    const auto lockAndRelease = [lock] {
        lock->lockExclusive();
        lock->unlockExclusive();
    };
    EXPECT_TRUE(completesSoon(lockAndRelease)) << "an exclusive hold released on another thread still blocks";

    // The first reader takes the lock, another reader's unlock releases it.
    std::thread([&] { lock->lockShared(); }).join();
    std::thread([&] { lock->unlockShared(); }).join();
    EXPECT_TRUE(completesSoon(lockAndRelease)) << "a shared hold released on another thread still blocks";
}

TEST_P(RealRWLock, AttemptsNeverSucceed) {
    auto lock = make();
    EXPECT_FALSE(lock->tryLockShared());
    EXPECT_FALSE(lock->tryLockExclusive());
}

// Readers and writers hammering one lock: a writer changes two plain fields
// that a reader must never see apart, and no handover may be lost (a lost
// wake-up leaves a thread asleep and the run unfinished). Under the thread
// sanitizer a hole in the exclusion shows as a data race on the fields.
TEST_P(RealRWLock, MixedReadersAndWritersNeitherTearNorHang) {
    struct Shared {
        std::unique_ptr<kx::KXRWLock> lock;
        int64_t first = 0;
        int64_t second = 0;
        std::atomic<int> torn{0};
        std::atomic<int> concurrentReaders{0};
        std::atomic<int> mostReaders{0};
    };
    auto shared = std::make_shared<Shared>();
    shared->lock = make();
    constexpr int kWriters = 3, kReaders = 5, kRounds = 20000;
    const bool finished = completesSoon([shared] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kWriters; ++t)
            threads.emplace_back([&s = *shared] {
                for (int i = 0; i < kRounds; ++i) {
                    s.lock->lockExclusive();
                    ++s.first;
                    ++s.second;
                    s.lock->unlockExclusive();
                    if (i % 64 == 0) std::this_thread::yield();
                }
            });
        for (int t = 0; t < kReaders; ++t)
            threads.emplace_back([&s = *shared] {
                for (int i = 0; i < kRounds; ++i) {
                    s.lock->lockShared();
                    const int inside = ++s.concurrentReaders;
                    int most = s.mostReaders.load();
                    while (inside > most && !s.mostReaders.compare_exchange_weak(most, inside)) {}
                    if (s.first != s.second) ++s.torn;
                    --s.concurrentReaders;
                    s.lock->unlockShared();
                }
            });
        for (auto& t : threads) t.join();
    });
    ASSERT_TRUE(finished) << "a thread never woke up";
    EXPECT_EQ(shared->torn, 0);
    EXPECT_EQ(shared->first, int64_t(kWriters) * kRounds);
    EXPECT_EQ(shared->second, int64_t(kWriters) * kRounds);
}

INSTANTIATE_TEST_SUITE_P(Implementations, RealRWLock, ::testing::Values(0, 1));

// The slim lock lets no new reader pass a waiting writer, so a stream of
// overlapping readers cannot starve writers.
TEST(SlimRWLock, WaitingWriterHoldsBackNewReaders) {
    std::unique_ptr<kx::KXRWLock> lock(kx::KXRWLock::create(true));
    lock->lockShared();
    std::atomic<bool> writerIn{false}, lateReaderIn{false};
    std::thread writer([&] {
        lock->lockExclusive();
        writerIn = true;
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(lateReaderIn); // not let in while the writer holds it
        lock->unlockExclusive();
    });
    std::this_thread::sleep_for(50ms); // the writer is waiting by now
    std::thread lateReader([&] {
        lock->lockShared();
        lateReaderIn = true;
        lock->unlockShared();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(writerIn);
    EXPECT_FALSE(lateReaderIn);
    lock->unlockShared();
    writer.join();
    lateReader.join();
    EXPECT_TRUE(writerIn);
    EXPECT_TRUE(lateReaderIn);
}

// Many readers inside at once, on more threads than the lock has counters,
// each released by another thread than the one that took it; a writer then
// gets in only after the last release.
TEST(SlimRWLock, WriterWaitsForEveryCrossThreadRelease) {
    std::unique_ptr<kx::KXRWLock> lock(kx::KXRWLock::create(true));
    constexpr int kReaders = 40;
    for (int i = 0; i < kReaders; ++i) std::thread([&] { lock->lockShared(); }).join();
    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        lock->lockExclusive();
        writerIn = true;
        lock->unlockExclusive();
    });
    for (int i = 0; i < kReaders - 1; ++i) std::thread([&] { lock->unlockShared(); }).join();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(writerIn);
    std::thread([&] { lock->unlockShared(); }).join();
    writer.join();
    EXPECT_TRUE(writerIn);
}

TEST(KXRWLock, DummyDoesNothingAndAttemptsSucceed) {
    std::unique_ptr<kx::KXRWLock> lock(kx::KXRWLock::create(false));
    lock->lockExclusive();
    lock->lockExclusive();
    EXPECT_TRUE(lock->tryLockShared());
    EXPECT_TRUE(lock->tryLockExclusive());
    lock->unlockExclusive();
}

TEST(KXRWLock, MutexBackedLockExcludesInBothModes) {
    kx::WindowsRWLockMutex lock;
    lock.lockShared();
    std::atomic<bool> other{false};
    std::thread t([&] {
        lock.lockShared();
        other = true;
        lock.unlockShared();
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(other);
    lock.unlockShared();
    t.join();
    EXPECT_TRUE(other);
}

TEST(KXRWLock, VerboseLookupReportsTheSlimLock) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(kx::lookupSlimRWLock(true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Successfully imported Fast RWLock\n");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(kx::lookupSlimRWLock(false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Threads that wait on a signal and count themselves out.
struct Waiters {
    kx::KXMutexHolder mutex{kx::KXMutex::create(true, true)};
    std::unique_ptr<kx::KXSignal> signal{kx::KXSignal::create()};
    int entered = 0; // guarded by mutex
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;

    void add(int n) {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] {
                kx::KXMutexLock lock(mutex.get());
                ++entered;
                signal->wait(mutex.get());
                ++woken;
            });
    }
    // Once a thread is counted under the mutex it is inside wait.
    bool allEntered(int n) {
        return eventually([&] {
            kx::KXMutexLock lock(mutex.get());
            return entered == n;
        });
    }
    ~Waiters() {
        for (auto& t : threads) t.join();
    }
};

TEST(KXSignal, WakeOneReleasesExactlyOneOfTwoWaiters) {
    Waiters w;
    w.add(2);
    ASSERT_TRUE(w.allEntered(2));
    w.signal->wakeOne();
    ASSERT_TRUE(eventually([&] { return w.woken == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(w.woken, 1);
    w.signal->wakeOne();
    ASSERT_TRUE(eventually([&] { return w.woken == 2; }));
}

TEST(KXSignal, WakeAllReleasesCurrentWaitersOnly) {
    Waiters w;
    w.add(2);
    ASSERT_TRUE(w.allEntered(2));
    w.signal->wakeAll();
    ASSERT_TRUE(eventually([&] { return w.woken == 2; }));

    w.add(1);
    ASSERT_TRUE(w.allEntered(3));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(w.woken, 2); // the late waiter keeps waiting
    w.signal->wakeAll();
    ASSERT_TRUE(eventually([&] { return w.woken == 3; }));
}

TEST(KXSignal, WakeWithoutWaitersIsLost) {
    Waiters w;
    w.signal->wakeOne();
    w.signal->wakeAll();
    w.add(1);
    ASSERT_TRUE(w.allEntered(1));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(w.woken, 0);
    w.signal->wakeOne();
    ASSERT_TRUE(eventually([&] { return w.woken == 1; }));
}

TEST(KXSignal, ManyWakeOnesReleaseEveryWaiterOnce) {
    Waiters w;
    const int n = 8;
    w.add(n);
    ASSERT_TRUE(w.allEntered(n));
    for (int i = 1; i <= n; ++i) {
        w.signal->wakeOne();
        ASSERT_TRUE(eventually([&] { return w.woken == i; })) << i;
    }
}

TEST(OnceGuard, ExactlyOneRacingThreadDoesTheWork) {
    for (int round = 0; round < 20; ++round) {
        kx::OnceGuard guard;
        std::atomic<int> winners{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                while (!go) std::this_thread::yield();
                if (guard.begin()) {
                    ++winners;
                    guard.end();
                }
            });
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(winners, 1);
        EXPECT_FALSE(guard.begin());
    }
}

TEST(AtomicCounter, IncrementAndDecrementReturnNewValues) {
    int32_t counter = 1;
    EXPECT_EQ(kx::atomicDecrement(&counter), 0);
    EXPECT_EQ(kx::atomicIncrement(&counter), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) kx::atomicIncrement(&counter);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40001);
}

} // namespace
