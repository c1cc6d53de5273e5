#include "core/platform/Clock.h"

#include <time.h>

namespace kx::platform {

// The counter counts nanoseconds, so the frequency is fixed.
int64_t readCounter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t counterFrequency() { return 1000000000; }

} // namespace kx::platform
