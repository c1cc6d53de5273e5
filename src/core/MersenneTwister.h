// The renderer's one pseudo-random generator type (MT19937) and the global
// generator shared by code that owns none.
#pragma once

#include <cstdint>

namespace kx {

class KXMutex;

// MT19937 with the reference constants, except that seeding leaves the draw
// index at 0: the first 624 draws after seed() temper the seeded words
// themselves and the first twist comes at draw 625. A plain value with no
// lock and no heap memory; each owner draws from it on one thread at a time.
class MersenneTwister {
public:
    static constexpr uint32_t kDefaultSeed = 5489;
    static constexpr uint32_t kStateSize = 624;

    explicit MersenneTwister(uint32_t seedValue = kDefaultSeed) { seed(seedValue); }

    // Fills the state from `seedValue` and restarts at index 0.
    MersenneTwister& seed(uint32_t seedValue = kDefaultSeed) {
        reseed(seedValue);
        index = 0;
        return *this;
    }

    // Fills the state from `seedValue`; the index keeps its value, so the next
    // draw tempers the new word at the old position.
    void reseed(uint32_t seedValue);

    // Twists all 624 state words (the draw that calls it restarts at index 0).
    void generate();

    // The next tempered 32-bit draw.
    uint32_t nextUInt() {
        if (index >= kStateSize) {
            generate();
            index = 0;
        }
        return temper(state[index++]);
    }

    // The next `count` draws into `out`, without taking them; false, with
    // nothing written, when they would reach past the next twist. A loop
    // over words in a row, which the compiler makes vector code.
    [[nodiscard]] bool peek(uint32_t* out, uint32_t count) const {
        if (index >= kStateSize || count > kStateSize - index) return false;
        const uint32_t* words = state + index;
        for (uint32_t k = 0; k < count; ++k) out[k] = temper(words[k]);
        return true;
    }

    // The next draw times 2^-32, in [0, 1]: the top 128 draws give exactly 1.
    float nextFloat() { return static_cast<float>(nextUInt()) * 0x1p-32f; }

    // nextFloat capped at 0.99999994, the largest float below 1; use this form
    // to map a draw into a cell or an index.
    float nextFloatClamped() {
        const float v = nextFloat();
        return v > kLargestBelowOne ? kLargestBelowOne : v;
    }

    static constexpr float kLargestBelowOne = 0x1.fffffep-1f;

private:
    static uint32_t temper(uint32_t y) {
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

    uint32_t index;
    uint32_t state[kStateSize];
};

} // namespace kx

// The lock of the global generator: a real recursive lock made when the
// library is loaded. Hold it around every use of getGlobalRandom.
[[nodiscard]] kx::KXMutex* globalRandomMutex();

// The global generator, made with seed 5489 on first use and never freed.
// Takes no lock: the caller holds globalRandomMutex().
[[nodiscard]] kx::MersenneTwister& getGlobalRandom();

// Reseeds the global generator under its lock (making it first if needed);
// its index is kept.
void reseedGlobalRandom(uint32_t seed);

// One draw of the global generator under its lock, in [0, 0.99999994].
[[nodiscard]] float globalRandomFloat();

// b + (a - b) u for one draw u of globalRandomFloat: (-1, 1) gives 1 - 2u.
[[nodiscard]] float globalRandomRange(float a, float b);
