// Runs a test body on a renderer thread that carries given per-thread data.
#pragma once

#include "core/Thread.h"
#include "core/ThreadData.h"

#include <functional>

namespace testsupport {

// Runs `body` on a new renderer thread whose thread-local slot holds `data`,
// and waits for it.
inline void runWithThreadData(kx::TLSData& data, const std::function<void()>& body) {
    class BodyThread final : public kx::KXThread {
    public:
        BodyThread(kx::TLSData* d, const std::function<void()>& b) : kx::KXThread(d), body(b) {}
        ~BodyThread() override { join(); }
        void run() override { body(); }
        const std::function<void()>& body;
    };
    BodyThread thread(&data, body);
    thread.start();
    thread.join();
}

} // namespace testsupport
