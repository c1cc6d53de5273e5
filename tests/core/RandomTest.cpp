/*
 * Checks a Mersenne Twister generator against a local model of its seeding and output mixing, and
 * against std::mt19937. The model predicts the draws made before the first twist, and the standard
 * engine predicts those after it. Running the mixing backwards gives a seed for a chosen first
 * draw, which lets the float conversions be tested at exact edge values. The last two tests cover
 * the process-wide generator, whose state carries over from one use to the next within a process.
 */
#include "core/MersenneTwister.h"
#include "core/Mutex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

uint32_t temper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

// Inverse of temper: the state word whose draw is `y`.
uint32_t untemper(uint32_t y) {
    // Solves x = v ^ (x >> shift) by repetition. The top `shift` bits of v are already right, and
    // each pass settles at least `shift` more: for 11, that is 11 bits, then 22, then all 32.
    // Further passes change nothing.
    auto undoRight = [](uint32_t v, int shift) {
        uint32_t x = v;
        for (int i = 0; i < 32; ++i) x = v ^ (x >> shift);
        return x;
    };
    auto undoLeft = [](uint32_t v, int shift, uint32_t mask) {
        uint32_t x = v;
        for (int i = 0; i < 32; ++i) x = v ^ ((x << shift) & mask);
        return x;
    };
    // The steps of temper are undone last to first; another order would not give back the input.
    y = undoRight(y, 18);
    y = undoLeft(y, 15, 0xefc60000u);
    y = undoLeft(y, 7, 0x9d2c5680u);
    return undoRight(y, 11);
}

// The words the published initialisation gives for `seed`.
std::vector<uint32_t> seededWords(uint32_t seed) {
    std::vector<uint32_t> words(624);
    words[0] = seed;
    for (uint32_t i = 1; i < 624; ++i) words[i] = 1812433253u * (words[i - 1] ^ (words[i - 1] >> 30)) + i;
    return words;
}

// A generator whose first draw is `value`.
kx::MersenneTwister generatorDrawingFirst(uint32_t value) {
    kx::MersenneTwister g;
    // Word 0 is the seed itself and the first draw is that word tempered, so tempering cancels the
    // untempering here.
    g.seed(untemper(value));
    return g;
}

TEST(MersenneTwister, FirstDrawsTemperTheSeededWordsThenFollowTheReference) {
    for (uint32_t seed : {5489u, 0u, 1u, 0xdeadbeefu}) {
        kx::MersenneTwister g(seed);
        const std::vector<uint32_t> words = seededWords(seed);
        for (uint32_t i = 0; i < 624; ++i) ASSERT_EQ(g.nextUInt(), temper(words[i])) << "seed " << seed << " draw " << i;
        // std::mt19937 twists before its first output, while g first hands out the seeded words.
        // Draw 624 + i of g therefore matches draw i of the reference.
        std::mt19937 reference(seed);
        for (int i = 0; i < 3 * 624; ++i) ASSERT_EQ(g.nextUInt(), reference()) << "seed " << seed << " draw " << 624 + i;
    }
}

TEST(MersenneTwister, DefaultSeedIs5489AndSeedRestarts) {
    kx::MersenneTwister a;
    kx::MersenneTwister b(5489);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.nextUInt(), b.nextUInt());
    const uint32_t first = kx::MersenneTwister(77).nextUInt();
    EXPECT_EQ(a.seed(77).nextUInt(), first); // seed returns the generator, restarted at index 0
    EXPECT_EQ(first, temper(77));
}

TEST(MersenneTwister, SeedZeroDrawsZeroFirst) {
    kx::MersenneTwister g(0);
    EXPECT_EQ(g.nextUInt(), 0u);
    g.seed(0);
    EXPECT_EQ(g.nextFloat(), 0.0f);
}

TEST(MersenneTwister, FloatConversionsAtTheTopOfTheRange) {
    struct Case {
        uint32_t draw;
        float plain;
        float clamped;
    };
    const float below = 0.99999994f;
    // Floats just below 2^32 are 256 apart. 2^32 - 128 lies halfway and rounds to even, up to
    // 2^32, giving 1.0; 2^32 - 129 rounds down to 2^32 - 256, giving 1 - 2^-24.
    const Case cases[] = {
        {0xffffffffu, 1.0f, below},        {0xffffffffu - 127, 1.0f, below}, // top 128 round up to 2^32
        {0xffffffffu - 128, below, below}, {0x80000000u, 0.5f, 0.5f},
        {1u, 0x1p-32f, 0x1p-32f},
    };
    for (const Case& c : cases) {
        kx::MersenneTwister g = generatorDrawingFirst(c.draw);
        // Copied before drawing, so both conversions get the same draw.
        kx::MersenneTwister h = g;
        EXPECT_EQ(g.nextFloat(), c.plain) << c.draw;
        EXPECT_EQ(h.nextFloatClamped(), c.clamped) << c.draw;
    }
    EXPECT_EQ(below, 0x1.fffffep-1f);
}

TEST(MersenneTwister, ReseedKeepsTheIndex) {
    kx::MersenneTwister g(1234);
    for (int i = 0; i < 10; ++i) (void)g.nextUInt();
    g.reseed(99);
    const std::vector<uint32_t> words = seededWords(99);
    // No twist until 624 draws from the last seeding have been made.
    for (uint32_t i = 10; i < 624; ++i) ASSERT_EQ(g.nextUInt(), temper(words[i])) << i;
    std::mt19937 reference(99);
    EXPECT_EQ(g.nextUInt(), reference());
}

TEST(MersenneTwister, CopiesDrawTheSameSequence) {
    kx::MersenneTwister a(42);
    // 700 draws put the copy past the first twist and partway through a block; the 1000 compared
    // draws then cross the next twist.
    for (int i = 0; i < 700; ++i) (void)a.nextUInt();
    kx::MersenneTwister b = a;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.nextUInt(), b.nextUInt());
}

// A peek shows the draws to come and takes none of them; it refuses a run
// that would need the next twist, whose words are not there yet.
TEST(MersenneTwister, PeekShowsTheNextDrawsUpToTheTwist) {
    struct Case {
        int drawnBefore;
        uint32_t count;
        bool shown;
    };
    // After 600 draws 24 words remain, so 24 can be shown and 25 cannot. After 624 none remain
    // until the next draw twists; draw 625 does so and leaves 623.
    const Case cases[] = {{0, 624, true}, {0, 625, false}, {600, 24, true}, {600, 25, false},
                          {624, 1, false}, {625, 623, true}, {625, 624, false}, {700, 0, true}};
    for (const Case& c : cases) {
        kx::MersenneTwister g(4321);
        for (int i = 0; i < c.drawnBefore; ++i) (void)g.nextUInt();
        const kx::MersenneTwister before = g;
        // The extra last element is a sentinel that shows a write past `count`; a refused peek
        // must leave the whole buffer at this value.
        std::vector<uint32_t> shown(c.count + 1, 0xdeadbeefu);
        ASSERT_EQ(g.peek(shown.data(), c.count), c.shown) << c.drawnBefore << " + " << c.count;
        EXPECT_EQ(shown[c.count], 0xdeadbeefu);
        kx::MersenneTwister reference = before;
        for (uint32_t k = 0; k < c.count; ++k) {
            const uint32_t next = g.nextUInt();
            ASSERT_EQ(next, reference.nextUInt());
            if (c.shown) ASSERT_EQ(shown[k], next) << c.drawnBefore << " + " << k;
            else ASSERT_EQ(shown[k], 0xdeadbeefu);
        }
    }
}

// Run in a fresh process, so that this is the global generator's first use.
TEST(GlobalRandomDeathTest, ReseedBeforeFirstUseMakesTheGeneratorFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kx::MersenneTwister expected(5489);
    expected.reseed(321);
    const float first = expected.nextFloatClamped();
    // Reseeding keeps the index, so `second` comes from word 1 of seed 654, not word 0.
    expected.reseed(654);
    const float second = expected.nextFloatClamped();
    EXPECT_EXIT(
        {
            reseedGlobalRandom(321);
            const float a = globalRandomFloat();
            reseedGlobalRandom(654);
            const float b = globalRandomFloat();
            std::exit(a == first && b == second ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(first, temper(321) * 0x1p-32f);
}

TEST(GlobalRandom, ConcurrentDrawsShareOneSequence) {
    reseedGlobalRandom(2024);
    kx::MersenneTwister oracle;
    {
        kx::KXMutexLock lock(globalRandomMutex());
        // The copy takes the current index along with the words, so the oracle continues from
        // wherever earlier draws left the generator.
        oracle = getGlobalRandom();
    }
    constexpr int kThreads = 4;
    constexpr int kDraws = 2000;
    std::vector<std::vector<float>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            // Each thread appends only to its own inner vector, and the outer one was sized
            // beforehand, so `drawn` needs no lock.
            for (int i = 0; i < kDraws; ++i) drawn[t].push_back(globalRandomFloat());
        });
    for (auto& t : threads) t.join();

    std::vector<float> all;
    for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
    std::vector<float> expected;
    for (int i = 0; i < kThreads * kDraws; ++i) expected.push_back(oracle.nextFloatClamped());
    // The interleaving of threads is unpredictable, so the draws are compared sorted: a lost or
    // repeated draw among the 8000 still shows as a difference.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
    for (float v : all) ASSERT_LT(v, 1.0f);
}

} // namespace
