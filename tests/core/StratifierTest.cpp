/*
 * Checks how a sample count is split into a grid of rows and columns, and how the stratifiers turn
 * an index pair (i, j) into a stratum number and an offset inside it. Grid lookups go through
 * gridOf() and are held against one rule, rows = floor(sqrt(n)) and columns = n / rows, for counts
 * up to 8192 and beyond the table. The jittered stratifier is compared with the simple one for its
 * strata and with a generator of the same seed for its offsets.
 */
#include "core/Stratifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kx::sampletools::StrataGrid;

// The grid starts with values that no test expects, so a lookup that leaves its output unwritten
// fails, even for count 0, whose grid is 0 x 0.
StrataGrid gridOf(uint32_t count) {
    StrataGrid g{123, 456};
    kx::sampletools::getStrataGrid(count, g);
    return g;
}

// Run in a fresh process: a lookup that comes before any build finds the
// table ready, from several threads at once.
TEST(StrataTableDeathTest, LookupsBeforeInitFindTheTable) {
    // The threadsafe style starts the test program anew for the child, so a table built by an
    // earlier test is not inherited, as it would be after a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::vector<std::thread> threads;
            std::vector<StrataGrid> grids(4);
            for (int t = 0; t < 4; ++t) threads.emplace_back([&grids, t] { grids[t] = gridOf(8192); });
            for (auto& t : threads) t.join();
            bool ok = true;
            for (const StrataGrid& g : grids) ok = ok && g.rows == 90 && g.columns == 91;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(StrataTable, ExamplesGiveTheirGrids) {
    kx::sampletools::initStrataTable();
    struct Case {
        uint32_t count, rows, columns;
    };
    // 7 gives floor(2.64) = 2 rows and 7 / 2 = 3 columns, so the grid may hold fewer strata than
    // the count.
    const Case cases[] = {{0, 0, 0},  {1, 1, 1},  {2, 1, 2},  {3, 1, 3},   {4, 2, 2},    {5, 2, 2},
                          {6, 2, 3},  {7, 2, 3},  {8, 2, 4},  {9, 3, 3},   {15, 3, 5},   {16, 4, 4},
                          {24, 4, 6}, {8191, 90, 91}, {8192, 90, 91}};
    for (const Case& c : cases) {
        const StrataGrid g = gridOf(c.count);
        EXPECT_EQ(g.rows, c.rows) << c.count;
        EXPECT_EQ(g.columns, c.columns) << c.count;
    }
}

TEST(StrataTable, EveryEntryFollowsTheRootRuleAndFitsItsCount) {
    kx::sampletools::initStrataTable();
    for (uint32_t n = 1; n <= 8192; ++n) {
        const StrataGrid g = gridOf(n);
        const auto rows = static_cast<uint32_t>(std::floor(std::sqrt(static_cast<double>(n))));
        ASSERT_EQ(g.rows, rows) << n;
        ASSERT_EQ(g.columns, n / rows) << n;
        ASSERT_LE(g.rows * g.columns, n) << n;
        ASSERT_GE(g.columns, g.rows) << n;
        // With r rows, n is at most (r + 1)^2 - 1 = r * r + 2r, so n / r cannot pass r + 2; n = 8
        // reaches it with 2 x 4.
        ASSERT_LE(g.columns, g.rows + 2) << n;
    }
}

TEST(StrataTable, RebuildingChangesNothing) {
    kx::sampletools::initStrataTable();
    std::vector<StrataGrid> before;
    for (uint32_t n = 0; n <= 8192; ++n) before.push_back(gridOf(n));
    kx::sampletools::initStrataTable();
    for (uint32_t n = 0; n <= 8192; ++n) {
        ASSERT_EQ(gridOf(n).rows, before[n].rows);
        ASSERT_EQ(gridOf(n).columns, before[n].columns);
    }
}

// Shadow-ray counts come from user settings and may exceed the table.
TEST(StrataTable, CountsBeyondTheTableFollowTheSameRule) {
    struct Case {
        uint32_t count, rows, columns;
    };
    // 8281 is 91 * 91, so 8280 still has 90 rows and gets 92 columns. The last count, the largest
    // 32-bit value, is exactly 65535 * 65537.
    const Case cases[] = {
        {8193, 90, 91},           {8281, 91, 91},           {8280, 90, 92},
        {1000000, 1000, 1000},    {999999, 999, 1001},      {4294836225u, 65535, 65535},
        {4294967295u, 65535, 65537},
    };
    for (const Case& c : cases) {
        const StrataGrid g = gridOf(c.count);
        EXPECT_EQ(g.rows, c.rows) << c.count;
        EXPECT_EQ(g.columns, c.columns) << c.count;
        // Multiplied in 64 bits, since a grid too large for its count could wrap to a small 32-bit
        // product and pass.
        EXPECT_LE(static_cast<uint64_t>(g.rows) * g.columns, c.count);
    }
}

// Stratum of (i, j): the row is j mod N, the column the bit-reversed i mod N.
TEST(SimpleStratifier, BitReversedColumnsAndCentredOffsets) {
    kx::sampletools::SimpleStratifier s(3);
    EXPECT_EQ(s.getCount(), 8u);
    const uint32_t permutation[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    kx::Vec2<float> offsets;
    uint32_t stratum = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        s.sample(i, 0, offsets, stratum);
        EXPECT_EQ(stratum, permutation[i]) << i;
    }
    // Column: 1 is 001, reversed 100 = 4. Row: 2. Stratum: 2 * 8 + 4 = 20. The pair (9, 10) equals
    // (1, 2) modulo 8.
    for (auto [i, j] : {std::pair<uint32_t, uint32_t>{1, 2}, {9, 10}}) {
        s.sample(i, j, offsets, stratum);
        EXPECT_EQ(stratum, 20u);
        EXPECT_EQ(offsets, kx::Vec2<float>(0.5f, 0.5f));
    }
    kx::sampletools::SimpleStratifier two(1); // permutation (0, 1)
    two.sample(1, 0, offsets, stratum);
    EXPECT_EQ(stratum, 1u);
    two.sample(0, 1, offsets, stratum);
    EXPECT_EQ(stratum, 2u);
}

TEST(SimpleStratifier, EveryBlockCoversEachStratumOnce) {
    for (uint32_t k : {0u, 1u, 2u, 3u, 5u}) {
        kx::sampletools::SimpleStratifier s(k);
        const uint32_t n = 1u << k;
        // Any n consecutive indices hit all residues modulo n, so a block need not begin at a
        // multiple of n.
        for (uint32_t start : {0u, 3u * n + 1u}) { // aligned and unaligned blocks
            std::vector<int> seen(n * n, 0);
            kx::Vec2<float> offsets;
            uint32_t stratum = 0;
            for (uint32_t j = start; j < start + n; ++j)
                for (uint32_t i = start + 2; i < start + 2 + n; ++i) {
                    s.sample(i, j, offsets, stratum);
                    // Must precede the increment: a failed ASSERT leaves the test before seen is
                    // indexed out of range.
                    ASSERT_LT(stratum, n * n);
                    ++seen[stratum];
                }
            for (uint32_t v = 0; v < n * n; ++v) ASSERT_EQ(seen[v], 1) << "k " << k << " stratum " << v;
        }
    }
}

TEST(JitterStratifier, SeededOffsetsInsideTheCellAndSimpleStrata) {
    std::unique_ptr<kx::sampletools::Stratifier> a(new kx::sampletools::JitterStratifier(4, 17));
    std::unique_ptr<kx::sampletools::Stratifier> b(new kx::sampletools::JitterStratifier(4, 17));
    kx::sampletools::SimpleStratifier simple(4);
    // Stays in step with a only while each sample takes exactly two draws from the generator.
    kx::MersenneTwister oracle(17);
    for (uint32_t n = 0; n < 2000; ++n) {
        const uint32_t i = n * 7 % 23;
        const uint32_t j = n / 5;
        kx::Vec2<float> oa, ob, os;
        uint32_t sa = 0, sb = 0, ss = 0;
        a->sample(i, j, oa, sa);
        b->sample(i, j, ob, sb);
        simple.sample(i, j, os, ss);
        ASSERT_EQ(oa, ob);
        ASSERT_EQ(sa, ss);
        ASSERT_EQ(sb, ss);
        // x is drawn before y.
        const float x = oracle.nextFloatClamped();
        // Drawn into named variables because C++ leaves the evaluation order of function arguments
        // open.
        const float y = oracle.nextFloatClamped();
        ASSERT_EQ(oa, kx::Vec2<float>(x, y));
        ASSERT_GE(oa.x, 0.0f);
        ASSERT_LT(oa.x, 1.0f);
        ASSERT_GE(oa.y, 0.0f);
        ASSERT_LT(oa.y, 1.0f);
    }
}

TEST(WrapSum, KeepsTheFractionalPart) {
    // These values are exact in binary, so plain equality holds. A sum of exactly 1 wraps to 0.
    EXPECT_EQ(kx::sampletools::wrapSum(0.75f, 0.5f), 0.25f);
    EXPECT_EQ(kx::sampletools::wrapSum(0.25f, 0.5f), 0.75f);
    EXPECT_EQ(kx::sampletools::wrapSum(0.5f, 0.5f), 0.0f);
    EXPECT_EQ(kx::sampletools::wrapSum(0.0f, 0.0f), 0.0f);
}

} // namespace
