// Recursive lock that spins a bounded number of tries before it blocks:
// the critical section under every real mutex of the system.
#pragma once

#include <mutex>

namespace kx::platform {

class CriticalSection {
public:
    explicit CriticalSection(int spinCount = 0) : spinCount(spinCount) {}

    void enter() {
        for (int i = 0; i < spinCount; ++i)
            if (mutex.try_lock()) return;
        mutex.lock();
    }
    [[nodiscard]] bool tryEnter() { return mutex.try_lock(); }
    void leave() { mutex.unlock(); }

private:
    std::recursive_mutex mutex;
    int spinCount;
};

inline constexpr int kDefaultSpinCount = 400;

} // namespace kx::platform
