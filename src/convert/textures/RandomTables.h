// The stored tables behind the texture noises: the two random tables (one of
// them active, chosen once at load), the gradient-noise permutation, the
// hashed table of the fractal value noise and its octave offsets.
#pragma once

#include <cstdint>

namespace kx {

inline constexpr int kRandomTableSize = 65536;
inline constexpr int kHashedNoiseTableSize = 4096;

// The two stored random tables: entries 0 to 65,534 spread over [-1, 1],
// entry 65,535 is 0.
const float* currentRandomTable();
const float* oldRandomTable();

namespace detail {
// Set once by chooseRandomTableAtLoad (RandomTableChoice.h) before any
// texture exists; the current table until then.
extern const float* activeRandomTable;
} // namespace detail

// The active random table, 65,536 entries.
inline const float* randomTable() { return detail::activeRandomTable; }

// The active table's entry for |i|, reduced modulo 65,535 (so entry 65,535 is
// never read); INT_MIN reads the entry of 2^31 mod 65,535.
inline double randomTableValue(int i) {
    uint32_t j = i < 0 ? 0u - uint32_t(i) : uint32_t(i);
    if (j >= 65535u) j %= 65535u;
    return double(detail::activeRandomTable[j]);
}

// A permutation of 0 to 255 that hashes lattice points for gradientNoise3.
extern const uint8_t noisePermutation[256];

// 4,096 values in [-1, 1] read by the fractal value noise through its hash.
const float* hashedNoiseTable();

// Added to the point of octave k (entries k, k + 1, k + 2 for x, y, z).
extern const float fractalOctaveOffsets[12];

} // namespace kx
