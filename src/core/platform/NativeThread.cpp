/*
 * Wraps POSIX threads, one kind of thread-specific key and a sleep in plain types. The pthread_t
 * travels as raw bytes in the caller's NativeThread, copied in after a successful start and copied
 * out for the join, with `created` guarding those bytes.
 */
#include "core/platform/NativeThread.h"

#include <cstring>
#include <pthread.h>
#include <time.h>

namespace kx::platform {

static_assert(sizeof(pthread_t) <= sizeof(NativeThread::storage));

bool createThread(NativeThread& thread, ThreadEntry entry, void* arg) {
    pthread_t handle;
    if (pthread_create(&handle, nullptr, entry, arg) != 0) return false;
    std::memcpy(thread.storage, &handle, sizeof handle);
    thread.created = true;
    return true;
}

void joinThread(NativeThread& thread) {
    if (!thread.created) return;
    pthread_t handle;
    std::memcpy(&handle, thread.storage, sizeof handle);
    pthread_join(handle, nullptr);
    // Clearing the flag makes a second join return early; joining the same pthread_t twice is
    // undefined.
    thread.created = false;
}

uint32_t allocateThreadSlot() {
    pthread_key_t key;
    // Without a slot no per-thread data can exist; the process has one spare
    // key at least, as the system needs exactly one.
    pthread_key_create(&key, nullptr);
    return static_cast<uint32_t>(key);
}

void setThreadSlotValue(uint32_t slot, void* value) {
    pthread_setspecific(static_cast<pthread_key_t>(slot), value);
}

void* getThreadSlotValue(uint32_t slot) {
    return pthread_getspecific(static_cast<pthread_key_t>(slot));
}

void sleepMilliseconds(uint32_t milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep writes the time left back into `ts`, so the next round sleeps only
    // the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

} // namespace kx::platform
