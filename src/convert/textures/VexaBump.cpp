/*
 * Turns a height input into a tilted normal by sampling it on both sides of the shaded point along
 * two tangents. The 2D bump shifts the context's UV offset for each sample, the 3D bump moves the
 * hit position, and the input is evaluated again each time. Both change state that the rest of the
 * shading shares, so a guard restores it before the normal and the depth are read. The two height
 * differences then go to tilt, which adds them along the tangents. Each block offers the result in
 * camera and in world space.
 */
#include "convert/textures/VexaBump.h"

#include "convert/textures/VexaTexture3dNode.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/hit/Intersection.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kx {

namespace {

// n + depth·(gu·Tu + gv·Tv), normalised when its squared length reaches
// `cutoff`, else (0, 0, 1); n unchanged for a flat slope or a depth near 0.
template <typename Depth>
Vec3<float> tilt(const Vec3<float>& n, float gu, float gv, const Vec3<float>& tu, const Vec3<float>& tv,
                 Depth&& depthOf, float cutoff) {
    // The depth arrives as a callable so that its input is evaluated only for a slope that is not
    // flat. The early returns hand back n as it came, without normalising it.
    if (std::fabs(gu) < 1e-4f && std::fabs(gv) < 1e-4f) return n;
    const float depth = depthOf();
    if (std::fabs(depth) < 1e-4f) return n;
    const Vec3<float> r = n + (tu * gu + tv * gv) * depth;
    const float lengthSquared = r.lengthSquared();
    // The cutoff keeps the division away from a length near 0, which occurs when the tilt cancels
    // the normal.
    if (lengthSquared >= cutoff) return r * (1.0f / std::sqrt(lengthSquared));
    return Vec3<float>(0, 0, 1);
}

// Puts back a context's UV offset at scope exit.
class UVOffsetGuard {
public:
    // The offset is saved at construction, so the guard must exist before the first change.
    // Copying is disabled because a second guard would restore the offset again at another time.
    explicit UVOffsetGuard(ShaderContext& context) : context(context), saved(context.uvOffset) {}
    ~UVOffsetGuard() { context.uvOffset = saved; }
    UVOffsetGuard(const UVOffsetGuard&) = delete;
    UVOffsetGuard& operator=(const UVOffsetGuard&) = delete;
    [[nodiscard]] const Vec2<float>& outer() const { return saved; }

private:
    ShaderContext& context;
    Vec2<float> saved;
};

// Puts back the hit position at scope exit.
class HitPositionGuard {
public:
    // Holds a reference to the hit, which must outlive the guard.
    explicit HitPositionGuard(Intersection& hit) : hit(hit), saved(hit.position) {}
    ~HitPositionGuard() { hit.position = saved; }
    HitPositionGuard(const HitPositionGuard&) = delete;
    HitPositionGuard& operator=(const HitPositionGuard&) = delete;

private:
    Intersection& hit;
    Vec3<float> saved;
};

} // namespace

VexaBump2d::VexaBump2d(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    // The flag chooses which space the node's normal and tangent inputs are linked from; the
    // height input is the same for both.
    addNode("outNormal", std::make_unique<BumpNode>(false));
    addNode("outNormalWorld", std::make_unique<BumpNode>(true));
}

bool VexaBump2d::BumpNode::init(ShaderBlock& block) {
    InputLinker link(block);
    link(bumpValue, linkFloatInput, "bumpValue")(bumpDepth, linkFloatInput, "bumpDepth");
    link(normal, linkVec3Input, world ? "normalWorld" : "normalCamera");
    link(tangentU, linkVec3Input, world ? "tangentUWorld" : "tangentUCamera");
    link(tangentV, linkVec3Input, world ? "tangentVWorld" : "tangentVCamera");
    link(uvCoord, linkVec2Input, "uvCoord")(uvFilterSize, linkVec2Input, "uvFilterSize");
    link(bumpFilter, linkFloatInput, "bumpFilter")(bumpFilterOffset, linkFloatInput, "bumpFilterOffset");
    link(provide3dInfo, linkFloatInput, "provide3dInfo")(adjustEdges, linkFloatInput, "adjustEdges");
    return link.ok();
}

template <bool Secondary>
Vec3<float> VexaBump2d::BumpNode::bump(ShaderContext& context) const {
    auto floatOf = [&context](const ShaderNode* n) {
        return Secondary ? n->calcFloatSecondary(context) : n->calcFloat(context);
    };
    auto vec3Of = [&context](const ShaderNode* n) {
        return Secondary ? n->evalVec3Secondary(context) : n->evalVec3(context);
    };
    const Vec2<float> uv = Secondary ? uvCoord->evalVec2Secondary(context) : uvCoord->evalVec2(context);
    const float u = uv.x;
    const float v = uv.y;
    // Border handling applies only to a point inside the unit square. adjustEdges is last in the
    // chain, so it is not evaluated for other points.
    const bool edge = u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f && adjustEdges->calcBool(context);

    const Vec2<float> w = (Secondary ? uvFilterSize->evalVec2Secondary(context) : uvFilterSize->evalVec2(context)) * 2.0f;
    const float filter = floatOf(bumpFilter);
    const float filterOffset = floatOf(bumpFilterOffset);
    // The step is divided by below, so a filter of 0 still has to leave a small positive distance.
    const float du = static_cast<float>(std::max(static_cast<double>(w.x * filter + filterOffset), 1e-5));
    const float dv = static_cast<float>(std::max(static_cast<double>(w.y * filter + filterOffset), 1e-5));
    float fu = 0.02f;
    float fv = 0.02f;

    Vec3<float> tu;
    Vec3<float> tv;
    float h1, h2, h3, h4;
    {
        // Each sample makes the upstream coordinate read the sample point,
        // whatever offset an outer lookup had set.
        UVOffsetGuard guard(context);
        const Vec2<float> outer = guard.outer();
        auto heightAt = [&context, &outer, this, u, v, &floatOf](float su, float sv) {
            // The shift is relative to the point being shaded and comes on top of the outer
            // offset, so nested bumps add up.
            context.uvOffset = outer + Vec2<float>(su - u, sv - v);
            return floatOf(bumpValue);
        };
        float su = u - du;
        if (edge && su < 0.0f) {
            su = 0.0f;
            // The sample stops at the border, and fu shrinks by the share of the full span 2 * du
            // that is left. With u = 0.01 and du = 0.02 that is 0.75, so fu becomes 0.015.
            fu = (u / du + 1.0f) * 0.5f * 0.02f;
        }
        h1 = heightAt(su, v);
        // The tangents are read while the first sample's offset is still set; the normal and the
        // depth are read after the guard has restored it. Moving these calls can change what the
        // inputs return.
        tu = vec3Of(tangentU);
        tv = vec3Of(tangentV);
        su = u + du;
        if (edge && su > 1.0f) {
            su = 1.0f;
            // Multiplies the current fu rather than 0.02, so a step that crosses both borders is
            // reduced twice: u = 0.5 and du = 1 give 0.015 and then 0.01125.
            fu = fu * ((1.0f - u) / du + 1.0f) * 0.5f;
        }
        h2 = heightAt(su, v);
        float sv = v - dv;
        if (edge && sv < 0.0f) {
            sv = 0.0f;
            fv = (v / dv + 1.0f) * 0.5f * 0.02f;
        }
        h3 = heightAt(u, sv);
        sv = v + dv;
        if (edge && sv > 1.0f) {
            sv = 1.0f;
            fv = fv * ((1.0f - v) / dv + 1.0f) * 0.5f;
        }
        h4 = heightAt(u, sv);
    }
    const Vec3<float> n = vec3Of(normal);
    // The lower sample minus the upper one, so the normal leans away from rising height.
    const float gu = (h1 - h2) * fu / du;
    const float gv = (h3 - h4) * fv / dv;
    return tilt(n, gu, gv, tu, tv, [&] { return floatOf(bumpDepth); }, 1e-8f);
}

// bump is defined in this file only, so both forms are instantiated here for callers elsewhere.
template Vec3<float> VexaBump2d::BumpNode::bump<false>(ShaderContext&) const;
template Vec3<float> VexaBump2d::BumpNode::bump<true>(ShaderContext&) const;

VexaBump3d::VexaBump3d(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outNormal", std::make_unique<BumpNode>(false));
    addNode("outNormalWorld", std::make_unique<BumpNode>(true));
}

bool VexaBump3d::BumpNode::init(ShaderBlock& block) {
    InputLinker link(block);
    link(bumpValue, linkFloatInput, "bumpValue")(bumpDepth, linkFloatInput, "bumpDepth");
    link(normal, linkVec3Input, world ? "normalWorld" : "normalCamera");
    link(tangentU, linkVec3Input, world ? "tangentUWorld" : "tangentUCamera");
    link(tangentV, linkVec3Input, world ? "tangentVWorld" : "tangentVCamera");
    link(pixelAngle, linkFloatInput, "pixelAngle")(bumpFilter, linkFloatInput, "bumpFilter");
    link(bumpFilterOffset, linkFloatInput, "bumpFilterOffset")(pointWorld, linkVec3Input, "pointWorld");
    link(rayOrigin, linkVec3Input, "rayOrigin")(rayDistance, linkFloatInput, "rayDistance");
    return link.ok();
}

Vec3<float> VexaBump3d::BumpNode::calcVec3(ShaderContext& context) const {
    // The point and the tangents are read before the hit is moved; the sample positions are all
    // built from these values.
    const Vec3<float> p0 = pointWorld->evalVec3(context);
    (void)rayOrigin->evalVec3(context);
    const float distance = rayDistance->calcFloat(context);
    const float angle = pixelAngle->calcFloat(context);
    const float filter = bumpFilter->calcFloat(context);
    // Half the width the pixel angle covers at this distance, scaled by the filter. An angle of
    // 0.001 at distance 100 with filter 1 and no offset gives 0.05.
    const float h = 0.5f * angle * distance * filter + bumpFilterOffset->calcFloat(context);
    const Vec3<float> tu = tangentU->evalVec3(context);
    const Vec3<float> tv = tangentV->evalVec3(context);

    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
    // Without a hit there is no position to move: the slope is flat.
    if (context.intersection) {
        Intersection& hit = *context.intersection;
        HitPositionGuard guard(hit);
        auto heightAt = [&](const Vec3<float>& p) {
            // The height changes between samples only as far as the inputs behind bumpValue read
            // the hit position.
            hit.position = p;
            return bumpValue->calcFloat(context);
        };
        s1 = heightAt(p0 - tu * h);
        s2 = heightAt(p0 + tu * h);
        s3 = heightAt(p0 - tv * h);
        s4 = heightAt(p0 + tv * h);
    }
    const Vec3<float> n = normal->evalVec3(context);
    float du = s1 - s2;
    float dv = s3 - s4;
    // Dividing by the step makes the slope independent of its size: h = 0.05 gives a scale of 2.
    // Below the limit the raw differences stay, and at h = 0 all four samples coincide, so the
    // normal is returned as it is.
    if (h >= 1e-4f) {
        const float scale = 0.1f / h;
        du *= scale;
        dv *= scale;
    }
    return tilt(n, du, dv, tu, tv, [&] { return bumpDepth->calcFloat(context); }, 1e-4f);
}

} // namespace kx
