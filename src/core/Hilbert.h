// The position of an integer cell along the n-dimensional Hilbert curve: a
// fixed space-filling order in which nearby cells get nearby positions.
#pragma once

#include <cstdint>

namespace kx {

// The position of the cell `coords` (nDims values, each below 2^nBits)
// along the nDims-dimensional Hilbert curve: Butz's algorithm in its
// bit-transposed form, for nDims x nBits <= 32 (results outside that are
// meaningless). With fewer than 2 dimensions it is coords[0]. Pure; any
// thread.
[[nodiscard]] uint32_t hilbertIndex(unsigned nDims, unsigned nBits, const unsigned* coords);

} // namespace kx
