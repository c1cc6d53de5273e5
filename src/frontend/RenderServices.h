// The engine's own implementations of the services a render or bake run
// reaches above the ray tracer: the lights' light loop, the GI handler's
// indirect light and the hemisphere gathers.
#pragma once

#include "gi/GatherServices.h"
#include "gi/IndirectLight.h"
#include "lights/LightLoop.h"
#include "photon/PhotonIntegratorFactory.h"
#include "raytrace/RunServices.h"

namespace kx {

// Kept by whoever starts runs (a command, the main job, a test) for as long
// as the runs it hands `services()` to; holds no per-run state.
class RenderServices {
public:
    // `threads` (not owned, may be null) are the workers the runs start
    // their threads on.
    explicit RenderServices(ThreadPool* threads = nullptr) : threads(threads) {}

    // A record pointing at this object's implementations.
    [[nodiscard]] RunServices services() const {
        RunServices run;
        run.lights = &lightLoop;
        run.indirectLight = &indirectLight;
        run.gather = &gather;
        run.threads = threads;
        return run;
    }
    // The integrators a run's GI handler makes beyond its own (the photon
    // maps), for the front-end's constructor.
    [[nodiscard]] const IntegratorFactory* integrators() const { return &photonIntegrators; }

private:
    LightLoop lightLoop{};
    IndirectLight indirectLight{};
    GatherServices gather{};
    PhotonIntegratorFactory photonIntegrators{};
    ThreadPool* threads;
};

} // namespace kx
