// The high-resolution counter that timers read.
#pragma once

#include <cstdint>

namespace kx::platform {

// Monotonic counter ticks; never goes back.
[[nodiscard]] int64_t readCounter();
// Ticks per second of readCounter.
[[nodiscard]] int64_t counterFrequency();

} // namespace kx::platform
