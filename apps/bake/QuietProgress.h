// The progress channel of the app's bakes: nobody watches it and nothing
// cancels a bake; the done mark releases a waiting observer.
#pragma once

#include "frontend/interfaces/RenderIOInterface.h"

#include <atomic>
#include <string>

namespace nimbal {

class QuietProgress final : public kx::RenderIOInterface {
public:
    void setLabel(const std::string&) override {}
    void beginProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}
    [[nodiscard]] bool isDone() override { return done.load(); }
    void setDone() override { done = true; }
    void clearDone() override { done = false; }

private:
    std::atomic<bool> done{false};
};

} // namespace nimbal
