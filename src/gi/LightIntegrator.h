// The interface of every global-illumination algorithm: how the GI handler
// initialises an integrator, asks it for its passes and their commands, and
// asks it for indirect light at a hit.
#pragma once

#include "core/Vec.h"

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>

namespace kx {

class CommandInterface;
class FrameCommand;
class GatherEventHandler;
class GlobalIlluminationHandler;
class IntersectionExtraDataHandler;
class PointCloudBakeSampleSet;
class PointCloudBakeSettingsBase;
class RenderContext;
class SampleGenerator;
class Scene;
class ShaderContext;
class VertexBakeSettingsBase;
class VertexSampleGenerator;
class VertexSampleSet;

// Owned by whoever made it (the GI handler, or an integrator that owns an
// inner one). Calling order: construct; `init` once; any number of pass
// queries and command factories on the host or command thread; any number
// of evaluations, concurrently from all render threads, each on its own
// shading context; destroy. Commands returned belong to the caller.
class LightIntegrator {
public:
    // The option record handed to every evaluation, chosen by the handler
    // per ray kind and hit shape; each integrator reads the kind the handler
    // builds for it. Owned by the handler; integrators only borrow it.
    struct SamplingOptions {
        virtual ~SamplingOptions() = default;
    };

    // `name` is the display name that starts the integrator's report lines.
    explicit LightIntegrator(std::string name) : name(std::move(name)) {}
    virtual ~LightIntegrator() = default;
    LightIntegrator(const LightIntegrator&) = delete;
    LightIntegrator& operator=(const LightIntegrator&) = delete;

    // Called once, right after construction. `handler` is also the job's
    // GI settings. The result reports success; the handler does not test it.
    virtual bool init(const Scene& scene, GlobalIlluminationHandler& handler) = 0;

    // Whether the integrator needs a pass of that kind; base: false.
    [[nodiscard]] virtual bool needsPhotonPass() const { return false; }
    [[nodiscard]] virtual bool needsVertexPrepass() const { return false; }
    [[nodiscard]] virtual bool needsPointCloudPrepass() const { return false; }
    [[nodiscard]] virtual bool needsFramePrepass() const { return false; }
    // Asked only after a yes for the kind of pass being finalised; base: false.
    [[nodiscard]] virtual bool needsFinalize() const { return false; }

    // The command that runs that pass, or null when there is nothing to run
    // (base: null). The work arguments of the bake kinds are the front-end's
    // and are handed on unchanged to the bake command made.
    [[nodiscard]] virtual std::unique_ptr<CommandInterface> createPhotonCommand(RenderContext& renderContext,
                                                                                const Scene& scene,
                                                                                GatherEventHandler* events,
                                                                                IntersectionExtraDataHandler* extra);
    [[nodiscard]] virtual std::unique_ptr<CommandInterface> createVertexPrepassCommand(
        RenderContext& renderContext, const Scene& scene, GatherEventHandler* events,
        IntersectionExtraDataHandler* extra, VertexSampleSet* workQueue, VertexSampleGenerator* generator,
        const VertexBakeSettingsBase* settings);
    [[nodiscard]] virtual std::unique_ptr<CommandInterface> createPointCloudPrepassCommand(
        RenderContext& renderContext, const Scene& scene, GatherEventHandler* events,
        IntersectionExtraDataHandler* extra, PointCloudBakeSampleSet* workSet,
        const PointCloudBakeSettingsBase* settingsRef, const VertexBakeSettingsBase* settings);
    [[nodiscard]] virtual std::unique_ptr<FrameCommand> createFramePrepassCommand(RenderContext& renderContext,
                                                                                  const Scene& scene,
                                                                                  GatherEventHandler* events,
                                                                                  IntersectionExtraDataHandler* extra,
                                                                                  SampleGenerator* generator);
    [[nodiscard]] virtual std::unique_ptr<CommandInterface> createFinalizeCommand(RenderContext& renderContext);

    // The indirect light arriving at the context's hit as `bands` x `bands`
    // spherical-harmonic coefficients per channel (world space); base:
    // zeros (nothing for 0 or fewer bands).
    virtual void evaluateSH(ShaderContext& context, const SamplingOptions* options, float* red, float* green,
                            float* blue, int bands);
    // The indirect irradiance arriving at the context's hit, as RGB.
    virtual void evaluate(ShaderContext& context, const SamplingOptions* options, Vec3<float>& irradiance) = 0;
    // The radiance leaving a gather ray's hit by diffuse reflection, as
    // spherical-harmonic coefficients; base: zeros.
    virtual void shadeDiffuseSH(ShaderContext& context, const SamplingOptions* options, float* red, float* green,
                                float* blue, unsigned bands);
    // The radiance leaving a gather ray's hit by diffuse reflection, as RGB.
    // Base: this integrator's `evaluate` times the GI-adjusted albedo / pi;
    // black without touching `evaluate` when the albedo's luminance is 0.001
    // or less.
    virtual void shadeDiffuse(ShaderContext& context, const SamplingOptions* options, Vec3<float>& radiance);

    // Appends the integrator's report lines, each "<name><label><value>\n";
    // base: nothing.
    virtual void printStatistics(std::ostream& out) const;
    // Point count and storage size for the run statistics; base: both 0,
    // returns 0.
    virtual int getSizes(int& points, int& size) const;

    [[nodiscard]] const std::string& getName() const { return name; }

private:
    std::string name;
};

// Writes `bands` x `bands` zeros into each of the three arrays.
void clearSHCoefficients(float* red, float* green, float* blue, size_t bands);

} // namespace kx
