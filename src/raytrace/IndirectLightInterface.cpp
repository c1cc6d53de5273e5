#include "raytrace/IndirectLightInterface.h"

#include <atomic>

namespace kx {

namespace {

// Written before render threads start and read by all of them.
std::atomic<const IndirectLightInterface*> installedLighting{nullptr};

} // namespace

void IndirectLightInterface::install(const IndirectLightInterface* lighting) {
    installedLighting.store(lighting, std::memory_order_release);
}

const IndirectLightInterface* IndirectLightInterface::get() {
    return installedLighting.load(std::memory_order_acquire);
}

} // namespace kx
