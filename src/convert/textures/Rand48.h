// The 48-bit linear congruential generator of the POSIX rand48 family, as a
// plain value: the same sequence as srand48/drand48/erand48 without their
// process-wide state.
#pragma once

#include <cstdint>

namespace kx {

// X(n+1) = (0x5DEECE66D X(n) + 0xB) mod 2^48; a draw is X(n+1) / 2^48.
class Rand48 {
public:
    static constexpr uint64_t kMultiplier = 0x5DEECE66DULL;
    static constexpr uint64_t kIncrement = 0xB;
    static constexpr uint64_t kMask = (uint64_t(1) << 48) - 1;

    // State as srand48(seed) leaves it: the seed's low 32 bits above 0x330E.
    constexpr explicit Rand48(uint32_t seed = 0) : state((uint64_t(seed) << 16) | 0x330E) {}

    // State from the three 16-bit words of erand48's argument, low word first.
    static constexpr Rand48 fromWords(uint16_t w0, uint16_t w1, uint16_t w2) {
        Rand48 g;
        g.state = uint64_t(w0) | (uint64_t(w1) << 16) | (uint64_t(w2) << 32);
        return g;
    }

    // The next 48-bit state.
    constexpr uint64_t next() {
        state = (state * kMultiplier + kIncrement) & kMask;
        return state;
    }

    // The next draw in [0, 1), as drand48 and erand48 give it.
    constexpr double nextDouble() { return double(next()) * (1.0 / 281474976710656.0); }

    constexpr uint64_t value() const { return state; }

private:
    uint64_t state;
};

} // namespace kx
