// The renderer of a GI cache's frame prepass: it renders the camera view
// progressively and, at every visible surface point and the points seen
// from there through mirror reflection and refraction, asks the gather
// event handler's callbacks to compute and store indirect light. With
// `preview` it also paints the gathered irradiance into the prepass layer.
#pragma once

#include "core/Vec.h"
#include "sampling/ProgressiveRenderer.h"

namespace kx {

class GatherEventHandler;
class GISettingsBase;
class LightManager;
struct Ray;

// Made by an integrator that needs a frame prepass and used for one prepass
// command at a time. Gather events fired for one prepass: 2 before the
// first pass, 3 after every pass (the caches take their pending samples
// then), 4 at the end. The callbacks are called concurrently from every
// render thread. While a point is gathered the shader context's normal
// override points at its gather normal (the previous value is restored
// after), so records nest along reflected and refracted paths.
class GatherPreRenderer final : public ProgressiveRenderer {
public:
    // No pointer is owned; `events`, `giSettings` (the prepass sample rates)
    // and `giLights` (the GI handler's light manager; null: the context's)
    // outlive the renderer.
    GatherPreRenderer(IntersectionExtraDataHandler* extraDataRegistry, RenderExtraData* extraData,
                      GatherEventHandler* events, bool preview, const GISettingsBase* giSettings,
                      LightManager* giLights);

    // Renders with a GI render context (the context's run with the GI
    // lights) between events 2 and 4; with no gather callback registered
    // nothing is rendered. Ray counts are merged into the context's counter.
    void render(Frame& frame, RenderContext& context, SampleGenerator* generator, RenderIOInterface* io) override;
    [[nodiscard]] bool keepTargetLayer() const override { return false; }
    // Zeroes the sample's floats, then gathers at its hit.
    void shadeSample(ShaderContext& context, float* out) override;
    // Fires event 3.
    void passFinished() override;

    [[nodiscard]] static const char* getName() { return "GI calculation"; }

private:
    // Runs the callbacks at the context's hit and follows reflection and
    // refraction; the preview colour is added to the four floats of `out`.
    void gatherAt(ShaderContext& context, float* out) const;
    void traceGather(Ray& ray, ShaderContext& parent, float* out) const;

    GatherEventHandler* events;
    bool preview;
    LightManager* giLights;
};

} // namespace kx
