/*
 * Forwards process services to the platform layer and the C library; the message hook is its only
 * state, and the two allocator calls do nothing without glibc.
 */
#include "core/Process.h"

#include "core/platform/NativeThread.h"
#include "core/platform/Topology.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kx {

namespace {

std::atomic<MessagePumpHook> messagePumpHook{nullptr};

} // namespace

void setMessagePumpHook(MessagePumpHook hook) { messagePumpHook.store(hook); }

void pumpMessages() {
    // Loaded once, so a hook cleared by another thread after the test cannot become a null call.
    if (MessagePumpHook hook = messagePumpHook.load()) hook();
}

void sleepSeconds(float seconds) { platform::sleepMilliseconds(secondsToMilliseconds(seconds)); }

uint64_t getTotalPhysicalMemory() { return platform::totalPhysicalMemory(); }

uint64_t getAvailablePhysicalMemory() { return platform::availablePhysicalMemory(); }

void releaseFreedMemory() {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

void holdAllocatorThresholds() {
#if defined(__GLIBC__)
    // Setting a threshold explicitly also turns off glibc's own adjustment of both.
    constexpr int kThreshold = 128 * 1024;
    (void)mallopt(M_TRIM_THRESHOLD, kThreshold);
    (void)mallopt(M_MMAP_THRESHOLD, kThreshold);
#endif
}

// Nothing calls it, and replacing the fault handlers would hide crashes
// from the tools that report them.
void setCrashFilter(bool enabled) { (void)enabled; }

} // namespace kx
