#include "core/Hilbert.h"

namespace kx {

namespace {

// The word of the k lowest bits set (k up to 64).
uint64_t ones(unsigned k) { return k >= 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1; }

// `bits` (nDims wide) rotated right by `by` (< nDims) within nDims bits.
uint64_t rotateRight(uint64_t bits, unsigned by, unsigned nDims) {
    if (by == 0) return bits & ones(nDims);
    return ((bits >> by) | (bits << (nDims - by))) & ones(nDims);
}

} // namespace

// Words are 64 bits wide so that no shift is out of range; within the
// contract (nDims x nBits <= 32) every value fits 32 bits and the result is
// that of the 32-bit algorithm.
uint32_t hilbertIndex(unsigned nDims, unsigned nBits, const unsigned* coords) {
    if (nDims < 2) return coords[0];
    const unsigned totalBits = nDims * nBits;

    uint64_t packed = 0;
    for (unsigned d = nDims; d-- > 0;) packed = (packed << nBits) | (coords[d] & ones(nBits));

    uint64_t index = packed;
    if (nBits > 1) {
        // Bit k of coordinate d goes to bit k x nDims + d: one group of
        // nDims bits per level, most significant level first below.
        uint64_t t = 0;
        for (unsigned d = 0; d < nDims; ++d)
            for (unsigned k = 0; k < nBits; ++k) t |= ((uint64_t{coords[d]} >> k) & 1u) << (k * nDims + d);
        t ^= t >> nDims;

        const uint64_t groupMask = ones(nDims);
        unsigned rotation = 0;
        uint64_t flipBit = 0;
        index = 0;
        for (unsigned group = nBits; group-- > 0;) {
            const uint64_t bits = (t >> (group * nDims)) & groupMask;
            const uint64_t v = rotateRight(flipBit ^ bits, rotation, nDims);
            index = (index << nDims) | v;
            flipBit = uint64_t{1} << rotation;
            // The rotation advances past the lowest set bit of v when that
            // bit is below the group's top bit, else by one.
            unsigned advance = 1;
            for (unsigned p = 0; p + 1 < nDims; ++p) {
                if ((v >> p) & 1u) {
                    advance = p + 2;
                    break;
                }
            }
            rotation = (rotation + advance) % nDims;
        }
        index ^= (ones(totalBits) / groupMask) >> 1;
    }
    // Gray decoding of the whole index.
    for (unsigned s = 1; s < totalBits; s *= 2) index ^= index >> s;
    return static_cast<uint32_t>(index);
}

} // namespace kx
