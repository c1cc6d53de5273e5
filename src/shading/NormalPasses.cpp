/*
 * Bakes surface normals and transfer distances into colours. The normal passes pick a normal, turn
 * it into the requested space, rescale it to unit length, map it from [-1, 1] to [0, 1] and only
 * then flip channels; alpha is filled in last, from a second pass or the stencil flag. The depth
 * pass compares the hit with the target record that a transfer stored in the hit's extra data.
 * Slot indices are fixed at construction and only read during evaluation.
 */
#include "shading/NormalPasses.h"

#include "core/Matrix.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/hit/Intersection.h"
#include "scene/Instance.h"
#include "shading/RenderPassTable.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace kx {

bool storedTargetIntersection(int32_t slot, const ShaderContext& context, Intersection& out) {
    const Intersection* hit = context.intersection;
    if (!hit || !hit->objectData) return false;
    const unsigned char* stored = hit->objectData->getSlot(slot);
    if (!stored) return false;
    // The slot holds the record byte for byte, at no particular alignment.
    std::memcpy(static_cast<void*>(&out), stored, sizeof(Intersection));
    return true;
}

NormalsPass::NormalsPass(int32_t space, bool faceTangents, bool useBump, int32_t flipChannel,
                         std::unique_ptr<RenderPass> alphaPass, IntersectionExtraDataHandler& handler)
    : RenderPass("tpNormals"), space(space), faceTangents(faceTangents), useBump(useBump), flipChannel(flipChannel),
      alphaPass(std::move(alphaPass)) {
    overridesShading = true;
    registerTargetSlots(handler, slotNames, targetSlots);
}

NormalsPass::~NormalsPass() = default;

Color NormalsPass::encodeNormal(ShaderContext& context, const SurfaceShaderInterface* surface) const {
    const Intersection& hit = *context.intersection;
    Vec3<float> n = useBump ? materialNormal(context, surface) : hit.normal;
    if (space == kNormalsTangentSpace) {
        Vec3<float> N, T, B;
        int32_t uvSet = 0;
        // Projects the hit's normal on the target's frame, which in a transfer can belong to
        // another surface. A normal equal to N in an orthonormal frame gives (0, 0, 1), encoded as
        // (0.5, 0.5, 1). Without a frame n stays as it was.
        if (targetFrame(targetSlots, context, N, T, B, uvSet, faceTangents))
            n = Vec3<float>(T.dot(n), B.dot(n), N.dot(n));
    } else if (space == kNormalsObjectSpace) {
        // The transpose of objectToWorld, applied to the unbumped normal.
        n = hit.instance ? mtx4TransformVector(hit.instance->getInverseNormalMatrix(), hit.normal) : hit.normal;
    }
    const float len2 = n.lengthSquared();
    // The projections above need not keep unit length, so it is restored here; the test keeps a
    // zero normal from dividing by zero.
    if (len2 > 0) n = n * (1.0f / std::sqrt(len2));
    Color out((n.x + 1) * 0.5f, (n.y + 1) * 0.5f, (n.z + 1) * 0.5f, 1.0f);
    // Inverting an encoded channel negates its axis: x = 0.5 is stored as 0.75 and becomes 0.25,
    // which decodes to -0.5.
    switch (flipChannel) {
    case kFlipInvertRed: out.r = 1 - out.r; break;
    case kFlipInvertGreen: out.g = 1 - out.g; break;
    case kFlipRedGreen: std::swap(out.r, out.g); break;
    default: break;
    }
    return out;
}

void NormalsPass::evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const {
    if (!context.intersection) return;
    out = encodeNormal(context, surface);
    if (!alphaPass) return;
    Color alpha = colorBlack;
    // A pass that does not override shading has no colour of its own to give, so the surface is
    // shaded normally for its alpha.
    if (alphaPass->overridesShading)
        alphaPass->evaluate(context, surface, alpha);
    else if (surface)
        surface->shade(context, alpha);
    out.a = alpha.a;
}

NormalsWithStencilPass::NormalsWithStencilPass(int32_t space, bool faceTangents, bool useBump, int32_t flipChannel,
                                               const Color* stencilColor, IntersectionExtraDataHandler& handler)
    : NormalsPass(space, faceTangents, useBump, flipChannel, nullptr, handler), stencilColor(stencilColor) {}

void NormalsWithStencilPass::evaluate(ShaderContext& context, const SurfaceShaderInterface* surface,
                                      Color& out) const {
    if (!context.intersection) return;
    const bool stencil = (context.intersection->flags & Intersection::kFlagStencil) != 0;
    out = stencil && stencilColor ? *stencilColor : encodeNormal(context, surface);
    // Written last because both sources above bring an alpha of their own.
    out.a = stencil ? 0.0f : 1.0f;
}

DepthPass::DepthPass(float scale, float offset, IntersectionExtraDataHandler& handler)
    : RenderPass("tpDispacement"), scale(scale), offset(offset) {
    overridesShading = true;
    targetSlot = handler.define(kTargetIntersectionSlot, static_cast<int32_t>(sizeof(Intersection)));
    slotNames.insert(kTargetIntersectionSlot);
}

void DepthPass::evaluate(ShaderContext& context, const SurfaceShaderInterface*, Color& out) const {
    Intersection target;
    // There is no fallback to the hit itself here: its distance would be 0 and would bake as
    // offset * scale, like a real contact. Success also implies that the context has an
    // intersection.
    if (!storedTargetIntersection(targetSlot, context, target)) {
        out = colorBlack;
        return;
    }
    const Vec3<float> d = context.intersection->position - target.position;
    const float side = d.dot(target.normal) >= 0 ? 1.0f : -1.0f;
    // With offset 1 and scale 0.25, a point 2 units in front gives (2 + 1) * 0.25 = 0.75 and one 2
    // units behind gives (-2 + 1) * 0.25 = -0.25.
    const float v = (d.length() * side + offset) * scale;
    out = Color(v, v, v, v);
}

} // namespace kx
