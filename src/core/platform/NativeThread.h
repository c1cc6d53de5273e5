// Operating-system threads and the thread-local slot, behind names that do
// not expose the system headers to the rest of the renderer.
#pragma once

#include <cstdint>

namespace kx::platform {

using ThreadEntry = void* (*)(void*);

// An operating-system thread; `created` tells whether `storage` holds one.
struct NativeThread {
    alignas(8) unsigned char storage[8] = {};
    bool created = false;
};

// Starts `entry(arg)` on a new thread with default stack and priority.
// False (and `thread` untouched) when the system refuses.
[[nodiscard]] bool createThread(NativeThread& thread, ThreadEntry entry, void* arg);
// Waits for the thread to end and releases it; does nothing when not created.
void joinThread(NativeThread& thread);

// The process's thread-local slot: a key allocated once, never released.
[[nodiscard]] uint32_t allocateThreadSlot();
void setThreadSlotValue(uint32_t slot, void* value);
[[nodiscard]] void* getThreadSlotValue(uint32_t slot);

// Sleeps the calling thread.
void sleepMilliseconds(uint32_t milliseconds);

} // namespace kx::platform
