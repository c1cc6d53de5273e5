#include "raytrace/LightLoopInterface.h"

#include <atomic>

namespace kx {

namespace {

// Written before render threads start and read by all of them:
// acquire/release makes the loop's own state visible with the pointer.
std::atomic<const LightLoopInterface*> installedLoop{nullptr};

} // namespace

void LightLoopInterface::install(const LightLoopInterface* loop) {
    installedLoop.store(loop, std::memory_order_release);
}

const LightLoopInterface* LightLoopInterface::get() { return installedLoop.load(std::memory_order_acquire); }

} // namespace kx
