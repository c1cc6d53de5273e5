// The renderer of the path-tracer prepass: stratified camera paths through
// every tile, continued by Russian roulette through diffuse, specular and
// transmissive bounces; the light arriving at each diffuse bounce on an
// object that receives GI goes into the path-tracer cache.
#pragma once

#include "config/GISettings.h"
#include "core/Color.h"
#include "core/Mutex.h"
#include "sampling/PathTracerPreRendererInterface.h"
#include "sampling/TileRenderer.h"

#include <cstdint>

namespace kx {

class PathTracerCacheInterface;

// Made and owned by the path-tracer cache, shared by its prepass commands;
// render runs on the command thread, renderTile and shadePath on every render
// thread (statistics merged per tile under the statistics mutex).
class PathTracerPreRenderer final : public TileRenderer, public PathTracerPreRendererInterface {
public:
    static constexpr int32_t kMaxPathLength = 40;

    // Reads the GI settings once; `settings` and `cache` (not owned)
    // outlive the renderer. Without `enabled` render does nothing.
    PathTracerPreRenderer(const AASettingsBase& aaSettings, IntersectionExtraDataHandler* extraDataRegistry,
                          RenderExtraData* extraData, const GISettingsBase& settings,
                          PathTracerCacheInterface& cache, bool enabled, bool pointCloudMode);
    ~PathTracerPreRenderer() override;

    [[nodiscard]] bool isPrepassEnabled() const override { return enabled; }
    // Restarts the statistics; when enabled renders every tile on a render
    // context with the GI handler's light manager and prints the totals
    // (also after an abort).
    void render(Frame& frame, RenderContext& context, SampleGenerator* generator, RenderIOInterface* io) override;
    [[nodiscard]] bool keepTargetLayer() const override { return false; }
    // One path per stratum of the tile; the sampler is not used. False, with
    // nothing pasted or counted, when the run is aborted.
    bool renderTile(Frame& frame, const std::string& layerName, const Region& tile, const Region& region,
                    RenderContext& context, SampleGenerator* generator, AntialiasInterface& sampler,
                    TileBuffers& buffers) override;

    [[nodiscard]] Color shadePath(ShaderContext& context, uint32_t& pathLength) override;
    [[nodiscard]] Color tracePath(Ray& ray, ShaderContext& parent, uint32_t& pathLength);
    [[nodiscard]] Color traceSpecular(ShaderContext& parent, uint32_t& pathLength);
    [[nodiscard]] Color traceRefraction(ShaderContext& parent, float ior, uint32_t& pathLength);
    [[nodiscard]] Color traceDiffuse(ShaderContext& parent, uint32_t& pathLength);
    [[nodiscard]] Color traceUniform(ShaderContext& parent, uint32_t& pathLength);

    // The strata of a w x h tile: columns and rows.
    static void strata(int32_t w, int32_t h, float accuracy, int32_t& cols, int32_t& rows);

    [[nodiscard]] int32_t getRouletteStart() const { return rouletteStart; }
    [[nodiscard]] float getTerminationProbability() const { return terminationProbability; }
    [[nodiscard]] float getEnergyLimit() const { return energyLimit; }
    [[nodiscard]] bool getCacheDirectLight() const { return cacheDirectLight; }
    [[nodiscard]] uint32_t getTracedRays() const { return tracedRays; }
    [[nodiscard]] uint32_t getTracedPaths() const { return tracedPaths; }
    [[nodiscard]] uint32_t getMaxPathLengthSeen() const { return maxPathLengthSeen; }

private:
    [[nodiscard]] Color traceChild(ShaderContext& parent, uint8_t kind, const Vec3<float>& direction,
                                   const Vec3<float>& origin, float ior, uint32_t& pathLength);

    const GISettingsBase& giSettings;
    PathTracerCacheInterface& cache;
    int32_t maxPathLength = kMaxPathLength;
    int32_t rouletteStart = 0;
    float accuracy = 1.0f;
    float terminationProbability = 1.0f;
    float energyLimit = 0.95f;
    bool diffuseBounces = true;
    bool specularBounces = true;
    bool transmissiveBounces = true;
    bool cacheDirectLight = false;
    bool preview = false;
    bool enabled = false;
    bool pointCloudMode = false;
    uint32_t tracedRays = 0;
    uint32_t tracedPaths = 0;
    uint32_t maxPathLengthSeen = 0;
    KXMutexHolder statsMutex;
};

} // namespace kx
