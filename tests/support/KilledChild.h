// Runs a step in a forked child and kills it with SIGKILL once the step is
// done, for tests of what a killed run leaves on disk.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// True when the child ran `step` to its end, `step` answered true, and the
// child then died of the SIGKILL sent to it. The child's standard output
// goes nowhere.
inline bool killAfter(const std::function<bool()>& step) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(ready[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, STDOUT_FILENO);
        const char result = step() ? 1 : 0;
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
    return answered && result == 1 && reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace testsupport
