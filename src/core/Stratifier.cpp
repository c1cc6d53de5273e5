#include "core/Stratifier.h"

#include <cmath>

namespace kx::sampletools {

namespace {

// Rows grow at each perfect square and columns by one whenever one more
// column still fits, which yields rows = floor(sqrt(n)), columns =
// floor(n / rows) without a division per entry.
struct StrataTable {
    StrataGrid entries[kStrataTableSize];

    StrataTable() {
        uint32_t rows = 1;
        uint32_t columns = 1;
        for (uint32_t n = 1; n < kStrataTableSize; ++n) {
            const double s = std::sqrt(static_cast<double>(n));
            const auto root = static_cast<uint32_t>(s);
            if (s - root < 1e-9) {
                rows = root;
                columns = root;
            } else if ((columns + 1) * rows <= n) {
                ++columns;
            }
            entries[n] = StrataGrid{rows, columns};
        }
    }
};

// Built on first use by whichever thread comes first; the values never
// change afterwards, so readers need no lock.
const StrataTable& strataTable() {
    static const StrataTable table;
    return table;
}

// floor(sqrt(n)) exactly, for counts beyond the table.
uint32_t integerSquareRoot(uint32_t n) {
    auto r = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
    while (r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    return static_cast<uint32_t>(r);
}

} // namespace

void initStrataTable() { (void)strataTable(); }

void getStrataGrid(uint32_t count, StrataGrid& grid) {
    // Counts above the table come from user shadow-ray settings.
    if (count < kStrataTableSize) {
        grid = strataTable().entries[count];
        return;
    }
    const uint32_t rows = integerSquareRoot(count);
    grid = StrataGrid{rows, count / rows};
}

SimpleStratifier::SimpleStratifier(uint32_t k) : count(1u << k), permutation(new uint32_t[count]) {
    // Bit reversal by doubling: the permutation of size 2h is the one of size
    // h doubled, followed by the same entries doubled plus one.
    permutation[0] = 0;
    for (uint32_t h = 1; h < count; h *= 2) {
        for (uint32_t x = 0; x < h; ++x) {
            permutation[x] *= 2;
            permutation[x + h] = permutation[x] + 1;
        }
    }
}

} // namespace kx::sampletools
