// The path-tracer cache ("PathTracer"): a prepass path tracer folds the light
// arriving at diffuse bounces into cached points; after the prepass a kd-tree
// over them answers lookups with one of the filters "None", "Box",
// "Triangle" or "Gauss", optionally from prefiltered values; the cache can
// be kept in a file between renders.
#pragma once

#include "core/Mutex.h"
#include "core/Vec.h"
#include "frontend/interfaces/CommandInterface.h"
#include "gi/CacheSpacingInterface.h"
#include "gi/LightIntegrator.h"
#include "gi/SamplingOptions.h"
#include "sampling/PathTracerCacheInterface.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kx {

class GISettingsBase;
class PathTracerKdTree;
class PathTracerPointCloud;
class BakePrepassCommands;
class PathTracerPreRenderer;
class RenderIOInterface;
struct Intersection;
struct PathTracerPointGeometry;

// Made by the GI handler's factory, `init` at once on the host thread.
// addSample runs on the prepass threads (serialised by the cache's mutex);
// finalize on the command thread; evaluate and shadeDiffuse then on every
// render thread at once, reading only the kd-tree.
class PathTracerCache final : public LightIntegrator,
                              public PathTracerCacheInterface,
                              public CacheSpacingInterface {
public:
    using SamplingOptions = PathTracerSamplingOptions;

    // The command that builds the tree, prefilters and saves; holds the
    // cache and the render context, not owned.
    class FinalizePathTracerCacheCommand final : public CommandInterface {
    public:
        FinalizePathTracerCacheCommand(PathTracerCache& cache, RenderContext& context);
        bool execute(RenderIOInterface& io) override;

    private:
        PathTracerCache& cache;
        RenderContext& context;
    };

    PathTracerCache();
    ~PathTracerCache() override;

    // Reads the settings, makes the empty cloud over the photon-visible
    // scene box and loads the file in the modes Reuse and ReuseAndAppend
    // (falling back to Overwrite when that fails). Always true.
    bool init(const Scene& scene, GlobalIlluminationHandler& handler) override;
    [[nodiscard]] bool needsVertexPrepass() const override { return true; }
    [[nodiscard]] bool needsPointCloudPrepass() const override { return true; }
    [[nodiscard]] bool needsFramePrepass() const override { return true; }
    [[nodiscard]] bool needsFinalize() const override { return true; }
    // The path-trace commands over the bake's points ("Path Tracer Prepass
    // (Vertex)" and "(Point Cloud)"), made by the run's bake commands over the
    // shared pre-renderer; null without a work set, and with an ERROR before
    // init or when the run makes no bake commands.
    [[nodiscard]] std::unique_ptr<CommandInterface> createVertexPrepassCommand(
        RenderContext& renderContext, const Scene& scene, GatherEventHandler* events,
        IntersectionExtraDataHandler* extra, VertexSampleSet* workQueue, VertexSampleGenerator* generator,
        const VertexBakeSettingsBase* settings) override;
    [[nodiscard]] std::unique_ptr<CommandInterface> createPointCloudPrepassCommand(
        RenderContext& renderContext, const Scene& scene, GatherEventHandler* events,
        IntersectionExtraDataHandler* extra, PointCloudBakeSampleSet* workSet,
        const PointCloudBakeSettingsBase* settingsRef, const VertexBakeSettingsBase* settings) override;
    // A frame command ("Path Tracer Prepass (Frame)") running the shared
    // pre-renderer, made on the first call.
    [[nodiscard]] std::unique_ptr<FrameCommand> createFramePrepassCommand(RenderContext& renderContext,
                                                                          const Scene& scene,
                                                                          GatherEventHandler* events,
                                                                          IntersectionExtraDataHandler* extra,
                                                                          SampleGenerator* generator) override;
    [[nodiscard]] std::unique_ptr<CommandInterface> createFinalizeCommand(RenderContext& renderContext) override;

    // pi times the filtered mean of the cached values around the hit, or
    // the default colour when nothing is accepted.
    void evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                  Vec3<float>& irradiance) override;
    // The base diffuse shading plus, when the cache holds indirect light
    // only, the direct light of the hit under a set black-diffuse bit.
    void shadeDiffuse(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                      Vec3<float>& radiance) override;
    void printStatistics(std::ostream& out) const override;

    // PathTracerCacheInterface: the pre-renderer's side.
    void addSample(ShaderContext& context, const Vec3<float>& value) override;
    void adjustMaterialColors(const ShadingSampleInterface& sample, Color& diffuse, Color& specular) const override;
    void adjustIntensitySaturation(const ShadingSampleInterface& sample, int bounce,
                                   Vec3<float>& color) const override;
    [[nodiscard]] LightManager* giLightManager() const override;

    // Builds the tree, prefilters and saves by the file mode; false on a
    // second call or an aborted prefilter.
    [[nodiscard]] bool finalize(RenderContext& context, RenderIOInterface& io);
    // Prefilters every cached point into a new cloud that replaces the old
    // one (also after an abort, with the points done); false after an abort.
    [[nodiscard]] bool precalculateIrradiance(RenderContext& context, RenderIOInterface& io);
    // The cache file: written through a temporary file renamed over `path`;
    // a load replaces box, flag, cloud and tree only when the whole file
    // is sound (ERROR otherwise, except a silent false for a foreign tag).
    [[nodiscard]] bool save(const std::string& path) const;
    [[nodiscard]] bool load(const std::string& path);

    // Whether a cached point passes the neighbour test for the query: normals
    // within `normalCosine`, strictly within r2, not above the query's plane,
    // and (with `ptCheckVisibility`) visible. `mergeOffset` selects the
    // target offset of addSample's merge search.
    [[nodiscard]] bool accepts(ShaderContext* context, const Vec3<float>& q, const Vec3<float>& nq,
                               const Vec3<float>& p, const Vec3<float>& np, float r2, bool mergeOffset) const;
    // True when nothing lies between the two offset points.
    [[nodiscard]] static bool visible(ShaderContext& context, const Vec3<float>& q, const Vec3<float>& nq,
                                      const Vec3<float>& p, const Vec3<float>& np, float offset);

    [[nodiscard]] float spacing() const override { return pointSpacing; }
    [[nodiscard]] float getNormalCosine() const { return normalCosine; }
    [[nodiscard]] const PathTracerPointCloud* getCloud() const { return cloud.get(); }
    [[nodiscard]] const PathTracerKdTree* getKdTree() const { return kdTree.get(); }
    [[nodiscard]] const BBox& getBounds() const { return bounds; }
    [[nodiscard]] bool getTracePaths() const { return tracePaths; }
    [[nodiscard]] bool isPrecalcRequested() const { return precalcRequested; }
    [[nodiscard]] bool hasPrecalculated() const { return hasPrecalculatedIrradiance; }
    [[nodiscard]] int getUseFileMode() const { return useFileMode; }
    [[nodiscard]] const PathTracerPreRenderer* getPreRenderer() const { return preRenderer.get(); }
    [[nodiscard]] const SamplingOptions& getOptions() const { return options; }

private:
    // The prepass renderer, made on the first prepass command.
    PathTracerPreRenderer& sharedPreRenderer(RenderContext& context, IntersectionExtraDataHandler* extra,
                                             bool pointCloudMode);
    [[nodiscard]] bool checkVisibility(const ShaderContext& context) const;
    // The run's maker of bake commands, or null with an ERROR.
    [[nodiscard]] BakePrepassCommands* bakeCommandsFor(const RenderContext& context, const char* kind) const;

    std::unique_ptr<PathTracerPointCloud> cloud;
    std::unique_ptr<PathTracerKdTree> kdTree;
    BBox bounds;
    std::unique_ptr<PathTracerPreRenderer> preRenderer;
    KXMutexHolder lock;
    GlobalIlluminationHandler* settings = nullptr;
    bool tracePaths = false;
    bool finalized = false;
    bool precalcRequested = false;
    bool hasPrecalculatedIrradiance = false;
    bool appendToFile = false;
    float pointSpacing = 0.0f;
    float normalCosine = 0.0f;
    Vec3<float> defaultColor;
    std::unique_ptr<LightIntegrator> directLight;
    SamplingOptions options;
    int32_t useFileMode = 0;
};

// The header of a path-tracer cache file: its box and precalculated flag.
[[nodiscard]] bool readPathTracerCacheHeader(const std::string& path, BBox& box, bool& precalculated);
// The points of a path-tracer cache file in a new cloud over its box (the
// caller owns it); the kd-tree part is not read.
[[nodiscard]] bool readPathTracerCacheCloud(const std::string& path, std::unique_ptr<PathTracerPointCloud>& cloud);

} // namespace kx
