/*
 * Finds where a hit point lies at a given shutter time by visiting its primitive. Only the motion
 * triangle visit asks the blur handler for corners; the other visits copy the stored position.
 * positionAtTime runs that visitor with the process-wide handler, and positionMovesWithTime runs a
 * second visitor that only classifies the primitive.
 */
#include "scene/motion/MotionHitInterpolator.h"

#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/MotionTriangle.h"
#include "scene/TrianglePrimitive.h"
#include "scene/motion/MotionBlurHandler.h"

namespace kx {

MotionHitInterpolator::MotionHitInterpolator(const Intersection* hit, float time, const MotionBlurHandler& handler)
    : hit(hit), time(time), handler(handler) {}

bool MotionHitInterpolator::visitPoint(const Point&) {
    result = hit->position;
    return true;
}

bool MotionHitInterpolator::visitCylinder(const Cylinder&) {
    result = hit->position;
    return true;
}

bool MotionHitInterpolator::visitTriangle(const Triangle&) {
    result = hit->position;
    return true;
}

bool MotionHitInterpolator::visitMotionTriangle(const MotionTriangle& triangle) {
    Vec3<float> corners[3];
    // The instance comes from the motion triangle itself, so hit->instance is not read here.
    handler.getPositionsAtTime(*triangle.triangle, *triangle.instance, time, corners);
    result = interpolateBarycentric(corners[0], corners[1], corners[2], hit->barycentric);
    return true;
}

namespace {

// Which of the primitive kinds the interpolator moves.
class MovingPrimitive final : public PrimitiveVisitor {
public:
    bool visitPoint(const Point&) override { return false; }
    bool visitCylinder(const Cylinder&) override { return false; }
    // Must agree with the interpolator: a kind that moves there but returns false here would be
    // treated as still by callers that ask first.
    bool visitMotionTriangle(const MotionTriangle&) override { return true; }
    bool visitTriangle(const Triangle&) override { return false; }
};

} // namespace

bool positionMovesWithTime(const Intersection& hit) {
    if (!hit.primitive) return false;
    MovingPrimitive visitor;
    return hit.primitive->accept(visitor);
}

Vec3<float> positionAtTime(const Intersection& hit, float time) {
    if (!hit.primitive) return hit.position;
    MotionHitInterpolator interpolator(&hit, time, MotionBlurHandler::instance());
    // If the primitive does not accept the visitor, the result is ignored and the stored position
    // is returned.
    return hit.primitive->accept(interpolator) ? interpolator.result : hit.position;
}

} // namespace kx
