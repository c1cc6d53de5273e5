/*
 * Checks the ray statistics: a running mean and variance that can be merged, and the counter that
 * keeps one of these per statistic next to its ray counts. Values go in through add, countRay and
 * addStat, move between counters through merge, and come out through accessors or printed text. A
 * counter that still holds counts prints a warning when destroyed, so tests that leave counts in
 * one reset it before it goes out of scope.
 */
#include "raytrace/base/RayCounter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <memory>
#include <string>

namespace {

// Captures what print writes to standard output, so the text can be compared as a whole.
std::string printed(const kx::RayCounter& counter) {
    testing::internal::CaptureStdout();
    counter.print();
    return testing::internal::GetCapturedStdout();
}

// The eight values add up to 40, so the mean is 5, and their squared deviations add up to 32. The
// variance divides by 7, one less than the count.
TEST(RunningStatistic, WelfordMatchesTheTextbookValues) {
    kx::RunningStatistic s;
    EXPECT_EQ(s.min, FLT_MAX);
    EXPECT_EQ(s.max, FLT_MIN); // the smallest positive normal, not -FLT_MAX
    // With no values the accessors return 0 and hide the starting values of the raw fields.
    EXPECT_EQ(s.minimum(), 0.0f);
    EXPECT_EQ(s.maximum(), 0.0f);
    for (float x : {2.0f, 4.0f, 4.0f, 4.0f, 5.0f, 5.0f, 7.0f, 9.0f}) s.add(x);
    EXPECT_EQ(s.count, 8u);
    EXPECT_FLOAT_EQ(s.mean, 5.0f);
    EXPECT_FLOAT_EQ(s.m2, 32.0f);
    EXPECT_FLOAT_EQ(s.variance(), 32.0f / 7.0f);
    EXPECT_EQ(s.minimum(), 2.0f);
    EXPECT_EQ(s.maximum(), 9.0f);
}

TEST(RunningStatistic, NegativeValuesOnlyStillGiveTheirMaximum) {
    kx::RunningStatistic s;
    s.add(-3.0f);
    s.add(-1.0f);
    // The maximum starts at a tiny positive value, so all-negative input
    // keeps it there.
    EXPECT_EQ(s.maximum(), FLT_MIN);
    EXPECT_EQ(s.minimum(), -3.0f);
}

// The merged m2 must include the gap between the two means: 2 from the first side, 50 from the
// second, and 13 * 13 * 3 * 2 / 5 = 202.8 for the gap, 254.8 in all. The tolerance allows for the
// different order of rounding.
TEST(RunningStatistic, MergeMatchesAddingEverythingInOne) {
    kx::RunningStatistic a, b, all;
    for (float x : {1.0f, 2.0f, 3.0f}) {
        a.add(x);
        all.add(x);
    }
    for (float x : {10.0f, 20.0f}) {
        b.add(x);
        all.add(x);
    }
    a.merge(b);
    EXPECT_EQ(a.count, all.count);
    EXPECT_FLOAT_EQ(a.mean, all.mean);
    EXPECT_NEAR(a.m2, all.m2, 1e-3f);
    EXPECT_EQ(a.minimum(), 1.0f);
    EXPECT_EQ(a.maximum(), 20.0f);
}

// An empty side needs its own path, so that its starting minimum and maximum and its zero count do
// not disturb the other side. Exact equality shows that the values are carried over without
// arithmetic.
TEST(RunningStatistic, MergeWithAnEmptySideCopiesOrKeeps) {
    kx::RunningStatistic filled;
    filled.add(3.0f);
    filled.add(5.0f);

    kx::RunningStatistic empty;
    empty.merge(filled);
    EXPECT_EQ(empty.count, filled.count);
    EXPECT_EQ(empty.mean, filled.mean);
    EXPECT_EQ(empty.m2, filled.m2);
    EXPECT_EQ(empty.min, filled.min);
    EXPECT_EQ(empty.max, filled.max);

    kx::RunningStatistic keep = filled;
    keep.merge(kx::RunningStatistic());
    EXPECT_EQ(keep.count, 2u);
    EXPECT_EQ(keep.mean, 4.0f);
    EXPECT_EQ(keep.m2, filled.m2);
    EXPECT_EQ(keep.min, 3.0f);
    EXPECT_EQ(keep.max, 5.0f);
}

// Types up to 10 index the rays array. Type 11 goes to the separate extra field, yet getRayCount
// finds it under its own number.
TEST(RayCounter, CountsPerTypeWithType11InExtra) {
    kx::RayCounter c;
    c.countRay(0);
    c.countRay(7);
    c.countRay(7);
    c.countRay(10);
    c.countRay(11);
    EXPECT_EQ(c.rays[0], 1u);
    EXPECT_EQ(c.rays[7], 2u);
    EXPECT_EQ(c.rays[10], 1u);
    EXPECT_EQ(c.extra, 1u);
    EXPECT_EQ(c.getRayCount(11), 1u);
    c.reset();
    EXPECT_FALSE(c.hasCounts());
}

// Ray counts come first and statistics after them, each by index and not by order of arrival:
// occlusion is added first here but printed last.
TEST(RayCounter, PrintWritesNonZeroCountersInOrder) {
    kx::RayCounter c;
    c.countRay(3);
    c.countRay(3);
    c.countRay(5);
    c.countRay(11);
    c.addStat(kx::RayCounter::StatOcclusion, 1.5f);
    c.addStat(kx::RayCounter::StatRadiance, 2.0f);
    c.addStat(kx::RayCounter::StatRadiance, 4.0f);
    const std::string out = printed(c);
    // The text is already captured, so the counter can be emptied before the comparison and is
    // destroyed without a warning.
    c.reset();
    // For 2 and 4 the mean is 3 and the variance 2 / 1, which gives 1.414. A single value has
    // deviation 0. Type 11 prints with an empty label.
    EXPECT_EQ(out,
              "[BENCH]        Shadow Rays: 2\n"
              "[BENCH]        Final Gather Rays: 1\n"
              "[BENCH]        : 1\n"
              "[BENCH]        Radiance - Rays: 3.00, 1.414 stddev [2.00-4.00] (#2)\n"
              "[BENCH]        Occlusion - Rays: 1.50, 0.000 stddev [1.50-1.50] (#1)\n");
}

TEST(RayCounter, StatisticAccessorsAndNames) {
    kx::RayCounter c;
    EXPECT_EQ(c.getMin(2), 0.0f);
    EXPECT_EQ(c.getMax(2), 0.0f);
    c.addStat(2, 7.0f);
    EXPECT_EQ(c.getCount(2), 1u);
    EXPECT_EQ(c.getMean(2), 7.0f);
    // One value has no spread, and dividing by the count minus one would be 0 / 0, so the result
    // has to be 0.
    EXPECT_EQ(c.getVariance(2), 0.0f);
    EXPECT_EQ(c.getMin(2), 7.0f);
    EXPECT_EQ(c.getMax(2), 7.0f);
    c.reset();
    const char* names[] = {"Radiance - Rays",
                           "BruteForce - Rays",
                           "Irradiance - Rays",
                           "Irradiance Old [d=0] - Rays",
                           "Irradiance Old [d=1] - Rays",
                           "Irradiance Old [d=2] - Rays",
                           "Irradiance Old [d=3] - Rays",
                           "Occlusion - Rays",
                           "Adaptive Occlusion - Rays"};
    for (unsigned i = 0; i < kx::RayCounter::kStatCount; ++i) EXPECT_STREQ(kx::RayCounter::getStatName(i), names[i]);
}

// Statistic 4 exists on both sides and averages 1 and 3 to 2, while statistic 8 comes from the
// source alone. Merge empties the source, so only the target needs a reset at the end.
TEST(RayCounter, MergeAddsEverythingAndEmptiesTheSource) {
    kx::RayCounter target, source;
    target.countRay(1);
    target.addStat(4, 1.0f);
    source.countRay(1);
    source.countRay(2);
    source.countRay(11);
    source.addStat(4, 3.0f);
    source.addStat(8, 9.0f);
    kx::RayCounter::merge(target, source);
    EXPECT_FALSE(source.hasCounts());
    EXPECT_EQ(target.rays[1], 2u);
    EXPECT_EQ(target.rays[2], 1u);
    EXPECT_EQ(target.extra, 1u);
    EXPECT_EQ(target.getCount(4), 2u);
    EXPECT_EQ(target.getMean(4), 2.0f);
    EXPECT_EQ(target.getMax(8), 9.0f);
    target.reset();
}

TEST(RayCounter, DestructionReportsUnmergedCountsOnly) {
    // Capturing starts after fill has run, so the returned text is the destructor's output alone.
    auto destroyed = [](const std::function<void(kx::RayCounter&)>& fill) {
        auto counter = std::make_unique<kx::RayCounter>();
        fill(*counter);
        testing::internal::CaptureStdout();
        // This resets the unique_ptr and so destroys the counter; it is not the counter's own
        // reset, which would clear the counts first.
        counter.reset();
        return testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ(destroyed([](kx::RayCounter&) {}), "");
    EXPECT_EQ(destroyed([](kx::RayCounter& c) { c.countRay(0); }),
              "[BENCH]    Warning! Statistics from the RayCounter was lost!\n"
              "[BENCH]        Primary Rays: 1\n");
    // A statistic alone is enough to count as lost.
    EXPECT_NE(destroyed([](kx::RayCounter& c) { c.addStat(0, 1.0f); }).find("was lost"), std::string::npos);
    // Counts handed over by merge are not lost, so the emptied counter stays silent. The sink is
    // reset because it now holds them and would give the warning itself.
    EXPECT_EQ(destroyed([](kx::RayCounter& c) {
                  kx::RayCounter sink;
                  c.countRay(4);
                  kx::RayCounter::merge(sink, c);
                  sink.reset();
              }),
              "");
}

} // namespace
