// What one render or bake did and how long each part took: a tree of
// passes, their targets and the targets' commands, printed as a report.
#pragma once

#include "core/Timer.h"
#include "raytrace/base/RayCounter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One node of the tree. Its timer starts when the entry is made and runs
// until the next entry at its own or a higher level is made, or until the
// report is printed.
class RunStatisticsEntry {
public:
    explicit RunStatisticsEntry(std::string name);
    RunStatisticsEntry(const RunStatisticsEntry&) = delete;
    RunStatisticsEntry& operator=(const RunStatisticsEntry&) = delete;

    // Stops the timers of the last child and of its chain of last
    // descendants, then appends a new child named `name` and returns it.
    RunStatisticsEntry& addChild(const std::string& name);
    // Stops this entry's timer and those along its chain of last
    // descendants; timers already stopped are left alone.
    void stopTimers();
    // Empties the ray counters of this entry and all below it: counts that
    // will not be reported are dropped on purpose, not lost.
    void dropRayCounts();

    [[nodiscard]] const std::string& getName() const { return name; }
    [[nodiscard]] const Timer& getTimer() const { return timer; }
    [[nodiscard]] bool isTiming() const { return timing; }
    // Rays merged into this entry (used on targets).
    [[nodiscard]] kx::RayCounter& getRayCounter() { return rayCounter; }
    [[nodiscard]] const kx::RayCounter& getRayCounter() const { return rayCounter; }
    // Children in creation order.
    [[nodiscard]] const std::vector<std::unique_ptr<RunStatisticsEntry>>& getChildren() const { return children; }
    // Named counts in insertion order (used on targets); names may repeat.
    [[nodiscard]] const std::vector<std::pair<std::string, uint32_t>>& getCounts() const { return counts; }
    void addCount(const std::string& countName, uint32_t value) { counts.emplace_back(countName, value); }

private:
    std::string name;
    Timer timer;
    bool timing = false;
    kx::RayCounter rayCounter;
    std::vector<std::unique_ptr<RunStatisticsEntry>> children;
    std::vector<std::pair<std::string, uint32_t>> counts;
};

// The statistics of one request, owned by its host command and named after
// the request ("Render", "Texture Bake", ...). The front-end and the
// executor hold pointers to it; one thread at a time calls it, never a
// render thread. Passes are children of the root, targets of the current
// pass, commands of the current target.
class RunStatistics final : public RunStatisticsEntry {
public:
    // The root's timer starts; no pass, target or command is current.
    explicit RunStatistics(std::string name);

    // A new pass becomes current; no target or command is.
    void beginPass(const std::string& passName);
    // A new target of the current pass becomes current; no command is.
    // Without a current pass nothing is recorded.
    void beginTarget(const std::string& targetName);
    // A new command of the current target becomes current. Without a
    // current target nothing is recorded.
    void beginCommand(const std::string& commandName);
    // The current command has finished: its timer stops, so it holds the
    // command's time only.
    void endCommand();
    // The request has finished: every timer stops, so no pass or target
    // goes on timing what its driver does afterwards. Entries made later
    // time themselves as usual.
    void endRun() { stopTimers(); }
    // Appends (name, value) to the current target's counts; ignored without
    // a current target.
    void addCount(const std::string& countName, uint32_t value);
    // Adds `counter` into the current target's ray counter and resets
    // `counter`; without a current target the counts are dropped (reset).
    void mergeRayCounter(kx::RayCounter& counter);
    // Stops the open timers, clears the cursors and prints the report at
    // BENCH on the general channel; each target's ray counter is printed,
    // then reset. A second call prints the same tree without ray lines.
    void print();

    [[nodiscard]] RunStatisticsEntry* getCurrentPass() const { return currentPass; }
    [[nodiscard]] RunStatisticsEntry* getCurrentTarget() const { return currentTarget; }
    [[nodiscard]] RunStatisticsEntry* getCurrentCommand() const { return currentCommand; }

private:
    RunStatisticsEntry* currentPass = nullptr;
    RunStatisticsEntry* currentTarget = nullptr;
    RunStatisticsEntry* currentCommand = nullptr;
};
