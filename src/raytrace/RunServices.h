// The services of one render or bake run that the ray tracer and the passes
// reach in the subsystems above them: the light loop, indirect light and
// the hemisphere gathers. The front-end that starts the run fills the record
// and every render context of the run carries it.
#pragma once

#include <atomic>
#include <cstdint>

namespace kx {

class GatherServicesInterface;
class IndirectLightInterface;
class LightLoopInterface;
class ThreadPool;

// Owned by the front-end (or test) that starts a run, which fills it before
// any render thread starts and keeps it, and the implementations it points
// at, alive until the run's threads are joined; read by every thread of the
// run. A service may be absent: the first query that needs it reports an
// ERROR naming it, once per record, and then gets null.
class RunServices {
public:
    const LightLoopInterface* lights = nullptr;           // light colours and cosines
    const IndirectLightInterface* indirectLight = nullptr; // radiance at gather hits, GI adjustments
    const GatherServicesInterface* gather = nullptr;       // hemisphere gathers, radiance-cache SH
    // Workers kept between runs, on which the run starts its threads; null:
    // each thread of the run is a new one.
    ThreadPool* threads = nullptr;

    RunServices() = default;
    // The same services; nothing reported yet.
    RunServices(const RunServices& other)
        : lights(other.lights), indirectLight(other.indirectLight), gather(other.gather), threads(other.threads) {}
    RunServices& operator=(const RunServices&) = delete;

    // The service, or null after the ERROR that names it (once per record).
    // Any thread.
    [[nodiscard]] const LightLoopInterface* needLights() const;
    [[nodiscard]] const IndirectLightInterface* needIndirectLight() const;
    [[nodiscard]] const GatherServicesInterface* needGather() const;

    // The record of contexts made outside any run: no service, each absence
    // reported once per process.
    [[nodiscard]] static const RunServices& none();

private:
    // True the first time `bit` is claimed on this record.
    [[nodiscard]] bool firstReport(uint32_t bit) const;

    mutable std::atomic<uint32_t> reported{0};
};

} // namespace kx
