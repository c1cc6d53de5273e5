// The sample generator of texture baking: a texel of the bake image becomes
// a point on the target surface under it in UV space.
#pragma once

#include "config/RenderSettings.h"
#include "config/TextureBakeSettings.h"
#include "core/Vec.h"
#include "raytrace/UVLookup.h"
#include "sampling/TileRenderer.h"

#include <memory>
#include <vector>

namespace kx {

class Camera;
class EnvironmentShaderInterface;
class FrameSettingsBase;
class IntersectionExtraDataHandler;

// Made by the texture-bake front-end for one render of one texture; only
// read while the render threads run, so one generator serves them all. The
// per-thread state of a query lives in the caller's render context.
class TexBakeSampleGenerator : public SampleGenerator {
public:
    // `uvRange` is the texture's UV range, `regionUVRange` the part of it the
    // render region covers. `registry` (may be null) receives the bake's
    // intersection slots. None of the pointers is owned.
    TexBakeSampleGenerator(const Camera& camera, const TextureBakeSettingsBase& bakeSettings,
                           const RenderSettingsBase& renderSettings, const FrameSettingsBase& frameSettings,
                           Vec2<int> resolution, const std::vector<UVLookupInstance>& bakeInstances, int windingOrder,
                           const Vec4& uvRange, const Vec4& regionUVRange, IntersectionExtraDataHandler* registry);
    ~TexBakeSampleGenerator() override;
    TexBakeSampleGenerator(const TexBakeSampleGenerator&) = delete;
    TexBakeSampleGenerator& operator=(const TexBakeSampleGenerator&) = delete;

    // True when the texel produced a surface sample; false when it gets the
    // bake environment (no triangle under it, a degenerate one, or facing
    // away in a view-dependent bake). The caller shades it in both cases.
    bool generate(const ImageSample& sample, Ray& ray, Intersection& intersection, RayHit& hit,
                  RenderContext& context) override;

    // Weights of corners 1, 2 and 0 at the texel-space point `point`; false
    // (with an ERROR) for a triangle that cannot be inverted in texel space.
    [[nodiscard]] bool computeTexelBarycentrics(const UVTriangleEntry& entry, const Vec2<float>& point,
                                                float weights[3]) const;

    [[nodiscard]] const UVLookup& getUVLookup() const { return *uvLookup; }
    // What a texel without a surface sees; rays point at it, hence not const.
    [[nodiscard]] EnvironmentShaderInterface* getBakeEnvironment() const { return bakeEnvironment.get(); }

private:
    void miss(Ray& ray, RayHit& hit) const;
    void applyEdgeBias(const UVTriangleEntry& entry, const Vec2<float>& b, const Vec3<float>& dPdx,
                       const Vec3<float>& dPdy, Vec3<float>& position) const;

    std::unique_ptr<UVLookup> uvLookup;
    const Camera& camera;
    TextureBakeSettings bakeSettings;
    RenderSettings renderSettings;
    Vec2<int> resolution;
    Vec4 uvRange;
    int32_t bakeUVSetSlot = -1;
    int32_t targetShapeSlot = -1;
    int32_t targetIntersectionSlot = -1;
    std::unique_ptr<EnvironmentShaderInterface> bakeEnvironment;
};

} // namespace kx
