/*
 * Checks the value, gradient and fractal noises against results rebuilt by hand from the tables
 * they read, and against their periods, finite differences and limits. Because the expected values
 * come from those same tables, the tests pin down indexing, weights and hashing more than the
 * table contents. The direction table gets its own tests, against the C library's generator and
 * under racing threads. Further tests feed huge and non-finite coordinates or widths and require
 * finite results, in the coordinate noises axis by axis.
 */
#include "convert/textures/TextureNoise.h"

#include "convert/textures/Rand48.h"
#include "convert/textures/RandomTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

namespace {

using kx::Vec3;

const float* table() { return kx::randomTable(); }
// The table is a cube of 32 entries a side with i running fastest. Masking with 31 wraps negative
// indices too: -1 becomes 31, so (-1, 0, 0) reads entry 31 and (0, -1, -1) reads entry 31 × 1024 +
// 31 × 32 = 32736.
float lattice(int i, int j, int k) { return table()[(k & 31) * 1024 + (j & 31) * 32 + (i & 31)]; }

TEST(ValueNoise, LatticePointsSumTheirLowerNeighbours) {
    // At fraction 0 the spline of (p0, p1, p2) is p0 + p1.
    float sum3 = 0.0f;
    float sum2 = 0.0f;
    for (int k : {-1, 0})
        for (int j : {-1, 0})
            for (int i : {-1, 0}) {
                sum3 += lattice(i, j, k);
                // The two-dimensional noise lies in the layer k = 0, so only four of the eight
                // neighbours count for it.
                if (k == 0) sum2 += lattice(i, j, 0);
            }
    // Each axis contributes a factor of one half, which makes this the mean of eight neighbours
    // (1/8), and the next one the mean of four (1/4).
    EXPECT_NEAR(kx::noise3(0, 0, 0), sum3 * 0.125f, 1e-6f);
    EXPECT_NEAR(kx::noise2(0, 0), sum2 * 0.25f, 1e-6f);
}

TEST(ValueNoise, RepeatsWithPeriodOne) {
    // The coordinates are binary fractions, so shifting them by whole numbers and scaling them by
    // 32 adds no rounding, and the results can be compared exactly.
    EXPECT_EQ(kx::noise3(0.25, 0.5, 0.75), kx::noise3(1.25, 1.5, -0.25));
    EXPECT_EQ(kx::noise2(0.3125, -0.75), kx::noise2(3.3125, 0.25));
    EXPECT_EQ(kx::noise4(0.25, 0.5, 0.75, 0.375, 32), kx::noise4(-0.75, 2.5, 1.75, 5.375, 32));
}

TEST(ValueNoise, FirstCellExtrapolatesBackwards) {
    // noise1(0.01) is the first cell's spline at fraction 0.32 - 1: half the
    // B-spline average of entries 0, 1 and 2.
    const double t = double(0.01f * 32.0f) - 1.0;
    // At t = -0.68 the three weights are 1.4112, -0.6424 and 0.2312. They still sum to 1, but one
    // is negative and one above 1, which is what makes this an extrapolation.
    const double expected = 0.5 * (0.5 * (1 - t) * (1 - t) * table()[0] + (0.5 + t - t * t) * table()[1] +
                                   0.5 * t * t * table()[2]);
    EXPECT_NEAR(kx::noise1(0.01), expected, 1e-6);
}

TEST(ValueNoise, SlopesAreTwiceTheLatticeDerivatives) {
    const double points[][2] = {{0.1, 0.2}, {0.73, 0.41}, {-0.37, 1.9}};
    // The step is 0.0032 of a lattice cell. A much smaller one would drown in the rounding of the
    // float results: an error of 1e-7 over 2h = 2e-4 is already 5e-4 in the quotient.
    const double h = 1e-4;
    for (const auto& p : points) {
        float slopes[2];
        kx::noise2Slopes(p[0], p[1], slopes);
        // 32 lattice cells per unit: d/dx = 32 d/de, and the slopes are 2 d/de.
        const double dx = (kx::noise2(p[0] + h, p[1]) - kx::noise2(p[0] - h, p[1])) / (2 * h);
        const double dy = (kx::noise2(p[0], p[1] + h) - kx::noise2(p[0], p[1] - h)) / (2 * h);
        // The divisor is 32 / 2: the difference quotient is per unit of the coordinate, the slope
        // is twice the derivative per cell.
        EXPECT_NEAR(slopes[0], dx / 16.0, 3e-3);
        EXPECT_NEAR(slopes[1], dy / 16.0, 3e-3);
    }
}

TEST(ValueNoise, TimeCells) {
    for (double t : {0.25, 0.6875}) {
        // Above 60,000 cells the count is 60,000; the result repeats in t.
        EXPECT_EQ(kx::noise4(0.1, 0.2, 0.3, t, 100000), kx::noise4(0.1, 0.2, 0.3, t, 60000));
        EXPECT_EQ(kx::noise4(0.1, 0.2, 0.3, t, 100000), kx::noise4(0.1, 0.2, 0.3, t + 1, 100000));
        // No time cells at all means one.
        EXPECT_EQ(kx::noise4(0.1, 0.2, 0.3, t, 0), kx::noise4(0.1, 0.2, 0.3, t, 1));
        // A negative count is treated like zero, as a single cell.
        EXPECT_EQ(kx::noise4(0.1, 0.2, 0.3, t, -7), kx::noise4(0.1, 0.2, 0.3, t, 1));
    }
    for (int i = 0; i < 200; ++i) {
        // The unequal steps spread the 200 samples over different cells in all four coordinates.
        // The lower bound -1 may be reached, the upper bound 1 may not.
        const float v = kx::noise4(i * 0.137, i * 0.071, i * 0.033, i * 0.0191, 100);
        EXPECT_GE(v, -1.0f);
        EXPECT_LT(v, 1.0f);
    }
}

// Every noise with one argument replaced; a value of 0 is the reference.
struct NoiseCall {
    const char* name;
    // Has to equal the number of elements `call` reads. If it were larger, the axis loop would
    // replace an argument that has no effect and the comparison would pass without testing
    // anything; if smaller, an axis would go untested.
    int arguments;
    float (*call)(const double* a);
};

// noise2Slopes writes both slopes at once; this and `slopeY` each return one, so that both fit the
// common signature.
float slopeX(const double* a) {
    float out[2];
    kx::noise2Slopes(a[0], a[1], out);
    return out[0];
}
float slopeY(const double* a) {
    float out[2];
    kx::noise2Slopes(a[0], a[1], out);
    return out[1];
}

const NoiseCall kGuardedNoises[] = {
    {"noise1", 1, [](const double* a) { return kx::noise1(a[0]); }},
    {"noise2", 2, [](const double* a) { return kx::noise2(a[0], a[1]); }},
    {"noise2Slopes x", 2, slopeX},
    {"noise2Slopes y", 2, slopeY},
    {"noise3", 3, [](const double* a) { return kx::noise3(a[0], a[1], a[2]); }},
    {"noise4", 4, [](const double* a) { return kx::noise4(a[0], a[1], a[2], a[3], 32); }},
    {"gradientNoise3", 3,
     [](const double* a) { return kx::gradientNoise3(float(a[0]), float(a[1]), float(a[2])); }},
};

TEST(ValueNoise, HugeAndNonFiniteCoordinatesSampleZero) {
    // The first value is finite but still huge: at 32 cells per unit, 2e9 becomes 6.4e10, beyond
    // the range of a 32-bit integer.
    const double bad[] = {2e9, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    const double base[] = {0.3, 0.45, 0.6, 0.15};
    for (const NoiseCall& noise : kGuardedNoises)
        for (int axis = 0; axis < noise.arguments; ++axis)
            for (double value : bad) {
                // Both arrays start afresh from the base point each time, so they differ in one
                // axis only.
                double args[4] = {base[0], base[1], base[2], base[3]};
                double zero[4] = {base[0], base[1], base[2], base[3]};
                args[axis] = value;
                zero[axis] = 0.0;
                const float v = noise.call(args);
                EXPECT_TRUE(std::isfinite(v)) << noise.name << " axis " << axis << " " << value;
                // Being finite is not enough: the bad coordinate must act exactly like 0 while the
                // others keep their effect, so a noise that returned a constant for bad input
                // would fail.
                EXPECT_EQ(v, noise.call(zero)) << noise.name << " axis " << axis << " " << value;
            }
}

TEST(ValueNoise, HugeNegativeCoordinatesStayDefined) {
    for (const NoiseCall& noise : kGuardedNoises) {
        // Large enough to overflow any integer cell index, yet -3e38 still fits a float, so
        // gradientNoise3 receives finite arguments as well. Only finiteness is asked for here, not
        // a particular value.
        double args[4] = {-3e38, -1e20, -5e9, -0.5};
        EXPECT_TRUE(std::isfinite(noise.call(args))) << noise.name;
    }
}

// The reference the direction table follows: the first two draws of the
// C library's generator after srand48(1) make the first vector.
TEST(RandomDirections, FirstVectorFromTheFirstTwoDraws) {
    srand48(1);
    // The order of the draws matters: the first gives the height z, the second the angle. Separate
    // statements fix that order.
    const float z = 1.0f - 2.0f * float(drand48());
    const float phi = float(drand48()) * 6.2831855f;
    // The radius of the unit sphere's circle at height z, which gives the vector length 1.
    const float r = std::sqrt(1.0f - z * z);
    const Vec3<float> first = kx::initRandomDirections()[0];
    EXPECT_EQ(first.x, std::cos(phi) * r);
    EXPECT_EQ(first.y, std::sin(phi) * r);
    EXPECT_EQ(first.z, z);
    // A high index, to show that the table is filled with unit vectors far beyond the first entry.
    EXPECT_NEAR(kx::initRandomDirections()[65534].length(), 1.0f, 1e-6f);
}

TEST(RandomDirections, RacingThreadsBuildOnce) {
    constexpr int kThreads = 8;
    std::vector<const Vec3<float>*> seen(kThreads);
    std::vector<float> values(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Runs the noise before asking for the table, so threads also reach the table by way
            // of a noise call. Each thread writes only its own slot of vectors sized beforehand,
            // so no lock is needed.
            values[i] = kx::gradientNoise3(0.3f, 0.6f, 0.9f);
            seen[i] = kx::initRandomDirections();
        });
    for (std::thread& t : threads) t.join();
    // A generator object with the same seed, so this check does not touch the C library's global
    // state.
    kx::Rand48 generator(1);
    const float z = 1.0f - 2.0f * float(generator.nextDouble());
    for (int i = 0; i < kThreads; ++i) {
        // Equal addresses show that all threads were given the same table, not equal copies.
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(values[i], values[0]);
    }
    EXPECT_EQ(seen[0][0].z, z);
}

TEST(GradientNoise, ZeroOnTheLatticeAndPeriodic) {
    // At a lattice point the offset to its own corner is zero, so that corner's dot product
    // vanishes, and the other corners have no weight there.
    for (float x : {0.0f, 3.0f, -17.0f, 255.0f})
        EXPECT_EQ(kx::gradientNoise3(x, -x, 2.0f * x), 0.0f) << x;
    const float points[][3] = {{0.25f, 0.5f, 0.75f}, {-0.25f, 3.125f, -100.5f}, {12.375f, -0.875f, 0.0625f}};
    for (const auto& p : points) {
        const float v = kx::gradientNoise3(p[0], p[1], p[2]);
        // The period is 256 on each axis. The points are binary fractions that stay exact after
        // the shift, so equality can be exact.
        EXPECT_EQ(kx::gradientNoise3(p[0] - 256.0f, p[1], p[2]), v);
        EXPECT_EQ(kx::gradientNoise3(p[0], p[1] + 256.0f, p[2] - 512.0f), v);
    }
}

TEST(GradientNoise, CornersHashedThroughThePermutation) {
    // Along x at y = z = 0 only the corners (0,0,0) and (1,0,0) take part;
    // their directions are P[P[P[0]]] and P[P[P[0]] + 1].
    const uint8_t* p = kx::noisePermutation;
    const Vec3<float>* d = kx::initRandomDirections();
    const int row = p[p[0]];
    const float x = 0.25f;
    // The fade weight at 0.25 is 2.5 × 0.0625 = 0.15625, so the nearer corner keeps 0.84375.
    const float s = (3.0f - 2.0f * x) * x * x;
    const float c0 = d[p[row]].x * x;
    // The offset is measured from the second corner, hence x - 1 = -0.75.
    const float c1 = d[p[row + 1]].x * (x - 1.0f);
    EXPECT_NEAR(kx::gradientNoise3(x, 0.0f, 0.0f), c0 + (c1 - c0) * s, 1e-6f);
}

// The point whose first octave falls on lattice position `at`.
Vec3<float> firstOctaveAt(float x, float y, float z) {
    // The first octave adds the first three offsets to the unscaled point, so subtracting them
    // here cancels that.
    return Vec3<float>(x - kx::fractalOctaveOffsets[0], y - kx::fractalOctaveOffsets[1],
                       z - kx::fractalOctaveOffsets[2]);
}

TEST(FractalNoise, LatticeReadsTheHashedTable) {
    // Along x below 16 at y = z = 0 the hash is x itself.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(kx::fractalLatticeValue(Vec3<float>(float(i), 0, 0)), kx::hashedNoiseTable()[i]);
    // Halfway between two lattice points any fade symmetric about 0.5 gives their mean.
    EXPECT_NEAR(kx::fractalLatticeValue(Vec3<float>(0.5f, 0, 0)),
                0.5f * (kx::hashedNoiseTable()[0] + kx::hashedNoiseTable()[1]), 1e-6f);
    // Only the low 16 bits of a cell take part.
    EXPECT_EQ(kx::fractalLatticeValue(Vec3<float>(65536.25f, -65535.5f, 3.0f)),
              kx::fractalLatticeValue(Vec3<float>(0.25f, 0.5f, 3.0f)));
}

TEST(FractalNoise, OctaveCountFollowsTheWidth) {
    const Vec3<float> p(0.31f, 0.77f, 0.52f);
    // One octave without its weight: the point is scaled by 2^k and shifted by three consecutive
    // offsets starting at k, so neighbouring octaves share two of them and octave 9 reads up to
    // offset 11.
    auto octave = [&](int k) {
        const float f = float(1 << k);
        return kx::fractalLatticeValue(Vec3<float>(f * p.x + kx::fractalOctaveOffsets[k],
                                                   f * p.y + kx::fractalOctaveOffsets[k + 1],
                                                   f * p.z + kx::fractalOctaveOffsets[k + 2]));
    };
    EXPECT_EQ(kx::fractalNoise(2.0f, p, 3.0f), octave(0) * 3.0f);
    // w = 0.75: two octaves, the second with weight 2 (1 - 0.75) = 0.5.
    EXPECT_NEAR(kx::fractalNoise(0.75f, p, 2.0f), (octave(0) + 0.5f * octave(1)) * 2.0f, 1e-6f);
    // w = 0 with wMin = 0 falls back to one octave.
    EXPECT_EQ(kx::fractalNoiseClamped(0.0f, p, 1.5f, 0.0f), octave(0) * 1.5f);
    // Below 1/256, ten octaves: the last one's weight 2 (2/512 - w).
    float sum = 0.0f;
    // The nine full octaves halve in weight from 1 to 1/256; the tenth is added below with 2 ×
    // (0.00390625 - 0.001) = 0.0058125.
    for (int k = 0; k < 9; ++k) sum += octave(k) / float(1 << k);
    EXPECT_NEAR(kx::fractalNoise(0.001f, p, 1.0f), octave(9) * 2.0f * (2.0f / 512.0f - 0.001f) + sum, 1e-5f);
    // Widths that are NaN or infinite end with a single octave, the same result as for a wide
    // filter.
    for (float w : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        EXPECT_EQ(kx::fractalNoise(w, p, 1.0f), octave(0));
}

TEST(FractalNoise, GradientOfOneOctave) {
    // Halfway along x on a lattice edge, only the x slope is left:
    // f (1 - f) (c100 - c000) = 0.25 (c100 - c000).
    const Vec3<float> p = firstOctaveAt(4592.5f, 7863.0f, 3989.0f);
    const float c000 = kx::fractalLatticeValue(Vec3<float>(4592.0f, 7863.0f, 3989.0f));
    const float c100 = kx::fractalLatticeValue(Vec3<float>(4593.0f, 7863.0f, 3989.0f));
    Vec3<float> g;
    // The width 2 selects a single octave, and the amplitude 2 is the factor at the end of the
    // expected x slope.
    kx::fractalNoiseGradient(2.0f, p, 2.0f, 0.0f, g);
    EXPECT_NEAR(g.x, 0.25f * (c100 - c000) * 2.0f, 1e-6f);
    // On a whole y and z the factor f (1 - f) is exactly 0. This relies on `firstOctaveAt`
    // subtracting offsets that the noise adds back without rounding.
    EXPECT_EQ(g.y, 0.0f);
    EXPECT_EQ(g.z, 0.0f);
}

TEST(FractalNoise, NonFiniteInputsGiveFiniteResults) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The first three points put a non-finite value on each axis in turn; the last is finite but
    // far beyond any integer cell index.
    const Vec3<float> points[] = {{nan, 0.5f, 0.5f}, {0.5f, inf, 0.5f}, {0.5f, 0.5f, -inf}, {-3e38f, 3e38f, 1e20f}};
    for (const Vec3<float>& p : points)
        for (float w : {0.0f, 0.001f, 0.75f, nan, inf, -inf}) {
            EXPECT_TRUE(std::isfinite(kx::fractalNoise(w, p, 1.0f)));
            EXPECT_TRUE(std::isfinite(kx::fractalNoiseClamped(w, p, 1.0f, 0.0f)));
            Vec3<float> g;
            kx::fractalNoiseGradient(w, p, 1.0f, 0.0f, g);
            EXPECT_TRUE(g.isFinite()) << w;
        }
}

} // namespace
