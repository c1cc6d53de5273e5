// The pass table that turns a render layer's or a bake's output names into
// render passes, and the passes that shade a hit through its material:
// masked lighting components, the shadow pass, reflections and refractions,
// illumination, albedo and a replacement shader.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"
#include "lights/LightSource.h"
#include "raytrace/RenderContext.h"
#include "scene/LightManager.h"
#include "shading/interfaces/PassBits.h"
#include "shading/interfaces/RenderPass.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kx {

class ShaderContext;
class SurfaceShaderInterface;

// The masks of the table's component passes.
inline constexpr uint32_t kMaskColor = passMaskRemove(kPassAll, kPassShadow);
inline constexpr uint32_t kMaskSpecular =
    passMaskRemove(kPassAll, kPassIncandescence | kPassAmbient | kPassDiffuse | kPassShadow);
inline constexpr uint32_t kMaskDiffuse =
    passMaskRemove(kPassAll, kPassSpecular | kPassIncandescence | kPassAmbient | kPassShadow);
inline constexpr uint32_t kMaskTpDiffuse = kPassDiffuse | kPassShadow;
inline constexpr uint32_t kMaskTpSpecular = kPassSpecular | kPassShadow;
inline constexpr uint32_t kMaskTpAmbient = kPassAmbient | kPassShadow;
inline constexpr uint32_t kMaskTpIncandescence = kPassIncandescence | kPassShadow;
inline constexpr uint32_t kMaskTpSss = kPassSss;

// Owned by the command of one run (render, batch render, texture, vertex or
// point-cloud bake). Filled on the command thread before rendering; the
// passes are then read by every render thread.
class RenderPassTable {
public:
    RenderPassTable();
    ~RenderPassTable();
    RenderPassTable(const RenderPassTable&) = delete;
    RenderPassTable& operator=(const RenderPassTable&) = delete;

    // The pass of output `name` (case-sensitive), made on first request and
    // kept until the table dies: "beauty", "shadow", "color", "diffuse",
    // "specular" and the bake components "tpDiffuse", "tpSpecular",
    // "tpAmbient", "tpIncandescence", "tpSss", "tpReflections",
    // "tpRefractions", "tpIllumination", "tpIndirectIllumination",
    // "tpAlbedo", or a pass entered with addPass. Null for any other name,
    // which is not entered.
    [[nodiscard]] RenderPass* getPass(const std::string& name);
    // Enters `pass` under `name` (a bake's custom-shader pass) and returns
    // it; a name already in the table keeps its pass, which is returned and
    // `pass` is dropped.
    RenderPass* addPass(const std::string& name, std::unique_ptr<RenderPass> pass);
    // Enters `pass` under `name`, dropping a pass already held under it (a
    // bake's flag passes and custom-shader passes); returns it.
    RenderPass* replacePass(const std::string& name, std::unique_ptr<RenderPass> pass);

    [[nodiscard]] size_t size() const { return passes.size(); }
    // The passes entered so far, in name order (the front-ends' outputs).
    [[nodiscard]] const std::map<std::string, std::unique_ptr<RenderPass>>& getPasses() const { return passes; }

private:
    std::map<std::string, std::unique_ptr<RenderPass>> passes;
};

// "beauty": the material shades hits itself (overridesShading false).
class NullRenderPass final : public RenderPass {
public:
    NullRenderPass();
    // Never asked: leaves `out` as it is.
    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;
};

// "shadow": the material's shadow-pass output.
class ShadowPassOverride final : public RenderPass {
public:
    ShadowPassOverride();
    // The surface's shadowPass; (0, 0, 0, 0) without a surface.
    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;
};

// Shades the material with only some of its lighting contributions.
class MaskPass final : public RenderPass {
public:
    MaskPass(std::string name, uint32_t mask, bool fullShadingForGather);
    // Shades under `mask` (all passes for a final-gather ray when
    // fullShadingForGather, so indirect light is the full bounce);
    // (0, 0, 0, 0) for an empty mask or without a surface.
    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;

    bool fullShadingForGather;
    uint32_t mask;
};

// "tpReflections" and "tpRefractions": what the camera's surface reflects or
// refracts; surfaces seen beyond depthLimit bounces are shaded in full.
class SecondaryPassOverride final : public RenderPass {
public:
    static constexpr int32_t kModeReflections = 0;
    static constexpr int32_t kModeRefractions = 1;
    static constexpr int32_t kModeBoth = 2;

    SecondaryPassOverride(std::string name, int32_t mode, int32_t depthLimit);
    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;
    // The pass mask the context's ray is shaded with (0: black).
    [[nodiscard]] uint32_t maskFor(const ShaderContext& context) const;

    int32_t depthLimit;
    int32_t mode;
};

// "tpIllumination" and "tpIndirectIllumination": the light arriving at the
// hit over its bump-mapped normal, alpha 1; final-gather rays see the fully
// shaded surface.
class IlluminationPass final : public RenderPass {
public:
    IlluminationPass(std::string name, bool indirectOnly);
    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;

    bool indirectOnly; // only lights that carry the "indirectillum" bit
};

// The neutral light of the albedo pass: white with or without shadows,
// cosine 1 in every direction, emitting no diffuse or specular light.
class AlbedoLight final : public LightSource {
public:
    AlbedoLight();

    Color& getColor(Color& out, const Vec3<float>& P, const Vec3<float>& N, ShaderContext& ctx,
                    bool withShadows) const override;
    [[nodiscard]] float getCosine(const Vec3<float>& P, const Vec3<float>& N) const override;
    Vec3<float>& getDirection(Vec3<float>& out, const Vec3<float>& P, const Vec3<float>& hint) const override;
    Vec3<float>& getMainDirection(Vec3<float>& out, const Vec3<float>& P) const override;
    Color& getShadowColor(Color& out, ShaderContext& ctx) const override;
    void getColors(const Vec3<float>& P, const Vec3<float>& N, ShaderContext& ctx, Color& shadowed,
                   Color& unshadowed) const override;
};

// "tpAlbedo": primary rays see the material lit by one AlbedoLight and
// ambient light only; every other ray is (0, 0, 0, 0).
class AlbedoPass final : public RenderPass {
public:
    AlbedoPass();
    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;

    // Owns its one AlbedoLight; only read while rendering.
    std::unique_ptr<LightManager> lights;
};

// A bake's custom shader in place of whatever material was hit.
class ReplaceShaderPass final : public RenderPass {
public:
    // `shader` is borrowed from the material converter and may be null
    // (then every hit is (0, 0, 0, 0)).
    ReplaceShaderPass(std::string name, const SurfaceShaderInterface* shader);
    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;

    const SurfaceShaderInterface* shader;
};

// For its lifetime the shader context shades with another light manager:
// its render context keeps everything (generator, object-data cache,
// scratch pool) but takes `lights` as light manager, an empty shadow cache
// of its own (made at the first shadow ray, since the cached occluders
// belong to other lights) and a ray counter of its own. At the end the
// scope's ray counts are merged into the context's own counter and the
// light manager and shadow cache are put back. The context must have a
// render context. Lives on the stack of one evaluate call, per sample:
// nothing large is made unless the scope traces shadows.
class LightSubsetScope {
public:
    LightSubsetScope(ShaderContext& context, LightManager* lights);
    ~LightSubsetScope();
    LightSubsetScope(const LightSubsetScope&) = delete;
    LightSubsetScope& operator=(const LightSubsetScope&) = delete;

private:
    RenderContext& renderContext;
    LightManager* previousLights;
    std::unique_ptr<ShadowCache> previousShadowCache;
    bool previousOnDemand;
    std::unique_ptr<RayCounter> previousCounter;
};

// The bump-mapped normal of the surface's shading sample at the context's
// hit, or the hit's shading normal without a surface or sample.
[[nodiscard]] Vec3<float> materialNormal(ShaderContext& context, const SurfaceShaderInterface* surface);

} // namespace kx
