// The legacy radiance-cache integrator: the same records, gather and fit as
// the current one, with coverage and interpolation by validity radii from
// the pixel footprint, `fgAccuracy` and `fgSmooth`; every new record is in
// the store at once, also during the prepass.
#pragma once

#include "gi/RadianceCacheLi.h"

#include <memory>

namespace kx {

class RadianceCacheOld;

class RadianceCacheLiOld final : public RadianceCacheLiBase {
public:
    // `events` and `secondary` (either may be null) outlive the integrator.
    RadianceCacheLiOld(GatherEventHandler* events, LightIntegrator* secondary);
    ~RadianceCacheLiOld() override;

    // Makes the store over the GI bounds (`fgDisableMinRadius`), then the
    // shared set-up. True.
    bool init(const Scene& scene, GlobalIlluminationHandler& handler) override;

    [[nodiscard]] const RadianceCacheOld& getCache() const { return *cache; }

protected:
    const RadianceSample* answerAt(ShaderContext& context, const SamplingOptions& options,
                                   RadianceSample& local) override;
    bool covers(ShaderContext& context, const SamplingOptions& options, RadianceSample* out) override;
    [[nodiscard]] PointCloud& store() const override;
    // The harmonic-mean hit distance; pending while the prepass window is
    // open, so that a bake's rounds do not depend on thread timing.
    void keep(RadianceSample& sample, float nearest, float harmonicMean) override;

private:
    std::unique_ptr<RadianceCacheOld> cache;
};

} // namespace kx
