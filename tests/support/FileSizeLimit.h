// Runs a step under a file-size limit, standing in for a disk that fills up
// half-way through a write.
#pragma once

#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace testsupport {

// Runs `step` with every file this process writes limited to `bytes` (a
// write past it fails instead of raising SIGXFSZ), then restores the limit.
// False when the limit could not be set; `step` has not run then.
inline bool withFileSizeLimit(rlim_t bytes, const std::function<void()>& step) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    const rlimit small{bytes, limit.rlim_max};
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) {
        std::signal(SIGXFSZ, oldHandler);
        return false;
    }
    step();
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldHandler);
    return true;
}

} // namespace testsupport
