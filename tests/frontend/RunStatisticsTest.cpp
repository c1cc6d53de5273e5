/*
 * Checks a tree of run statistics with passes at the top, targets below them and commands below
 * those. Each begin call opens an entry under the current one of the level above and ends the open
 * entries at its own level and deeper; print ends what is still open and writes the report. The
 * tests drive these calls in order and compare the printed lines, with the timer text masked
 * because it changes from run to run. Others look at which timers still run and at what becomes of
 * merged ray counts.
 */
#include "frontend/RunStatistics.h"

#include "core/Log.h"
#include "raytrace/base/Ray.h"
#include "raytrace/base/RayCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The lines written while `body` runs, without the type prefix and with
// the timer text that ends an entry's line replaced by "T".
std::vector<std::string> reportLines(const std::function<void()>& body) {
    // googletest allows one stdout capture at a time, so body must not start one of its own.
    testing::internal::CaptureStdout();
    body();
    std::istringstream out(testing::internal::GetCapturedStdout());
    const std::string prefix = kx::MessageLog::prefixOf(kx::BENCH);
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) {
        // Searching backwards from index 0 can match only at the start, so a prefix text further
        // along the line is left alone.
        if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
        const size_t open = line.rfind(" (");
        // A timer text is a space and an opening bracket, 11 characters with a colon as the third,
        // and a closing bracket: 2 + 11 + 1 = 14. Other bracketed endings stay as they are. The
        // test for npos comes first because back() must not be called on an empty line.
        if (open != std::string::npos && line.back() == ')' && line.size() - open == 14 &&
            line.compare(open + 4, 1, ":") == 0)
            line.replace(open + 2, 11, "T");
        lines.push_back(line);
    }
    return lines;
}

TEST(RunStatistics, NumbersRestartUnderEachPassAndTarget) {
    RunStatistics statistics("Render");
    for (const char* pass : {"beauty", "diffuse"}) {
        // On the second round this closes the pass, target and command of the first, which is why
        // the numbers below it start again at 1.
        statistics.beginPass(pass);
        statistics.beginTarget("shape");
        statistics.beginCommand("Camera Render");
        statistics.beginCommand("Premultiply");
    }
    const std::vector<std::string> expected = {
        "Statistics for this run:",
        "Pass 1: beauty (T)",
        "    Target 1: shape (T)",
        "        Command 1: Camera Render (T)",
        "        Command 2: Premultiply (T)",
        "Pass 2: diffuse (T)",
        "    Target 1: shape (T)",
        "        Command 1: Camera Render (T)",
        "        Command 2: Premultiply (T)",
    };
    EXPECT_EQ(reportLines([&] { statistics.print(); }), expected);
}

TEST(RunStatistics, TargetsNumberWithinTheirPass) {
    RunStatistics statistics("Vertex Bake");
    statistics.beginPass("GI Prepass");
    statistics.beginTarget("pCube1");
    statistics.beginCommand("Vertex Bake");
    statistics.beginTarget("pCube2");
    // "pCube2" is closed without a command and still keeps its number and its line. The command of
    // "pCube3" counts from 1 again.
    statistics.beginTarget("pCube3");
    statistics.beginCommand("Vertex Bake");
    const std::vector<std::string> expected = {
        "Statistics for this run:",          "Pass 1: GI Prepass (T)",      "    Target 1: pCube1 (T)",
        "        Command 1: Vertex Bake (T)", "    Target 2: pCube2 (T)",     "    Target 3: pCube3 (T)",
        "        Command 1: Vertex Bake (T)",
    };
    EXPECT_EQ(reportLines([&] { statistics.print(); }), expected);
}

TEST(RunStatistics, WithoutPassPrintsOnlyTheHeading) {
    RunStatistics statistics("Point Cloud");
    EXPECT_EQ(reportLines([&] { statistics.print(); }), std::vector<std::string>{"Statistics for this run:"});
}

// Ray lines come first, then the counts in the order added, repeated names
// included; the printed counter is reset, so a second report has no ray
// lines and the tree's destruction reports nothing lost.
TEST(RunStatistics, RayLinesThenCountsAndCountersReset) {
    std::vector<std::string> destruction;
    {
        // Held by pointer so that the tree can be destroyed inside reportLines, where its output
        // is captured.
        auto statistics = std::make_unique<RunStatistics>("Render");
        statistics->beginPass("beauty");
        statistics->beginTarget("shape");
        kx::RayCounter counter;
        for (int i = 0; i < 3; ++i) counter.countRay(kx::RayPrimary);
        counter.countRay(kx::RayShadow);
        statistics->mergeRayCounter(counter);
        // Merging empties the source. The counter can then be used again: one shadow ray in each
        // merge gives 1 + 1 = 2, with nothing counted twice.
        EXPECT_FALSE(counter.hasCounts());
        counter.countRay(kx::RayShadow);
        statistics->mergeRayCounter(counter);
        statistics->addCount("Primary Integrator Points", 1200);
        statistics->addCount("Primary Integrator Size", 4096);
        // A repeated name gets a line of its own; the values are not summed to 1207.
        statistics->addCount("Primary Integrator Points", 7);
        statistics->beginCommand("Camera Render");

        const std::string primary = std::string("    ") + kx::rayTypeName(kx::RayPrimary) + " Rays: 3";
        const std::string shadow = std::string("    ") + kx::rayTypeName(kx::RayShadow) + " Rays: 2";
        const std::vector<std::string> first = {
            "Statistics for this run:",
            "Pass 1: beauty (T)",
            "    Target 1: shape (T)",
            primary,
            shadow,
            "    Primary Integrator Points: 1200",
            "    Primary Integrator Size: 4096",
            "    Primary Integrator Points: 7",
            "        Command 1: Camera Render (T)",
        };
        EXPECT_EQ(reportLines([&] { statistics->print(); }), first);
        std::vector<std::string> second = first;
        // Removes indexes 3 and 4, the two ray lines; the end of the range is exclusive. The named
        // counts stay, since print resets ray counters only.
        second.erase(second.begin() + 3, second.begin() + 5);
        EXPECT_EQ(reportLines([&] { statistics->print(); }), second);
        destruction = reportLines([&] { statistics.reset(); });
    }
    EXPECT_TRUE(destruction.empty());
}

TEST(RunStatistics, UnprintedRaysAreReportedLostOnDestruction) {
    auto statistics = std::make_unique<RunStatistics>("Render");
    statistics->beginPass("beauty");
    statistics->beginTarget("shape");
    kx::RayCounter counter;
    counter.countRay(kx::RayPrimary);
    // The ray now belongs to the tree and counter is empty, so the warning below can only come
    // from the tree.
    statistics->mergeRayCounter(counter);
    const std::vector<std::string> lines = reportLines([&] { statistics.reset(); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Warning! Statistics from the RayCounter was lost!");
}

// An entry's timer runs until the next entry at its own or a higher level
// is made; print stops the rest, each timer exactly once.
TEST(RunStatistics, TimersStopAlongTheLastDescendantChain) {
    RunStatistics statistics("Render");
    statistics.beginPass("p1");
    statistics.beginTarget("t1");
    statistics.beginCommand("c1");
    statistics.beginCommand("c2");
    // These refer to the entries themselves and not to slots in the list of children, so they stay
    // valid when later begin calls lengthen that list.
    const RunStatisticsEntry& p1 = *statistics.getChildren()[0];
    const RunStatisticsEntry& t1 = *p1.getChildren()[0];
    // c2 ended c1 because both are commands; the target above them runs on.
    EXPECT_FALSE(t1.getChildren()[0]->isTiming());
    EXPECT_TRUE(t1.getChildren()[1]->isTiming());
    EXPECT_TRUE(t1.isTiming());

    statistics.beginTarget("t2");
    // A new target stops the old target and its last command, while the pass they share keeps
    // running.
    EXPECT_FALSE(t1.isTiming());
    EXPECT_FALSE(t1.getChildren()[1]->isTiming());
    EXPECT_TRUE(p1.isTiming());

    statistics.beginCommand("c3");
    statistics.beginPass("p2");
    const RunStatisticsEntry& t2 = *p1.getChildren()[1];
    // p2 ends the whole open chain at once: p1, its last target t2 and the command c3 under it.
    EXPECT_FALSE(p1.isTiming());
    EXPECT_FALSE(t2.isTiming());
    EXPECT_FALSE(t2.getChildren()[0]->isTiming());
    // Leaves p2 and t3 open, so that print has running timers to stop on two levels.
    statistics.beginTarget("t3");

    std::vector<std::string> lines;
    lines = reportLines([&] { statistics.print(); });
    const RunStatisticsEntry& p2 = *statistics.getChildren()[1];
    EXPECT_FALSE(p2.isTiming());
    EXPECT_FALSE(p2.getChildren()[0]->isTiming());
    // The root is not part of the report and keeps running.
    EXPECT_TRUE(statistics.isTiming());
    // After a print no level is open, so a new pass has to be begun before targets or commands are
    // recorded again.
    EXPECT_EQ(statistics.getCurrentPass(), nullptr);
    EXPECT_EQ(statistics.getCurrentTarget(), nullptr);
    EXPECT_EQ(statistics.getCurrentCommand(), nullptr);

    // A pass after a print must not stop any timer a second time.
    lines = reportLines([&] {
        statistics.beginPass("p3");
        statistics.print();
        statistics.print();
    });
    for (const std::string& line : lines) EXPECT_EQ(line.find("Unmatched"), std::string::npos) << line;
    // One start for each of the three passes: neither a later pass nor a repeated print starts a
    // timer again.
    for (const auto& pass : statistics.getChildren()) EXPECT_EQ(pass->getTimer().getStartCount(), 1);
}

// Outside the driving protocol (a target without a pass, a command or count
// without a target) nothing is recorded and nothing fails.
TEST(RunStatistics, CallsWithoutAnOpenLevelRecordNothing) {
    RunStatistics statistics("Render");
    statistics.beginTarget("shape");
    statistics.beginCommand("Camera Render");
    statistics.addCount("Primary Integrator Points", 3);
    kx::RayCounter counter;
    counter.countRay(kx::RayPrimary);
    statistics.mergeRayCounter(counter);
    // The counter is emptied even though there is no target to receive its rays, so it has nothing
    // to report when it is destroyed.
    EXPECT_FALSE(counter.hasCounts());
    EXPECT_TRUE(statistics.getChildren().empty());
    EXPECT_EQ(statistics.getCurrentTarget(), nullptr);

    statistics.beginPass("beauty");
    // An open pass is not enough: the command is dropped instead of being attached to the pass.
    statistics.beginCommand("Camera Render");
    EXPECT_TRUE(statistics.getChildren()[0]->getChildren().empty());
    EXPECT_EQ(statistics.getCurrentCommand(), nullptr);
}

} // namespace
