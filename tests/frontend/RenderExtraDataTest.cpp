/*
 * Exercises a store that keeps Wastable objects under keys made of pointers. The calls follow one
 * protocol: find, on a miss lockIfFree, then insert if that returned true, and unlock in either
 * outcome. Counted objects carry a number that tells which object a key leads to, and a shared
 * deletion count that shows who owned what. The single-threaded tests check key order and
 * ownership; the later ones run the protocol against other threads.
 */
#include "frontend/RenderExtraData.h"

#include "core/Wastable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Key = kx::RenderExtraData::Key;

// Counts its constructions and destructions.
class Counted final : public kx::Wastable {
public:
    // The counter is held by reference, so it must outlive the object. The tests therefore declare
    // it before the store that may still own a Counted at the end.
    explicit Counted(std::atomic<int>& deletions, int value = 0) : value(value), deletions(deletions) {}
    ~Counted() override { ++deletions; }
    const int value;

private:
    std::atomic<int>& deletions;
};

// Makes a pointer out of a number, so the expected order does not depend on where real objects
// lie. The result must never be dereferenced.
const void* at(intptr_t value) { return reinterpret_cast<const void*>(value); }

struct OrderCase {
    Key less;
    Key greater;
};

TEST(RenderExtraData, KeysOrderByLengthThenSignedElements) {
    // The difference between the elements of the last pair does not fit an intptr_t, so an order
    // computed by subtraction would get it wrong.
    const OrderCase cases[] = {
        {{at(8), at(16)}, {at(8), at(16), at(24)}}, // a prefix comes first
        {{at(1000)}, {at(1), at(1)}},               // length before elements
        {{}, {nullptr}},
        {{at(8), at(16)}, {at(8), at(24)}},
        {{at(-8)}, {nullptr}},                      // high addresses read as negative
        {{at(INTPTR_MIN)}, {at(INTPTR_MAX)}},
    };
    const kx::RenderExtraData::KeyLess less;
    for (const OrderCase& c : cases) {
        EXPECT_TRUE(less(c.less, c.greater)) << c.less.size() << " vs " << c.greater.size();
        EXPECT_FALSE(less(c.greater, c.less));
        // Ordered containers need a strict order, in which a key is not less than itself.
        EXPECT_FALSE(less(c.less, c.less));
    }
}

TEST(RenderExtraData, PrefixKeysAreSeparateEntries) {
    std::atomic<int> deletions{0};
    int instance = 0;
    int node = 0;
    const Key pair = {&instance, &node};
    const Key triple = {nullptr, &instance, &node};
    kx::RenderExtraData store;
    EXPECT_EQ(store.find(pair), nullptr);
    ASSERT_TRUE(store.lockIfFree(pair));
    EXPECT_TRUE(store.insert(pair, std::make_unique<Counted>(deletions, 1)));
    // The lock was asked for with pair only, yet it covers this second key too.
    EXPECT_TRUE(store.insert(triple, std::make_unique<Counted>(deletions, 2)));
    store.unlock();
    EXPECT_EQ(dynamic_cast<Counted&>(*store.find(pair)).value, 1);
    EXPECT_EQ(dynamic_cast<Counted&>(*store.find(triple)).value, 2);
    EXPECT_EQ(store.find(Key{&instance}), nullptr);
}

TEST(RenderExtraData, SecondInsertKeepsTheFirstAndLeavesTheObjectWithTheCaller) {
    std::atomic<int> deletions{0};
    int node = 0;
    const Key key = {&node};
    {
        kx::RenderExtraData store;
        ASSERT_TRUE(store.lockIfFree(key));
        EXPECT_TRUE(store.insert(key, std::make_unique<Counted>(deletions, 1)));
        store.unlock();
        EXPECT_FALSE(store.lockIfFree(key));
        std::unique_ptr<kx::Wastable> late = std::make_unique<Counted>(deletions, 2);
        // std::move moves nothing by itself: late stays filled unless insert takes the object out
        // of it.
        EXPECT_FALSE(store.insert(key, std::move(late)));
        store.unlock();
        ASSERT_NE(late, nullptr);
        EXPECT_EQ(dynamic_cast<Counted&>(*store.find(key)).value, 1);
        late.reset();
        // The one deletion so far is the refused object; the stored one follows when the scope
        // ends, which makes 2.
        EXPECT_EQ(deletions.load(), 1);
    }
    // The store deleted its one object once.
    EXPECT_EQ(deletions.load(), 2);
}

// lockIfFree keeps the lock in both outcomes: another thread's lockIfFree
// (or find) waits until unlock.
TEST(RenderExtraData, LockIfFreeHoldsTheLockUntilUnlock) {
    std::atomic<int> deletions{0};
    int node = 0;
    const Key key = {&node};
    kx::RenderExtraData store;
    // The first round finds the key free and fills it, so the second round meets it taken.
    for (bool stored : {false, true}) {
        EXPECT_EQ(store.lockIfFree(key), !stored);
        std::atomic<bool> through{false};
        std::thread other([&] {
            (void)store.lockIfFree(key);
            store.unlock();
            through = true;
        });
        // Gives the other thread time to slip through an open lock. If that thread starts late,
        // the check below still holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(through.load());
        if (!stored) {
            EXPECT_TRUE(store.insert(key, std::make_unique<Counted>(deletions)));
        }
        store.unlock();
        other.join();
        EXPECT_TRUE(through.load());
    }
}

// Threads that all miss at once create exactly one object and all use it.
TEST(RenderExtraData, ConcurrentGetOrCreateMakesOneObject) {
    std::atomic<int> deletions{0};
    std::atomic<int> creations{0};
    int instance = 0;
    const Key key = {nullptr, &instance};
    kx::RenderExtraData store;
    constexpr int kThreads = 8;
    std::vector<kx::Wastable*> seen(kThreads, nullptr);
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Counts down to a common start, so that the threads call find at nearly the same
            // moment and several can miss.
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            kx::Wastable* object = store.find(key);
            if (object == nullptr) {
                if (store.lockIfFree(key)) {
                    ++creations;
                    auto created = std::make_unique<Counted>(deletions);
                    // The raw pointer is read before the move, which leaves created empty.
                    object = created.get();
                    EXPECT_TRUE(store.insert(key, std::move(created)));
                    store.unlock();
                } else {
                    // Another thread stored the object between this thread's find and its lock.
                    // The lock is held here too and has to be released before the second lookup.
                    store.unlock();
                    object = store.find(key);
                }
            }
            seen[t] = object;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(creations.load(), 1);
    for (kx::Wastable* object : seen) EXPECT_EQ(object, store.find(key));
    EXPECT_NE(seen[0], nullptr);
}

} // namespace
