#include "frontend/RunStatistics.h"

#include "core/Log.h"

RunStatisticsEntry::RunStatisticsEntry(std::string name) : name(std::move(name)) {
    timer.start(true);
    timing = true;
}

RunStatisticsEntry& RunStatisticsEntry::addChild(const std::string& childName) {
    if (!children.empty()) children.back()->stopTimers();
    children.push_back(std::make_unique<RunStatisticsEntry>(childName));
    return *children.back();
}

void RunStatisticsEntry::stopTimers() {
    // Only the last child can still be running: earlier ones were stopped
    // when their next sibling was made. The flag keeps a second stop from
    // unbalancing the timer.
    for (RunStatisticsEntry* entry = this; entry != nullptr;
         entry = entry->children.empty() ? nullptr : entry->children.back().get()) {
        if (!entry->timing) continue;
        entry->timer.stop();
        entry->timing = false;
    }
}

void RunStatisticsEntry::dropRayCounts() {
    rayCounter.reset();
    for (const auto& child : children) child->dropRayCounts();
}

RunStatistics::RunStatistics(std::string name) : RunStatisticsEntry(std::move(name)) {}

void RunStatistics::beginPass(const std::string& passName) {
    currentPass = &addChild(passName);
    currentTarget = nullptr;
    currentCommand = nullptr;
}

// The driving protocol always begins a pass before a target and a target
// before a command or count; calls out of that order are dropped rather
// than attached somewhere the report would not show them.
void RunStatistics::beginTarget(const std::string& targetName) {
    if (currentPass == nullptr) return;
    currentTarget = &currentPass->addChild(targetName);
    currentCommand = nullptr;
}

void RunStatistics::beginCommand(const std::string& commandName) {
    if (currentTarget == nullptr) return;
    currentCommand = &currentTarget->addChild(commandName);
}

void RunStatistics::endCommand() {
    if (currentCommand != nullptr) currentCommand->stopTimers();
}

void RunStatistics::addCount(const std::string& countName, uint32_t value) {
    if (currentTarget != nullptr) currentTarget->addCount(countName, value);
}

void RunStatistics::mergeRayCounter(kx::RayCounter& counter) {
    if (currentTarget != nullptr)
        kx::RayCounter::merge(currentTarget->getRayCounter(), counter);
    else
        counter.reset();
}

void RunStatistics::print() {
    if (currentPass != nullptr) currentPass->stopTimers();
    currentPass = nullptr;
    currentTarget = nullptr;
    currentCommand = nullptr;

    printMessage(kx::BENCH, kx::kChannelGeneral, "Statistics for this run:");
    int passNumber = 0;
    for (const auto& pass : getChildren()) {
        printMessage(kx::BENCH, kx::kChannelGeneral, "Pass %d: %s (%s)", ++passNumber, pass->getName().c_str(),
                     pass->getTimer().toString().c_str());
        int targetNumber = 0;
        for (const auto& target : pass->getChildren()) {
            printMessage(kx::BENCH, kx::kChannelGeneral, "    Target %d: %s (%s)", ++targetNumber,
                         target->getName().c_str(), target->getTimer().toString().c_str());
            target->getRayCounter().print();
            for (const auto& [countName, value] : target->getCounts())
                printMessage(kx::BENCH, kx::kChannelGeneral, "    %s: %u", countName.c_str(), value);
            // Printed counts are reported; reset so the destructor does not
            // call them lost.
            target->getRayCounter().reset();
            int commandNumber = 0;
            for (const auto& command : target->getChildren())
                printMessage(kx::BENCH, kx::kChannelGeneral, "        Command %d: %s (%s)", ++commandNumber,
                             command->getName().c_str(), command->getTimer().toString().c_str());
        }
    }
}
