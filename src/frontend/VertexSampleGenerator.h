// Vertex sample generators: one sample point of a vertex bake (an instance,
// one of its triangles and a barycentric point on it) turned into the
// intersection and ray that a bake thread shades.
#pragma once

#include "config/RenderSettings.h"
#include "config/SurfaceTransferSettings.h"
#include "config/VertexBakeSettings.h"
#include "core/Vec.h"
#include "frontend/SurfaceTransferSearch.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace kx {

class ConstantEnvironmentShader;
class Instance;
struct Intersection;
class IntersectionExtraDataHandler;
struct Ray;
class RenderContext;
class Triangle;

// Shared by every bake thread of a command: implementations keep no state
// per call. Afterwards the intersection is a hit when it is to be shaded; a
// record left as given makes the thread use the ray's environment colour.
class VertexSampleGenerator {
public:
    virtual ~VertexSampleGenerator() = default;
    // `uv` is the barycentric point (corner 0 has the weight 1 - u - v);
    // `footprint` (world units) sizes the ray's origin differentials.
    virtual void generate(RenderContext& context, const Instance& instance, const Triangle& triangle,
                          const Vec2<float>& uv, float footprint, Intersection& intersection, Ray& ray) const = 0;
};

// The target surface shaded as itself: normal direction, view dependence,
// the bias towards the polygon centre, and a ray along the normal
// ("orthoRefl") or from the camera. The target's record goes to the
// sample's "targetIntersection".
class VertexBakeSampleGenerator : public VertexSampleGenerator {
public:
    // Both borrowed; `registry` may be null (no "targetIntersection" slot).
    VertexBakeSampleGenerator(const VertexBakeSettingsBase& vertexSettings, IntersectionExtraDataHandler* registry);
    void generate(RenderContext& context, const Instance& instance, const Triangle& triangle, const Vec2<float>& uv,
                  float footprint, Intersection& intersection, Ray& ray) const override;

    // The light-sample index of a draw `x` in [0, 1): 0 to 1024.
    [[nodiscard]] static int32_t sampleIndexOf(float x);

protected:
    const VertexBakeSettingsBase& vertexSettings;
    int32_t targetIntersectionSlot = -1;
};

// The target's point, then the source surface found along its normal in its
// place (the vertex form of surface transfer).
class VertexTransferSampleGenerator final : public VertexBakeSampleGenerator {
public:
    using InstanceSets = std::map<const Instance*, std::set<const Instance*>>;

    // Everything borrowed; the maps give each target's sources and envelopes.
    VertexTransferSampleGenerator(const InstanceSets& sources, const InstanceSets& envelopes,
                                  const RenderSettingsBase& renderSettings,
                                  const VertexBakeSettingsBase& vertexSettings,
                                  const SurfaceTransferSettingsBase& transferSettings,
                                  IntersectionExtraDataHandler* registry);
    ~VertexTransferSampleGenerator() override;
    void generate(RenderContext& context, const Instance& instance, const Triangle& triangle, const Vec2<float>& uv,
                  float footprint, Intersection& intersection, Ray& ray) const override;

private:
    const InstanceSets& sources;
    const InstanceSets& envelopes;
    SurfaceTransferSearch search;
    std::unique_ptr<ConstantEnvironmentShader> bakeEnvironment;
};

} // namespace kx
