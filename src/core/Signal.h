// Condition signal used with a KXMutex. A wake releases only threads that
// were already waiting when it was called; a wake with no waiter is lost.
#pragma once

#include "core/Mutex.h"
#include "core/platform/Event.h"
#include "core/platform/SpinLock.h"

#include <cstdint>

namespace kx {

class KXSignal {
public:
    // The caller owns the result.
    static KXSignal* create();

    virtual ~KXSignal() = default;
    // Releases `mutex` (held by the caller), waits for a wake, re-locks it.
    virtual void wait(KXMutex* mutex) = 0;
    virtual void wakeOne() = 0;
    virtual void wakeAll() = 0;
};

// Generation-counting signal over one manual-reset event.
class WindowsSignal final : public KXSignal {
public:
    void wait(KXMutex* mutex) override;
    void wakeOne() override;
    void wakeAll() override;

private:
    int32_t waiters = 0;
    platform::CriticalSection section{platform::kDefaultSpinCount};
    int32_t releaseCount = 0;
    int32_t generation = 0;
    platform::Event event{true, false};
};

} // namespace kx
