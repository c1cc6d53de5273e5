/*
 * Checks the nesting timer and the benchmark tables built from it. A timer counts and measures
 * just the outermost of nested start/stop pairs, and reports mismatches as warnings, which the
 * tests read from captured standard output. Benchmarks have ids from a registry shared by the
 * whole process, while each worker thread measures into the table its per-thread data points to;
 * the report sums over the tables. Ids and times stay from one test to the next, so the order of
 * the benchmark tests matters.
 */
#include "core/Benchmark.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "core/ThreadData.h"
#include "core/Timer.h"
#include "core/platform/NativeThread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes a plain function pointer, so a lambda passed here cannot capture anything. GoogleTest
// allows one stdout capture at a time, so the action must not start its own.
std::string captured(void (*action)()) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

TEST(Timer, NestedStartsCountOnceAndOnlyTheOutermostStopReturnsTime) {
    Timer timer;
    timer.start(false);
    timer.start(false);
    kx::platform::sleepMilliseconds(2);
    // This stop closes the inner start; the interval goes on until the next one.
    EXPECT_EQ(timer.stop(), 0.0);
    const double seconds = timer.stop();
    EXPECT_GE(seconds, 0.002);
    EXPECT_EQ(timer.getStartCount(), 1);
    EXPECT_GT(timer.getSeconds(), 0.0);
    // The total has the measured overhead taken off, while stop() returns the interval itself, so
    // the total may be smaller.
    EXPECT_LE(timer.getSeconds(), seconds);
}

// The first stop takes the depth from 0 to -1. A start without reset brings it to 0, and its stop
// takes it to -1 again, hence the same warning twice.
TEST(Timer, UnmatchedStopWarnsAndLeavesTheTimerOutOfStepUntilAReset) {
    Timer timer;
    testing::internal::CaptureStdout();
    EXPECT_EQ(timer.stop(), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[WARNING]  Unmatched start()/stop() in Timer! (-1)\n");

    // Depth is back at 0 after this start, so it counts as outermost but
    // the matching stop finds the timer still out of step.
    timer.start(false);
    EXPECT_EQ(timer.getStartCount(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(timer.stop(), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[WARNING]  Unmatched start()/stop() in Timer! (-1)\n");

    // The reset also clears the depth, so this pair matches and prints nothing.
    timer.start(true);
    testing::internal::CaptureStdout();
    EXPECT_GE(timer.stop(), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Timer, StartWithResetClearsTheTotalAndCountsOneStart) {
    Timer timer;
    for (int i = 0; i < 3; ++i) {
        timer.start(false);
        kx::platform::sleepMilliseconds(1);
        timer.stop();
    }
    EXPECT_EQ(timer.getStartCount(), 3);
    EXPECT_GE(timer.getSeconds(), 0.003);
    // The reset comes before the start is counted, so the count goes from 3 to 1, not to 0.
    timer.start(true);
    // The running interval enters the total at its stop, so the total is exactly zero here.
    EXPECT_EQ(timer.getSeconds(), 0.0);
    EXPECT_EQ(timer.getStartCount(), 1);
    timer.stop();
    EXPECT_EQ(timer.getStartCount(), 1);
}

TEST(Timer, TotalsNeverGoNegative) {
    // Back-to-back pairs are about as short as the measured overhead; the
    // subtraction must not take more than each interval.
    Timer timer;
    for (int i = 0; i < 10000; ++i) {
        timer.start(false);
        timer.stop();
        // Checked after each pair, because a dip below zero could be hidden by later intervals.
        ASSERT_GE(timer.getSeconds(), 0.0) << i;
    }
}

TEST(Timer, AddSumsTotalsAndWarnsAboutRunningTimers) {
    Timer a, b;
    a.start(false);
    kx::platform::sleepMilliseconds(1);
    a.stop();
    b.start(false);
    kx::platform::sleepMilliseconds(1);
    b.stop();
    Timer sum;
    testing::internal::CaptureStdout();
    // add() returns the timer it was called on, which allows the chain.
    sum.add(a).add(b);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_DOUBLE_EQ(sum.getSeconds(), a.getSeconds() + b.getSeconds());

    struct Case {
        int thisStarts;
        int otherStarts;
        const char* expected;
    };
    // The numbers in the warning are the depths of this timer and of the added one, so two open
    // starts show as 2.
    const Case cases[] = {
        {1, 0, "[WARNING]  Timer must be stopped for doing adds! (1, 0)\n"},
        {0, 2, "[WARNING]  Timer must be stopped for doing adds! (0, 2)\n"},
        {1, 1, "[WARNING]  Timer must be stopped for doing adds! (1, 1)\n"},
    };
    for (const Case& c : cases) {
        Timer self, other;
        for (int i = 0; i < c.thisStarts; ++i) self.start(false);
        for (int i = 0; i < c.otherStarts; ++i) other.start(false);
        testing::internal::CaptureStdout();
        self.add(a);
        self.add(other);
        // Searched, not compared whole: with self running, adding the stopped timer a has already
        // printed a (1, 0) warning.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    }
}

TEST(Timer, TextFormIsHoursMinutesSecondsAndHundredths) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Hundredths are cut, not rounded, so 59.999 stays below a minute. 3725.5 is 3600 + 2 * 60 +
    // 5.5. Hours do not wrap at a day and may take three digits.
    const Case cases[] = {
        {0.0, "00:00:00.00"},  {59.999, "00:00:59.99"},  {3725.5, "01:02:05.50"},
        {60.0, "00:01:00.00"}, {86399.0, "23:59:59.00"}, {360000.25, "100:00:00.25"},
    };
    for (const Case& c : cases) EXPECT_EQ(Timer::formatSeconds(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(Timer().toString(), "00:00:00.00");
}

TEST(Timer, FrequencyIsThatOfTheNanosecondCounter) {
    Timer timer;
    EXPECT_EQ(Timer::frequency(), 1000000000);
    // The log is one shared instance, so the type is switched off again below; otherwise verbose
    // lines could reach later tests that compare whole output.
    kx::MessageLog::instance().setTypeEnabled(kx::VERBOSE, true);
    const std::string out = captured([] { Timer::readFrequency(); });
    kx::MessageLog::instance().setTypeEnabled(kx::VERBOSE, false);
    EXPECT_EQ(out, "[VERBOSE]  Calibrated Timer Frequency: 1000MHz\n");
}

// A benchmarked worker: its own table in its own per-thread data.
class BenchmarkedThread : public kx::KXThread {
public:
    // The base class is built before data, so it can be given no more than the address here. The
    // table is set by the constructing thread, before start() can run the body.
    BenchmarkedThread(kx::BenchmarkId id, uint32_t milliseconds)
        : kx::KXThread(&data), id(id), milliseconds(milliseconds) {
        data.timers = kx::createBenchmarkTimers();
    }
    // run() uses members of this class, so the thread has to end before they are destroyed.
    ~BenchmarkedThread() override { join(); }
    void run() override {
        kx::BenchmarkScope scope(id);
        kx::startBenchmark(id); // nested: counted once
        kx::platform::sleepMilliseconds(milliseconds);
        kx::stopBenchmark(id);
        // Unregistered ids are ignored rather than indexing past the table.
        kx::startBenchmark(kx::kBenchmarkTableSize);
        kx::startBenchmark(kx::kInvalidBenchmark);
    }
    kx::TLSData data;

private:
    kx::BenchmarkId id;
    uint32_t milliseconds;
};

TEST(Benchmarks, ThreadsMeasureIntoTheirOwnTablesAndTheReportSumsThem) {
    const kx::BenchmarkId measured = kx::registerBenchmark("Report Test Measured");
    const kx::BenchmarkId brief = kx::registerBenchmark("Report Test Brief");
    // Ids are handed out in sequence, which makes the count one more than the newest id.
    ASSERT_EQ(brief, measured + 1);
    EXPECT_EQ(kx::getBenchmarkCount(), brief + 1);
    EXPECT_EQ(kx::getDescription(measured), "Report Test Measured");

    {
        // The tables outlive these two objects: the times are read after the block has ended.
        BenchmarkedThread a(measured, 30), b(measured, 20);
        a.start();
        b.start();
        a.join();
        b.join();
        EXPECT_EQ((*a.data.timers)[measured].getStartCount(), 1);
        EXPECT_EQ((*a.data.timers)[brief].getStartCount(), 0);
    }
    // A thread without a table measures nothing.
    kx::startBenchmark(measured);
    kx::stopBenchmark(measured);

    // 30 ms and 20 ms from two tables add up to 0.050 s.
    EXPECT_GE(kx::getBenchmarkSeconds(measured), 0.050);
    EXPECT_EQ(kx::getBenchmarkSeconds(brief), 0.0);

    const std::string report = captured(kx::printBenchmarkReport);
    const size_t head = report.find("[BENCH]    Benchmark for Report Test Measured:\n");
    ASSERT_NE(head, std::string::npos) << report;
    EXPECT_EQ(report.find("Report Test Brief"), std::string::npos) << report;
    // Two thread lines, each with its one start, then the total.
    const std::string lines = report.substr(head);
    // Steps past the heading; pos then moves to the start of each following line.
    size_t pos = lines.find('\n') + 1;
    for (int i = 0; i < 2; ++i) {
        const size_t end = lines.find('\n', pos);
        const std::string line = lines.substr(pos, end - pos);
        // rfind() with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(line.rfind("[BENCH]     : 00:00:00.", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 4), " (1)") << line;
        pos = end + 1;
    }
    // Compares the first 26 characters, since the digits after them depend on the time measured.
    EXPECT_EQ(lines.substr(pos, 26), "[BENCH]     Total:    00:0") << lines;
}

TEST(Benchmarks, DescriptionOfAnUnregisteredIdWarnsAndIsEmpty) {
    testing::internal::CaptureStdout();
    // The count is the first id not yet registered.
    EXPECT_EQ(kx::getDescription(kx::getBenchmarkCount()), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[WARNING]  Accessing non existing benchmark in getDescription\n");
    EXPECT_EQ(kx::getBenchmarkSeconds(kx::kInvalidBenchmark), 0.0);
}

// A benchmarked worker that hands its table back when it goes, as the
// render threads do.
class ReleasingThread : public BenchmarkedThread {
public:
    using BenchmarkedThread::BenchmarkedThread;
    // This body runs before the base destructor, so it must join itself: a table handed back while
    // the thread still measures could go to another thread. The base's second join finds nothing
    // left to wait for.
    ~ReleasingThread() override {
        join();
        kx::releaseBenchmarkTimers(data.timers);
    }
};

TEST(Benchmarks, ThreadsThatFollowOneAnotherShareATableAndKeepEveryStartInTheReport) {
    const kx::BenchmarkId id = kx::registerBenchmark("Report Test Reused");
    std::vector<Timer>* first = nullptr;
    for (int round = 0; round < 3; ++round) {
        ReleasingThread thread(id, 5);
        if (round == 0) first = thread.data.timers;
        // Each later thread measures into the table the one before gave back.
        EXPECT_EQ(thread.data.timers, first) << round;
        // The thread object dies at the end of the round, which joins it and returns the table
        // before the next round asks for one.
        thread.start();
    }
    {
        // Two at once: the second needs a table of its own.
        ReleasingThread a(id, 5), b(id, 5);
        EXPECT_NE(a.data.timers, b.data.timers);
        a.start();
        b.start();
    }
    // Three rounds and the pair make five runs of 5 ms, 0.025 s in all.
    EXPECT_GE(kx::getBenchmarkSeconds(id), 0.025);

    const std::string report = captured(kx::printBenchmarkReport);
    const size_t head = report.find("[BENCH]    Benchmark for Report Test Reused:\n");
    ASSERT_NE(head, std::string::npos) << report;
    // The shared table holds the three rounds and one of the pair; the
    // other table the other one of the pair.
    const std::string lines = report.substr(head, report.find(" Total:", head) - head);
    EXPECT_NE(lines.find(" (4)\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" (1)\n"), std::string::npos) << lines;
}

// Fills the registry, so it stays the last benchmark test of the program.
TEST(Benchmarks, RegistrationIsRefusedOnceTheTableIsFull) {
    // The ASSERT leaves the test if a registration is refused too early; otherwise the count would
    // stop growing and the loop would not end.
    while (kx::getBenchmarkCount() < kx::kBenchmarkTableSize)
        ASSERT_NE(kx::registerBenchmark("filler"), kx::kInvalidBenchmark);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kx::registerBenchmark("One Too Many"), kx::kInvalidBenchmark);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[WARNING]  Too many benchmarks, One Too Many is not measured\n");
    // The refused registration leaves the count as it was.
    EXPECT_EQ(kx::getBenchmarkCount(), kx::kBenchmarkTableSize);
}

} // namespace
