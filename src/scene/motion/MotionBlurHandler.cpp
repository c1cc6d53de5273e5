/*
 * Answers where triangle corners and hit points are during the shutter, and how far a hit moves in
 * world space and in pixels. init has to succeed first, since it stores the step count and camera
 * and builds the projection and pixel scale used by the screen queries. getPositionsAtStep is the
 * base: getPositionsAtTime blends two of its results, and the extractor subtracts step 0 from the
 * last step. getMotionVector reaches the extractor through the primitive's accept, and
 * getScreenMotion projects the vector it returns.
 */
#include "scene/motion/MotionBlurHandler.h"

#include "core/Log.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/MotionTriangle.h"
#include "scene/Camera.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"

#include <algorithm>

namespace kx {

namespace {

// Entry k of a per-step list, or its last entry when the producer of the
// motion data gave fewer entries than steps: reading past the list would
// take another object's memory for a position.
uint64_t stepEntry(uint64_t k, uint64_t count) { return std::min(k, count - 1); }

} // namespace

MotionBlurHandler& MotionBlurHandler::instance() {
    static MotionBlurHandler handler;
    return handler;
}

bool MotionBlurHandler::init(int32_t newSteps, const Camera* newCamera, int32_t width, int32_t height,
                             bool newEnabled) {
    // Every step lookup divides the shutter by the step count and reads entry
    // step - 1, so a count below one cannot describe motion.
    if (newSteps < 1) {
        printMessage(ERROR, kChannelGeometry, "Motion blur needs at least one motion step, got %d", newSteps);
        return false;
    }
    if (!newCamera) {
        printMessage(ERROR, kChannelGeometry, "Motion blur needs a camera");
        return false;
    }
    steps = newSteps;
    camera = newCamera;
    enabled = newEnabled;
    stepLength = 1.0f / static_cast<float>(steps);

    // The view frustum through the image corners (0, 0) and (1, 1) at the
    // distance of a unit ray, in camera space.
    Ray corner0;
    Ray corner1;
    camera->generateRay(Vec2<float>(0.0f, 0.0f), Vec2<float>(0.5f, 0.5f), corner0);
    camera->generateRay(Vec2<float>(1.0f, 1.0f), Vec2<float>(0.5f, 0.5f), corner1);
    const Mtx4<float>& worldToCamera = camera->getWorldToObject();
    const Vec3<float> p0 = mtx4TransformPoint(worldToCamera, corner0.origin + corner0.direction);
    const Vec3<float> p1 = mtx4TransformPoint(worldToCamera, corner1.origin + corner1.direction);
    const float l = p0.x;
    const float r = p1.x;
    const float b = p0.y;
    const float t = p1.y;
    const float n = p0.z;
    // The far plane lies at twice the corner's depth, so f - n is nonzero when both corners share
    // a nonzero depth. With n = 1 and f = 2 the depth terms are 3 and -4, which map z = 1 to -1
    // and z = 2 to 1 after the division by z.
    const float f = 2.0f * p1.z;
    projection = Mtx4<float>(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    projection(0, 0) = 2.0f * n / (r - l);
    projection(0, 2) = -(r + l) / (r - l);
    projection(1, 1) = 2.0f * n / (t - b);
    projection(1, 2) = -(t + b) / (t - b);
    projection(2, 2) = (n + f) / (f - n);
    projection(2, 3) = -2.0f * f * n / (f - n);
    projection(3, 2) = 1.0f;

    // Needs the finished projection. The corner p1 projects to 1 on each axis when both corners
    // share a depth, so a width of 1920 gives 1/960 screen units per pixel.
    const Vec3<float> q = projectToScreen(p1);
    pixelScaleX = q.x / (0.5f * static_cast<float>(width));
    pixelScaleY = q.y / (0.5f * static_cast<float>(height));
    return true;
}

bool MotionBlurHandler::isMoving(const Instance& instance) const {
    // Before init there are no steps to move through.
    if (steps < 1) return false;
    if (!instance.renderFlags.isVisible(RenderStats::kMotionBlur)) return false;
    if (instance.hasMotion()) return true;
    if (instance.shape && instance.shape->vertexList && instance.shape->vertexList->getMotionStepCount() > 0)
        return true;
    // Camera motion alone makes every instance with the flag count as moving.
    return camera && camera->hasMotion();
}

// Expresses camera motion as an opposite shift of the point, so that the shutter-open camera sees
// the result where the moved camera would see p. An unrotated camera that moves by +1 in x shifts
// a still point by -1. The difference is a direction, so it goes back to world space without
// translation.
Vec3<float> MotionBlurHandler::addCameraMotion(const Vec3<float>& p, uint64_t k) const {
    if (!camera || !camera->hasMotion()) return p;
    const Mtx4<float>& moved = camera->getMotionMatrix(stepEntry(k, camera->getMotionMatrices().size()));
    const Vec3<float> shift = mtx4TransformPoint(moved, p) - mtx4TransformPoint(camera->getWorldToObject(), p);
    return p + mtx4TransformVector(camera->getObjectToWorld(), shift);
}

void MotionBlurHandler::getPositionsAtStep(const Triangle& triangle, const Instance& instance, int32_t step,
                                           Vec3<float> out[3]) const {
    if (step <= 0) {
        for (unsigned c = 0; c < 3; ++c)
            out[c] = mtx4TransformPoint(instance.getObjectToWorld(), triangle.getPosition(c));
        return;
    }
    // Step 3 reads entry 2; if a list holds only two entries, stepEntry returns 1 and the last
    // known motion is held.
    const uint64_t k = static_cast<uint64_t>(step - 1);
    const uint64_t vectorSteps = triangle.shape->vertexList->getMotionStepCount();
    const Mtx4<float>& m = instance.hasMotion()
                               ? instance.getMotionMatrix(stepEntry(k, instance.getMotionMatrices().size()))
                               : instance.getObjectToWorld();
    for (unsigned c = 0; c < 3; ++c) {
        Vec3<float> p = triangle.getPosition(c);
        // The test also keeps stepEntry from computing count - 1 on a zero count, which would wrap
        // around.
        if (vectorSteps > 0) p += triangle.getMotionVector(c, stepEntry(k, vectorSteps));
        // The order matters: vertex motion is in object space, the instance matrix takes it to
        // world space, and the camera shift expects a world point.
        out[c] = addCameraMotion(mtx4TransformPoint(m, p), k);
    }
}

void MotionBlurHandler::getPositionsAtTime(const Triangle& triangle, const Instance& instance, float time,
                                           Vec3<float> out[3]) const {
    if (steps < 1) {
        // Before init nothing moves.
        getPositionsAtStep(triangle, instance, 0, out);
        return;
    }
    // N t truncated, kept inside the shutter so that t = 1 ends on the last
    // step instead of past it.
    int32_t i = static_cast<int32_t>(static_cast<float>(steps) * time);
    i = std::clamp(i, 0, steps - 1);
    Vec3<float> a[3];
    Vec3<float> b[3];
    getPositionsAtStep(triangle, instance, i, a);
    getPositionsAtStep(triangle, instance, i + 1, b);
    // With 4 steps and time 0.6, i is 2, the interval runs from 0.5 to 0.75 and w is 0.4, so the
    // result is 0.4 of step 3 plus 0.6 of step 2.
    const float start = static_cast<float>(i) * stepLength;
    const float end = static_cast<float>(i + 1) * stepLength;
    const float w = (time - start) / (end - start);
    for (unsigned c = 0; c < 3; ++c) out[c] = b[c] * w + a[c] * (1.0f - w);
}

Vec3<float> MotionBlurHandler::getMotionVector(const Intersection& hit) const {
    if (!hit.instance || !hit.primitive || !isMoving(*hit.instance)) return Vec3<float>();
    MotionVectorExtractor extractor(*this, &hit);
    if (!hit.primitive->accept(extractor)) return Vec3<float>();
    return extractor.result;
}

Vec4 MotionBlurHandler::getScreenMotion(const Intersection& hit) const {
    const Vec3<float> m = getMotionVector(hit);
    // Written as a negated comparison so that a NaN vector also returns zero. Before init the
    // motion is zero, so this return also keeps the null camera from being used below.
    if (!(m.dot(m) > 0.0f)) return Vec4(0, 0, 0, 0);
    const Mtx4<float>& c = camera->getWorldToObject();
    const Vec3<float> mc = mtx4TransformVector(c, m);
    const Vec3<float> pc = mtx4TransformPoint(c, hit.position);
    const auto toPixels = [&](const Vec3<float>& p) {
        const Vec3<float> s = projectToScreen(p);
        return Vec2<float>(s.x / pixelScaleX, s.y / pixelScaleY);
    };
    // The hit is the middle of the path, so start to end spans twice the world motion. At constant
    // depth a motion of 4 pixels in x gives -4 and 4, which getScreenMotionVector halves back to
    // 4.
    const Vec2<float> start = toPixels(pc - mc);
    const Vec2<float> end = toPixels(pc + mc);
    const Vec2<float> centre = toPixels(pc);
    return Vec4(start.x - centre.x, start.y - centre.y, end.x - centre.x, end.y - centre.y);
}

Vec2<float> MotionBlurHandler::getScreenMotionVector(const Intersection& hit) const {
    const Vec4 motion = getScreenMotion(hit);
    return Vec2<float>((motion.e2 - motion.e0) * 0.5f, (motion.e3 - motion.e1) * 0.5f);
}

bool MotionBlurHandler::MotionVectorExtractor::visitPoint(const Point&) {
    result = Vec3<float>();
    return true;
}

bool MotionBlurHandler::MotionVectorExtractor::visitCylinder(const Cylinder&) {
    const Instance& instance = *hit->instance;
    // getMotionVector calls the extractor only when isMoving holds, which requires at least one
    // step, so this index cannot go below zero.
    const uint64_t last = static_cast<uint64_t>(handler.steps - 1);
    const Vec3<float> p = hit->position;
    Vec3<float> q = p;
    if (instance.hasMotion()) {
        const Mtx4<float>& m = instance.getMotionMatrix(stepEntry(last, instance.getMotionMatrices().size()));
        // The hit position is treated as a shutter-open point: it goes back to object space
        // through the rest matrix, then forward through the last motion matrix.
        q = mtx4TransformPoint(m, mtx4TransformPoint(instance.getWorldToObject(), p));
    }
    result = handler.addCameraMotion(q, last) - p;
    return true;
}

bool MotionBlurHandler::MotionVectorExtractor::visitMotionTriangle(const MotionTriangle& triangle) {
    return extractTriangle(*triangle.triangle);
}

bool MotionBlurHandler::MotionVectorExtractor::visitTriangle(const Triangle& triangle) {
    return extractTriangle(triangle);
}

bool MotionBlurHandler::MotionVectorExtractor::extractTriangle(const Triangle& triangle) {
    const Instance& instance = *hit->instance;
    Vec3<float> start[3];
    Vec3<float> end[3];
    handler.getPositionsAtStep(triangle, instance, 0, start);
    handler.getPositionsAtStep(triangle, instance, handler.steps, end);
    // The same barycentric weights at both ends follow one point of the surface. Only the end
    // states count, so a triangle that returns to its starting place gives zero whatever it did in
    // between.
    result = interpolateBarycentric(end[0], end[1], end[2], hit->barycentric) -
             interpolateBarycentric(start[0], start[1], start[2], hit->barycentric);
    return true;
}

} // namespace kx
