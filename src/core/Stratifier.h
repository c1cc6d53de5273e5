// Stratified sampling aids: the strata grid of a sample count, and
// stratifiers that place sample positions in their cells and strata.
#pragma once

#include "core/MersenneTwister.h"
#include "core/Vec.h"

#include <cstdint>
#include <memory>

namespace kx::sampletools {

// A grid of rows x columns cells with rows * columns <= its sample count.
struct StrataGrid {
    uint32_t rows = 0;
    uint32_t columns = 0;
};

// Entries 0 to 8192 of the strata table are precomputed.
inline constexpr uint32_t kStrataTableSize = 8193;

// Makes sure the strata table exists. It is built once per process (safe
// from any thread); further calls change nothing.
void initStrataTable();

// The grid for `count` samples: rows = floor(sqrt(count)) and columns =
// floor(count / rows); (0, 0) for 0. Counts of the table come from it (built
// on first use if needed), larger ones are computed by the same rule.
// Constant time, no allocation, any thread.
void getStrataGrid(uint32_t count, StrataGrid& grid);

// Maps a sample position to its offsets inside its cell and to its stratum
// among N x N. Made with new by its owner and deleted through this base.
class Stratifier {
public:
    virtual ~Stratifier() = default;
    // `i`, `j`: sample column and row. `offsets` receives the position inside
    // the cell, in [0, 1) per axis; `stratum` a number in [0, N^2).
    virtual void sample(uint32_t i, uint32_t j, Vec2<float>& offsets, uint32_t& stratum) = 0;
};

// N = 2^k strata per axis (k from 0 to 16); stratum = (j mod N) * N +
// bitReverse(i mod N), so every N x N block of positions covers each stratum
// once. Offsets are the cell centre. sample() only reads.
class SimpleStratifier : public Stratifier {
public:
    explicit SimpleStratifier(uint32_t k);

    void sample(uint32_t i, uint32_t j, Vec2<float>& offsets, uint32_t& stratum) override {
        offsets = Vec2<float>(0.5f, 0.5f);
        stratum = stratumOf(i, j);
    }

    [[nodiscard]] uint32_t getCount() const { return count; }

protected:
    [[nodiscard]] uint32_t stratumOf(uint32_t i, uint32_t j) const {
        return (j & (count - 1)) * count + permutation[i & (count - 1)];
    }

private:
    uint32_t count;
    std::unique_ptr<uint32_t[]> permutation; // k-bit reversal of each index
};

// As SimpleStratifier, with offsets drawn from its own generator (x first,
// then y, each in [0, 0.99999994]); serves one thread.
class JitterStratifier final : public SimpleStratifier {
public:
    JitterStratifier(uint32_t k, uint32_t seed) : SimpleStratifier(k), generator(seed) {}

    void sample(uint32_t i, uint32_t j, Vec2<float>& offsets, uint32_t& stratum) override {
        offsets.x = generator.nextFloatClamped();
        offsets.y = generator.nextFloatClamped();
        stratum = stratumOf(i, j);
    }

private:
    MersenneTwister generator;
};

// a + b minus its integer part (truncated toward zero); in [0, 1) for a and b
// in [0, 1).
inline float wrapSum(float a, float b) {
    const float t = a + b;
    return t - static_cast<float>(static_cast<int32_t>(t));
}

} // namespace kx::sampletools
