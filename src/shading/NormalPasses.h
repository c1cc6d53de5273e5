// Normal-map and displacement-map bake passes: the surface normal of each
// texel encoded as a colour in a chosen space, optionally with the
// displacement in alpha or a stencil mark, and the signed distance between
// the source and target surfaces of a surface transfer.
#pragma once

#include "core/Color.h"
#include "shading/PassRegistry.h"
#include "shading/interfaces/RenderPass.h"

#include <cstdint>
#include <memory>

namespace kx {

class IntersectionExtraDataHandler;
struct Intersection;

// "CoordSystemType" values of NormalsPass::space.
inline constexpr int32_t kNormalsTangentSpace = 0;
inline constexpr int32_t kNormalsObjectSpace = 1;
inline constexpr int32_t kNormalsWorldSpace = 2;
inline constexpr int32_t kNormalsCameraSpace = 3; // baked as world space
// "NormalMapFlipChannelType" values of NormalsPass::flipChannel.
inline constexpr int32_t kFlipDefault = 0;
inline constexpr int32_t kFlipInvertRed = 1;
inline constexpr int32_t kFlipInvertGreen = 2;
inline constexpr int32_t kFlipRedGreen = 3;

// The record stored in the hit's slot `slot` (the "targetIntersection" of a
// transfer bake). False, `out` untouched, when the context has no hit, the
// hit no extra data or the data no such slot.
[[nodiscard]] bool storedTargetIntersection(int32_t slot, const ShaderContext& context, Intersection& out);

// "tpNormals": built by the bake commands on the command thread, then
// evaluated by every bake thread at once, reading only its fields. Values
// are computed for any ray type; no light is evaluated.
class NormalsPass : public RenderPass {
public:
    // Takes `alphaPass` (may be null); defines the target slots in `handler`.
    NormalsPass(int32_t space, bool faceTangents, bool useBump, int32_t flipChannel,
                std::unique_ptr<RenderPass> alphaPass, IntersectionExtraDataHandler& handler);
    ~NormalsPass() override;

    // The unit normal in `space` as ((x + 1) / 2, (y + 1) / 2, (z + 1) / 2,
    // 1) with `flipChannel` applied; a zero normal encodes as 0.5 grey.
    // With an alpha pass, alpha is that pass's alpha.
    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;

    int32_t space;
    bool faceTangents;
    bool useBump;
    int32_t flipChannel;
    std::unique_ptr<RenderPass> alphaPass;
    TargetSlots targetSlots;

protected:
    // The encoded normal, alpha 1, before the alpha pass.
    [[nodiscard]] Color encodeNormal(ShaderContext& context, const SurfaceShaderInterface* surface) const;
};

// "tpNormals" that marks texels whose transfer found no source surface
// (intersection flag kFlagStencil): those get the stencil colour (or the
// normal when there is none) with alpha 0; all others the normal, alpha 1.
class NormalsWithStencilPass final : public NormalsPass {
public:
    // `stencilColor` is borrowed and may be null.
    NormalsWithStencilPass(int32_t space, bool faceTangents, bool useBump, int32_t flipChannel,
                           const Color* stencilColor, IntersectionExtraDataHandler& handler);

    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;

    const Color* stencilColor;
};

// "tpDispacement" (so spelled in stored bakes): v = (s |d| + offset) * scale
// in all four channels, d the hit position minus the target's and s its
// side of the target's normal (+1 in front). (0, 0, 0, 0) without a target.
class DepthPass final : public RenderPass {
public:
    DepthPass(float scale, float offset, IntersectionExtraDataHandler& handler);

    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;

    float scale;
    float offset;
    int32_t targetSlot = -1;
};

} // namespace kx
