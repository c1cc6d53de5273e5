// Process services: the message pump, sleeping in seconds, the machine's
// physical memory, freed memory back to the system and the crash filter.
#pragma once

#include <cstdint>

namespace kx {

// Called by pumpMessages on the host thread to deliver waiting window
// messages; null (the default) when the host has no message queue.
using MessagePumpHook = void (*)();
void setMessagePumpHook(MessagePumpHook hook);

// Delivers the host thread's waiting window messages, so that the host's
// windows keep working while that thread waits for a render. Host thread only.
void pumpMessages();

// The whole milliseconds in `seconds`, cut toward zero; negative and NaN
// give 0, values beyond the range the largest count.
[[nodiscard]] inline uint32_t secondsToMilliseconds(float seconds) {
    const float milliseconds = seconds * 1000.0f;
    if (!(milliseconds > 0.0f)) return 0;
    if (milliseconds >= 4294967295.0f) return UINT32_MAX;
    return static_cast<uint32_t>(milliseconds);
}

// Suspends the calling thread for secondsToMilliseconds(seconds).
void sleepSeconds(float seconds);

// The machine's physical memory and the part of it now available, in bytes.
[[nodiscard]] uint64_t getTotalPhysicalMemory();
[[nodiscard]] uint64_t getAvailablePhysicalMemory();

// Hands the memory the allocator holds free back to the system. Each
// thread allocates from a pool of its own and keeps in it what it freed,
// so without this a host that runs command after command would keep the
// most every pool ever held. Any thread; costs a walk of the free lists.
void releaseFreedMemory();
// Holds the allocator's trim and mapping thresholds at their starting
// values (128 KiB), for the process. Left alone, the system's allocator
// raises both after each larger mapped block freed, up to tens of
// megabytes, and every thread's pool then keeps up to that much free at its
// end, where the release above does not reach: the workers of a session
// would hold a few megabytes more with each command until every pool held
// its most. Called once, before the workers start.
void holdAllocatorThresholds();

// Meant to end the process quietly on an unhandled fault; this platform
// keeps its default fault handling, so the call changes nothing.
void setCrashFilter(bool enabled);

} // namespace kx
