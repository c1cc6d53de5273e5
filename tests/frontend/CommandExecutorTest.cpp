/*
 * Checks how the command executor runs, skips, reports and deletes the commands handed to it, and
 * how the render thread runs a frame list. Fake commands and a fake progress interface write to
 * one shared event log, so a test can compare the whole sequence of calls with the one it expects.
 * The executor keeps plain commands and frame commands in separate lists, each with its own run
 * call. The statistics need an open pass and target before a list runs, since commands are
 * recorded under the current target. The event log must outlive the executor, because deleting a
 * command adds to it.
 */
#include "frontend/CommandExecutor.h"
#include "frontend/interfaces/CommandInterface.h"
#include "frontend/RenderCmdThread.h"
#include "frontend/RunStatistics.h"

#include "core/Log.h"
#include "core/Thread.h"
#include "core/Vec.h"
#include "frame/Frame.h"
#include "frame/LayerObserver.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// One log of everything the executor makes happen, in order: progress
// calls, executions and deletions.
using Events = std::vector<std::string>;

// Keeps the abort and done flags and logs the calls whose order matters. It holds a reference to
// the log, so the log has to outlive it.
class RecordingIO final : public kx::RenderIOInterface {
public:
    explicit RecordingIO(Events& events) : events(events) {}
    bool isAborted() override { return aborted; }
    bool isDone() override { return done; }
    void setLabel(const std::string& title) override { events.push_back("label " + title); }
    void beginProgress() override { events.emplace_back("begin"); }
    void endProgress() override { events.emplace_back("end"); }
    // Not logged, so the expected sequences need just the begin and end calls around an execution.
    void setProgress(float) override {}
    // Sets the flag without a log entry; tests look at isAborted instead.
    void abort() override { aborted = true; }
    void setDone() override {
        events.emplace_back("done");
        done = true;
    }
    void clearDone() override { done = false; }

private:
    Events& events;
    bool aborted = false;
    bool done = false;
};

// A command with a set answer; `cancels` makes it stop the run through the
// progress interface first, as a command that sees the user's cancel does.
struct Script {
    // The cases fill these fields by position: {} succeeds, {false} fails, {false, true} fails and
    // is also run after an earlier failure, and {false, false, true} cancels and then fails.
    bool result = true;
    bool runAnyway = false;
    bool cancels = false;
};

// A plain command that logs its execution and its deletion, which lets a test check both the order
// and the number of each.
class FakeCommand final : public kx::CommandInterface {
public:
    FakeCommand(const std::string& name, Script script, Events& events)
        : CommandInterface(name, kx::INFO, script.runAnyway), script(script), events(events) {}
    // The base class part still exists while this body runs, so the name can be read.
    ~FakeCommand() override { events.push_back("delete " + getName()); }
    bool execute(kx::RenderIOInterface& io) override {
        events.push_back("execute " + getName());
        // Cancelling does not change the answer by itself; the script sets the result separately.
        if (script.cancels) io.abort();
        return script.result;
    }

private:
    Script script;
    Events& events;
};

// The frame version also keeps what it was given and the thread it ran on, for the test to inspect
// after the run.
class FakeFrameCommand final : public kx::FrameCommand {
public:
    FakeFrameCommand(const std::string& name, Script script, Events& events)
        : FrameCommand(name, kx::BENCH, script.runAnyway), script(script), events(events) {}
    ~FakeFrameCommand() override { events.push_back("delete " + getName()); }
    using FrameCommand::execute;
    bool execute(kx::Frame&, const std::vector<kx::LayerObserver*>& observers, kx::RenderIOInterface&) override {
        events.push_back("execute " + getName() + " observers " + std::to_string(observers.size()));
        this->observers = observers;
        thread = std::this_thread::get_id();
        // Has to be read inside execute, because the data belongs to the thread that runs the
        // command. Missing data counts as a failure, just like a field that is not zero.
        const kx::TLSData* data = kx::getThreadData();
        threadDataZero = data != nullptr && data->raySerial == 0 && data->triangleCache == nullptr &&
                         data->displacementCache == nullptr && data->timers == nullptr &&
                         data->interpolationCache == nullptr;
        return script.result;
    }

    // Overwritten by each execution, so after several runs they describe the last one.
    std::vector<kx::LayerObserver*> observers;
    std::thread::id thread;
    bool threadDataZero = false;

private:
    Script script;
    Events& events;
};

// Does nothing when attached; the tests compare its address or count it.
class NullObserver final : public kx::LayerObserver {
public:
    void attach(kx::Layer&) override {}
};

using testsupport::captureOutput;

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Statistics with a pass and a target open, as the front-ends leave them
// before they run a list.
struct OpenStatistics {
    // The target belongs to the pass, so the pass is opened first.
    OpenStatistics() {
        statistics.beginPass("Pass");
        statistics.beginTarget("shape");
    }
    [[nodiscard]] std::vector<std::string> commandNames() const {
        std::vector<std::string> names;
        // Reads the target that is still open, the one under which the executor has just recorded
        // its commands.
        for (const auto& entry : statistics.getCurrentTarget()->getChildren()) names.push_back(entry->getName());
        return names;
    }
    RunStatistics statistics{"Render"};
};

struct ListCase {
    // Becomes part of the test's name, so it may contain only letters, digits and underscores.
    const char* label;
    std::vector<Script> scripts;       // commands "c0", "c1", ...
    std::vector<std::string> executed; // names in order
    // What runCommands should return: false as soon as one command failed, even if later ones
    // succeeded.
    bool result;
};

class CommandListTest : public testing::TestWithParam<ListCase> {};

// Only the executed commands are timed, recorded, given a span and reported;
// a failure skips what follows except run-anyway commands; setDone comes
// once at the end whatever happened.
TEST_P(CommandListTest, RunsInOrderSkippingAfterFailure) {
    const ListCase& c = GetParam();
    Events events;
    RecordingIO io(events);
    OpenStatistics open;
    kx::CommandExecutor executor;
    for (size_t i = 0; i < c.scripts.size(); ++i)
        executor.addCommand(new FakeCommand("c" + std::to_string(i), c.scripts[i], events));

    bool result = false;
    const std::string out = captureOutput([&] { result = executor.runCommands(io, open.statistics); });

    // Builds the full log from the names that should run. A skipped command must leave no entry at
    // all, not even a begin and end pair.
    Events expected;
    size_t failures = 0;
    for (const std::string& name : c.executed) {
        expected.insert(expected.end(), {"begin", "execute " + name, "end"});
        // The digits after the "c" are the index of the script: "c3" leads to scripts[3].
        const Script& script = c.scripts[std::stoul(name.substr(1))];
        const std::string success = "Successfully executed command " + name + " (execution time ";
        const std::string error = "Error executing command " + name + ", aborting";
        EXPECT_EQ(occurrences(out, script.result ? success : error), 1u) << name;
        EXPECT_EQ(occurrences(out, script.result ? error : success), 0u) << name;
        failures += script.result ? 0 : 1;
    }
    expected.emplace_back("done");
    // Compared while the executor is still alive, so no delete entries have been added yet.
    EXPECT_EQ(events, expected);
    EXPECT_EQ(open.commandNames(), c.executed);
    // The checks by name cover just the commands that should run; these totals also catch a
    // message about one that should have been skipped.
    EXPECT_EQ(occurrences(out, "Error executing command"), failures);
    EXPECT_EQ(occurrences(out, "Successfully executed command"), c.executed.size() - failures);
    EXPECT_EQ(result, c.result);
}

// In RunAnywayAfterFailure c0 fails, c1 and c3 run because they are marked for it, c2 is skipped,
// and the result stays false. In FailingRunAnyway c1 fails, c2 runs regardless and fails too, and
// c3 is skipped, which makes two error messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandListTest,
    testing::Values(
        ListCase{"Empty", {}, {}, true},
        ListCase{"AllSucceed", {{}, {}, {}}, {"c0", "c1", "c2"}, true},
        ListCase{"FirstFails", {{false}, {}, {}}, {"c0"}, false},
        ListCase{"LastFails", {{}, {}, {false}}, {"c0", "c1", "c2"}, false},
        ListCase{"RunAnywayAfterFailure", {{false}, {true, true}, {}, {true, true}}, {"c0", "c1", "c3"}, false},
        ListCase{"FailingRunAnyway", {{}, {false}, {false, true}, {}}, {"c0", "c1", "c2"}, false},
        ListCase{"RunAnywayFirstFails", {{false, true}, {}}, {"c0"}, false}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.label); });

TEST(CommandExecutor, CancelledCommandStopsTheListAndLeavesTheAbortToTheCaller) {
    Events events;
    RecordingIO io(events);
    OpenStatistics open;
    kx::CommandExecutor executor;
    executor.addCommand(new FakeCommand("Photons", {}, events));
    executor.addCommand(new FakeCommand("Prepass", {false, false, true}, events));
    executor.addCommand(new FakeCommand("Finalize", {}, events));
    // Starts as true, so the false expected below has to come from the run.
    bool result = true;
    (void)captureOutput([&] { result = executor.runCommands(io, open.statistics); });
    // A cancelled step is a failed run with isAborted set: the front-end
    // reports it as stopped by the user rather than as an error.
    EXPECT_FALSE(result);
    EXPECT_TRUE(io.isAborted());
    EXPECT_TRUE(io.isDone());
    // The cancelled command is still recorded; the one after it is not run.
    EXPECT_EQ(open.commandNames(), (std::vector<std::string>{"Photons", "Prepass"}));
}

// Frame commands announce their name as a label before the begin call, which plain commands do
// not. The done call comes once, after the whole list.
TEST(CommandExecutor, FrameCommandsAreLabelledAndGetTheObservers) {
    Events events;
    RecordingIO io(events);
    OpenStatistics open;
    kx::Frame frame(kx::Vec2<int>(4, 4));
    NullObserver first;
    NullObserver second;
    kx::CommandExecutor executor;
    // The executor owns the commands, so these pointers are valid only as long as it lives.
    auto* render = new FakeFrameCommand("Camera Render", {}, events);
    auto* filter = new FakeFrameCommand("Premultiply", {}, events);
    executor.addFrameCommand(render);
    executor.addFrameCommand(filter);
    // Plain commands belong to the other list and stay untouched.
    executor.addCommand(new FakeCommand("Finalize", {}, events));

    bool result = false;
    (void)captureOutput([&] { result = executor.runFrameCommands(frame, {&first, &second}, io, open.statistics); });
    EXPECT_TRUE(result);
    const Events expected = {"label Camera Render", "begin", "execute Camera Render observers 2", "end",
                             "label Premultiply",   "begin", "execute Premultiply observers 2",   "end",
                             "done"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(render->observers, (std::vector<kx::LayerObserver*>{&first, &second}));
    EXPECT_EQ(open.commandNames(), (std::vector<std::string>{"Camera Render", "Premultiply"}));
}

// Runs the same list twice, which works because running does not remove or delete the commands. A
// null observer must arrive as an empty list, not as a list holding a null pointer.
TEST(CommandExecutor, SingleObserverFormPassesOneOrNone) {
    Events events;
    RecordingIO io(events);
    OpenStatistics open;
    kx::Frame frame(kx::Vec2<int>(4, 4));
    NullObserver observer;
    kx::CommandExecutor executor;
    auto* command = new FakeFrameCommand("Camera Render", {}, events);
    executor.addFrameCommand(command);
    (void)captureOutput([&] { (void)executor.runFrameCommands(frame, &observer, io, open.statistics); });
    EXPECT_EQ(command->observers, std::vector<kx::LayerObserver*>{&observer});
    (void)captureOutput([&] { (void)executor.runFrameCommands(frame, nullptr, io, open.statistics); });
    EXPECT_TRUE(command->observers.empty());
}

// Plain commands are added first here, yet the frame commands are deleted first; within each list
// the deletions follow the order of adding.
TEST(CommandExecutor, DeletesEveryCommandOnceFrameCommandsFirst) {
    Events events;
    {
        // The inner scope destroys the executor before the log is compared, so the deletions are
        // part of it.
        kx::CommandExecutor executor;
        executor.addCommand(new FakeCommand("a", {}, events));
        executor.addCommand(nullptr);
        executor.addCommand(new FakeCommand("b", {}, events));
        executor.addFrameCommand(new FakeFrameCommand("f1", {}, events));
        executor.addFrameCommand(nullptr);
        executor.addFrameCommand(new FakeFrameCommand("f2", {}, events));
        // Takes the progress calls, leaving just executions and deletions in the log under test.
        // The frame list is not run, so f1 and f2 appear there only when deleted.
        Events ignored;
        RecordingIO io(ignored);
        OpenStatistics open;
        // Null entries are skipped when running, too.
        (void)captureOutput([&] { EXPECT_TRUE(executor.runCommands(io, open.statistics)); });
    }
    const Events expected = {"execute a", "execute b", "delete f1", "delete f2", "delete a", "delete b"};
    EXPECT_EQ(events, expected);
}

TEST(RenderCmdThread, RunsTheFrameListOnItsOwnThreadWithZeroedThreadData) {
    Events events;
    RecordingIO io(events);
    OpenStatistics open;
    kx::Frame frame(kx::Vec2<int>(4, 4));
    kx::CommandExecutor executor;
    auto* render = new FakeFrameCommand("Camera Render", {}, events);
    auto* failing = new FakeFrameCommand("Output Shader", {false}, events);
    executor.addFrameCommand(render);
    executor.addFrameCommand(failing);
    EXPECT_STREQ(kx::RenderCmdThread::getName(), "Vexa plugin render thread");
    (void)captureOutput([&] {
        // The null argument is the observer, which is why the command reports 0 observers below.
        kx::RenderCmdThread thread(nullptr, io, executor, frame, open.statistics);
        thread.start();
        // The commands' fields and the event log are written on the other thread, so they may be
        // read only after the join.
        thread.join();
        // The second command fails, and the thread object passes the result of the list on to its
        // caller.
        EXPECT_FALSE(thread.succeeded());
    });
    EXPECT_NE(render->thread, std::this_thread::get_id());
    EXPECT_TRUE(render->threadDataZero);
    // Index 2 because the label and begin entries of the first command come before its execution.
    EXPECT_EQ(events.at(2), "execute Camera Render observers 0");
    EXPECT_TRUE(io.isDone());
    // The failing command was executed, so it is recorded as well.
    EXPECT_EQ(open.commandNames(), (std::vector<std::string>{"Camera Render", "Output Shader"}));
}

} // namespace
