/*
 * Looks from a target point along its normal, outwards and inwards, for a surface of an allowed
 * instance and rewrites the intersection to that surface. transfer drives the search:
 * castSourceRay steps one ray past surfaces it may not use, preferFront settles between the two
 * directions, and finishTransfer converts the winner or applies the mismatch settings. With
 * envelopes the same cast runs first against the envelope instances, and the point found there
 * becomes the start of the source casts. A ray and its hit belong together throughout, because the
 * distance counts from the ray's current origin, which moves past every rejected surface.
 */
#include "frontend/SurfaceTransferSearch.h"

#include "raytrace/CompleteGrid.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "sampling/IntersectionConverterVisitors.h"
#include "scene/Primitive.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

namespace kx {

namespace {

// Added past a rejected hit before the next cast along the same line.
constexpr float kPassThroughStep = 0.0001f;

// A negative distance is what marks a miss; the other fields of such a hit may still describe a
// rejected surface. Distance 0 counts as a hit.
bool hasHit(const RayHit& hit) { return hit.distance >= 0.0f; }

} // namespace

SurfaceTransferSearch::SurfaceTransferSearch(const SurfaceTransferSettingsBase& transferSettings,
                                             const RenderSettingsBase& renderSettings)
    : transferSettings(transferSettings), renderSettings(renderSettings) {}

Vec3<float> SurfaceTransferSearch::interpolatedHitNormal(const RayHit& hit) {
    if (!hit.primitive || !hit.instance) return Vec3<float>();
    // The visitor leaves its answer in `result`, so the value returned by accept is dropped.
    NormalInterpolater interpolater(hit);
    static_cast<void>(hit.primitive->accept(interpolater));
    return interpolater.result;
}

bool SurfaceTransferSearch::isInSet(const RayHit& hit, const std::set<const Instance*>& instances) {
    return hit.instance && instances.count(hit.instance) != 0;
}

bool SurfaceTransferSearch::preferFront(const RayHit& back, const RayHit& front, const Vec3<float>& reference,
                                        int selectionMode) {
    // Outside these three modes the back hit is taken, even if it missed and the front ray found
    // something.
    if (selectionMode != SurfTransSelectDistance && selectionMode != SurfTransSelectNormal &&
        selectionMode != SurfTransSelectFlippedNormal)
        return false;
    if (!hasHit(front)) return false;
    if (!hasHit(back)) return true;
    // Facing decides only when exactly one side agrees with the reference; otherwise the nearer
    // hit wins and a tie goes to the back. A front hit at 0.3 facing away loses here to a back hit
    // at 0.5 facing along the reference.
    if (selectionMode == SurfTransSelectNormal) {
        const bool frontFaces = interpolatedHitNormal(front).dot(reference) > 0.0f;
        const bool backFaces = interpolatedHitNormal(back).dot(reference) > 0.0f;
        if (frontFaces != backFaces) return frontFaces;
    }
    return front.distance < back.distance;
}

void SurfaceTransferSearch::castSourceRay(Ray& ray, RayHit& hit, const Vec3<float>& origin,
                                          const Vec3<float>& direction, float range, float bias,
                                          const Vec3<float>& reference, const std::set<const Instance*>& allowed,
                                          RenderContext& context) const {
    hit.distance = -1.0f;
    if (!(range > 0.0f) || !context.grid) return;
    ray.origin = origin + direction * bias;
    ray.direction = direction;
    // The setting counts the surfaces that may be passed through: 0 still gives one cast, 3 gives
    // four.
    const unsigned casts = renderSettings.maxRayDepth.get() + 1u;
    for (unsigned cast = 1; cast <= casts; ++cast) {
        ray.assignSerial();
        hit = RayHit();
        if (!context.grid->intersect(ray, hit, range, context.getRayCounter()) || !hasHit(hit)) {
            hit.distance = -1.0f;
            return;
        }
        if (isInSet(hit, allowed)) {
            bool accepted = true;
            // transfer passes the target's normal as reference for both directions, so the back
            // ray is not judged by its own direction. A perpendicular normal (dot 0) is kept.
            if (transferSettings.ignoreInconsistentNormals.get() && interpolatedHitNormal(hit).dot(reference) < 0.0f) {
                accepted = false;
            } else if (transferSettings.considerTransparency.get()) {
                Intersection surface;
                // The trial conversion and the shader get a copy, which leaves `ray` as it was for
                // the step past this surface.
                Ray probe = ray;
                IntersectionConverter(hit, probe, surface, &renderSettings, nullptr).convert();
                surface.renderFlags = RenderStats::kDefault;
                const MaterialInterface* material = surface.material;
                if (material && material->surface) {
                    ShaderContext shading(&surface, &probe, &context);
                    Color t = colorBlack;
                    material->surface->transparency(shading, t);
                    // The transparency is weighed into one brightness: with a threshold of 0.5,
                    // white (1.0) is passed through and pure red (0.299) is accepted. A hit
                    // without a surface shader stays accepted.
                    accepted = !(0.299f * t.r + 0.587f * t.g + 0.114f * t.b > transferSettings.transparencyThreshold.get());
                }
            }
            if (accepted) return;
        }
        // Moves the origin just beyond the rejected surface, or the next cast could find it again:
        // a hit at 0.5 with a bias of 0.01 advances it by 0.5101.
        ray.origin += ray.direction * (renderSettings.bias.get() + hit.distance + kPassThroughStep);
        // Matters when the casts run out, since the last rejected hit would otherwise be read as
        // found.
        hit.distance = -1.0f;
    }
}

bool SurfaceTransferSearch::finishTransfer(const RayHit& hit, Ray& ray, Intersection& intersection,
                                           RenderContext& context) const {
    if (!hasHit(hit)) {
        // The stencil setting comes before the mismatch mode. In both cases that return true the
        // intersection still describes the target point.
        if (transferSettings.stencilBake.get()) {
            intersection.setStencil(true);
            return true;
        }
        if (transferSettings.mismatchMode.get() == SurfTransMismatchTarget) return true;
        intersection.setFlag(Intersection::kFlagValid, false);
        return false;
    }
    // `ray` has to be the one that produced `hit`, with the origin it had at that cast.
    IntersectionConverter(hit, ray, intersection, &renderSettings, context.objectDataCache).convert();
    return true;
}

bool SurfaceTransferSearch::transfer(Ray& ray, Intersection& intersection, RayHit& hit,
                                     const std::set<const Instance*>& sources,
                                     const std::set<const Instance*>* envelopes, RenderContext& context,
                                     EnvironmentShaderInterface* bakeEnvironment) const {
    const Vec3<float> P = intersection.position;
    const Vec3<float> N = intersection.normal;
    const float frontBias = transferSettings.frontBias.get();
    const float backBias = transferSettings.backBias.get();
    // Equal biases start the front ray just behind the target, so that a
    // source lying on it is found.
    const float f = backBias == frontBias ? -0.0001f : 0.0f;
    const float frontRange = transferSettings.frontRange.get();
    const float backRange = transferSettings.backRange.get();
    const int selection = transferSettings.selectionMode.get();

    Ray front;
    Ray back;
    // The casts move their origins, so they run on local rays; the caller's ray lends only its
    // differentials and time.
    for (Ray* r : {&front, &back}) {
        r->dOdx = ray.dOdx;
        r->dOdy = ray.dOdy;
        r->dDdx = ray.dDdx;
        r->dDdy = ray.dDdy;
        r->time = ray.time;
    }
    RayHit frontHit;
    RayHit backHit;
    frontHit.distance = -1.0f;
    backHit.distance = -1.0f;

    if (!envelopes) {
        // With both biases 0 the front ray starts at P - 0.0001 N and the back ray at P, so only
        // the front ray crosses the target's own plane.
        castSourceRay(front, frontHit, P, N, frontRange, f + frontBias, N, sources, context);
        castSourceRay(back, backHit, P, -N, backRange, backBias, N, sources, context);
        const bool useFront = preferFront(backHit, frontHit, N, selection);
        hit = useFront ? frontHit : backHit;
        if (finishTransfer(hit, useFront ? front : back, intersection, context)) return true;
        ray.environment = bakeEnvironment;
        return false;
    }

    front.type = RayEnvelope;
    back.type = RayEnvelope;
    // First pass: the envelope instances stand in for the sources, under the same ranges, biases
    // and rejection rules.
    castSourceRay(front, frontHit, P, N, frontRange, f + frontBias, N, *envelopes, context);
    castSourceRay(back, backHit, P, -N, backRange, backBias, N, *envelopes, context);
    const bool envelopeFront = preferFront(backHit, frontHit, N, selection);
    const RayHit& envelopeHit = envelopeFront ? frontHit : backHit;
    const Ray& envelopeRay = envelopeFront ? front : back;
    // Without an envelope hit the source search starts at the target itself. The point must be
    // worked out now, because the casts below reuse these rays and hits.
    const Vec3<float> O = hasHit(envelopeHit) ? envelopeRay.origin + envelopeRay.direction * envelopeHit.distance : P;

    front.type = RayPrimary;
    back.type = RayPrimary;
    const auto castFront = [&] { castSourceRay(front, frontHit, O, N, frontRange, f + frontBias, N, sources, context); };
    const auto castBack = [&] { castSourceRay(back, backHit, O, -N, backRange, backBias, N, sources, context); };
    bool useFront = false;
    // Inside is the cast along -N, outside the one along N. A direction that is not cast still
    // holds its envelope hit, so `useFront` must name a ray that was cast here.
    switch (transferSettings.envelopeMode.get()) {
    case SurfTransEnvelopeInsideOnly:
        castBack();
        break;
    case SurfTransEnvelopeOutsideOnly:
        castFront();
        useFront = true;
        break;
    case SurfTransEnvelopeInsideFirst:
        castBack();
        // If the second direction misses too, its negative distance carries the miss on to
        // finishTransfer.
        if (!hasHit(backHit)) {
            castFront();
            useFront = true;
        }
        break;
    case SurfTransEnvelopeOutsideFirst:
        castFront();
        useFront = true;
        if (!hasHit(frontHit)) {
            castBack();
            useFront = false;
        }
        break;
    default:
        castFront();
        castBack();
        useFront = preferFront(backHit, frontHit, N, selection);
        break;
    }
    hit = useFront ? frontHit : backHit;
    return finishTransfer(hit, useFront ? front : back, intersection, context);
}

} // namespace kx
