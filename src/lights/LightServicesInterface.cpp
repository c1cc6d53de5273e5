#include "lights/LightServicesInterface.h"

#include <atomic>

namespace kx {

namespace {

// Answers for a renderer without ray tracing or GI wired to the lights: every
// light is seen, nothing comes from elsewhere.
class UnconnectedServices final : public LightServicesInterface {
public:
    Color& traceShadow(Color& out, ShaderContext&, const Vec3<float>&, const Vec3<float>&, const Instance*,
                       const LightSource*) const override {
        return out = colorWhite;
    }
    Color& getEnvironmentColor(Color& out, ShaderContext&) const override { return out = colorBlack; }
    Vec3<float>& computeIndirect(Vec3<float>& out, ShaderContext&) const override {
        return out = Vec3<float>(0, 0, 0);
    }
};

const UnconnectedServices unconnected;
// Written before render threads start and read by them: acquire/release
// makes the services' own state visible with the pointer.
std::atomic<const LightServicesInterface*> installed{nullptr};

} // namespace

void LightServicesInterface::install(const LightServicesInterface* services) {
    installed.store(services, std::memory_order_release);
}

const LightServicesInterface& LightServicesInterface::get() {
    const LightServicesInterface* services = installed.load(std::memory_order_acquire);
    return services ? *services : unconnected;
}

} // namespace kx
