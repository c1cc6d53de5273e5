// Runs a step in a forked child and kills it with SIGKILL once the step is
// done, or at a point inside it, for tests of what a killed run leaves on
// disk.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace detail {

// The child's end of the pipe to the parent.
inline int& killPipe() {
    static int descriptor = -1;
    return descriptor;
}

constexpr char kFailed = 0, kFinished = 1, kStopped = 2;

// What the child said: it stopped inside the step, finished it (answering
// true or false); -1 when it did not die of the SIGKILL sent to it.
inline int runAndKill(const std::function<bool()>& step) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        close(ready[0]);
        killPipe() = ready[1];
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, STDOUT_FILENO);
        const char result = step() ? kFinished : kFailed;
        if (write(ready[1], &result, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char result = 0;
    const bool answered = read(ready[0], &result, 1) == 1;
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    const bool reaped = waitpid(child, &status, 0) == child;
    return answered && reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? result : -1;
}

} // namespace detail

// Called inside a step that killAt runs: tells the parent that the point
// to die at is reached and waits there for the kill.
[[noreturn]] inline void awaitKill() {
    const char stopped = detail::kStopped;
    if (write(detail::killPipe(), &stopped, 1) != 1) _exit(1);
    for (;;) pause();
}

// True when the child ran `step` to its end, `step` answered true, and the
// child then died of the SIGKILL sent to it. The child's standard output
// goes nowhere.
inline bool killAfter(const std::function<bool()>& step) { return detail::runAndKill(step) == detail::kFinished; }

// True when the child called awaitKill inside `step` and died there of the
// SIGKILL; false when it ran to the end of `step` instead.
inline bool killAt(const std::function<bool()>& step) { return detail::runAndKill(step) == detail::kStopped; }

} // namespace testsupport
