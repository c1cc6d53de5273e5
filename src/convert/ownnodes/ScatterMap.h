// Scatter maps: for one object and one subsurface material, a dense set of
// surface samples that know the light reaching them, and the light leaving
// the surface at a point after travelling under it (the dipole diffusion
// profile summed over those samples through their octree).
#pragma once

#include "convert/ownnodes/SSSOctree.h"
#include "core/Color.h"
#include "core/Wastable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kx {

class Instance;
class RenderContext;
class ShaderContext;
class Triangle;
struct Intersection;
struct Ray;

// The link-time set-up of a subsurface material that its maps copy.
struct ScatterParameters {
    Color diffuseRefl{0.5f, 0.5f, 0.5f, 1.0f}; // diffuse reflectance of the medium per channel
    Color scatterLength{1, 1, 1, 1};           // world units per channel
    float scatterLengthScale = 1.0f;           // applied when above 0.000001
    float accuracy = 1.0f;                     // the octree's error bound
    float sampleDensity = 1.0f;                // samples per unit of the dipole's footprint
    bool triDist = true;                       // place samples per triangle, else in UV space
};

// What a map needs of its material: the set-up, and the light arriving at
// a map sample (called on the building thread, `context` at the sample).
class ScatterSourceInterface {
public:
    [[nodiscard]] virtual const ScatterParameters& getScatterParameters() const = 0;
    [[nodiscard]] virtual Color sampleIrradiance(ShaderContext& context) const = 0;

protected:
    ~ScatterSourceInterface() = default;
};

// The reduced scattering albedo whose total diffuse reflectance in the
// dipole model (index 1.3) is `reflectance`: entry trunc(reflectance * 2000)
// of a 2001-entry table, the index clamped to [0, 2000] (not a number
// reads entry 0). Entry 2000 is 0.999999, keeping the dipole's source
// below the surface.
[[nodiscard]] float reducedAlbedo(float reflectance);
// The table entry itself, for i in [0, 2000].
[[nodiscard]] float reducedAlbedoEntry(int i);

// The number of samples for an object of world `area`: area over the
// dipole's footprint pi X^2, X = minScatterLength * sqrt(3 (1 - albedo)),
// times `density`, capped at 10,000,000; 0 where the product has no value.
[[nodiscard]] uint32_t scatterSampleBudget(double area, float minScatterLength, float albedo, float density);

// The barycentric points (weights of corners 1 and 2) the triangle method
// gives a triangle that wants `count` samples: the centroids of its
// recursive four-way splits, max(1, 4^(j-1)) of them for the smallest j
// with 4^j >= count.
void triangleSamplePoints(float count, std::vector<Vec2<float>>& out);

// A map of one instance and one material, and what a shaded hit reads of
// it. Disposed of by the run's extra-data store.
class ScatterMap : public Wastable {
public:
    ~ScatterMap() override = default;
    // The subsurface colour at the hit (alpha 0); any thread, read-only.
    virtual void lookup(Color& out, const Ray& ray, const Intersection& hit) const = 0;
    // The samples, or null and 0.
    virtual void getSamples(const ScatterSample*& first, size_t& count) const {
        first = nullptr;
        count = 0;
    }
};

class SimpleScatterMap final : public ScatterMap {
public:
    // Places and shades every sample on the calling render thread with
    // `context`, then files them in the octree; logs its progress on
    // channel 3. `instance` and `source` must outlive the map.
    SimpleScatterMap(const Instance& instance, const ScatterSourceInterface& source, RenderContext& context);
    ~SimpleScatterMap() override;

    void lookup(Color& out, const Ray& ray, const Intersection& hit) const override;
    void getSamples(const ScatterSample*& first, size_t& count) const override;
    // The dipole sum at `x` (RGB): the lookup without a hit record.
    [[nodiscard]] Vec3<float> radiantExitance(const Vec3<float>& x) const;

private:
    class Builder;

    float diffuseRefl[3] = {0, 0, 0};
    float scatterLength[3] = {0, 0, 0};
    float accuracy = 0.0f;
    std::vector<ScatterSample> samples;
    std::unique_ptr<SSSOctree> octree;
    const Instance& instance;
};

} // namespace kx
