// The progress channel of the app's bakes: nobody watches it and nothing
// cancels a bake; the done mark releases a waiting observer.
#pragma once

#include "frontend/interfaces/RenderIOInterface.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace nimbal {

class QuietProgress final : public kx::RenderIOInterface {
public:
    void setLabel(const std::string&) override {}
    void beginProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}
    [[nodiscard]] bool isDone() override { return done.load(); }
    void setDone() override {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        changed.notify_all();
    }
    void clearDone() override {
        const std::lock_guard<std::mutex> lock(mutex);
        done = false;
    }
    // Blocks until the done mark is set.
    void waitDone() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return done.load(); });
    }

private:
    std::atomic<bool> done{false};
    std::mutex mutex; // orders the mark with waitDone's check
    std::condition_variable changed;
};

} // namespace nimbal
