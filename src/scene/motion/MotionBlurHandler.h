// Where geometry is during the shutter interval: the process-wide motion
// blur handler with its step count, camera and screen projection, and the
// questions the grid, the shading context and the samplers ask of it.
#pragma once

#include "core/Matrix.h"
#include "core/Vec.h"
#include "scene/Primitive.h"

#include <cstdint>

namespace kx {

class Camera;
class Instance;
class Triangle;
struct Intersection;

// The shutter is divided into `steps` equal motion steps. Step 0 is the
// shutter-open state (an instance's objectToWorld and the vertex positions);
// step s >= 1 takes entry s - 1 of the instance's motion matrices, of its
// shape's vertex motion vectors and of the camera's world-to-camera motion
// matrices, each list either empty or holding one entry per step.
//
// init runs on one thread before rendering; every query only reads and may
// run on all render threads at once. Until init succeeds nothing moves and
// every motion answer is zero.
class MotionBlurHandler {
public:
    // A hit's world-space motion over the shutter, per primitive kind.
    class MotionVectorExtractor final : public PrimitiveVisitor {
    public:
        MotionVectorExtractor(const MotionBlurHandler& handler, const Intersection* hit)
            : handler(handler), hit(hit) {}

        // Zero: points do not move.
        bool visitPoint(const Point& point) override;
        // The hit point carried by the instance's last motion matrix and the
        // camera's last motion matrix.
        bool visitCylinder(const Cylinder& cylinder) override;
        // On the wrapped triangle, as visitTriangle.
        bool visitMotionTriangle(const MotionTriangle& triangle) override;
        // The hit's barycentric point at the last step minus at step 0.
        bool visitTriangle(const Triangle& triangle) override;

        const MotionBlurHandler& handler;
        const Intersection* hit;
        Vec3<float> result;

    private:
        bool extractTriangle(const Triangle& triangle);
    };

    // Disabled, no camera, no steps: the state at load.
    MotionBlurHandler() = default;

    // The one handler of the process, zeroed at load.
    static MotionBlurHandler& instance();

    // Sets the step count, camera (not owned; must outlive the run) and
    // enabled flag, and derives the projection and pixel scale from two
    // camera rays and the resolution in pixels. False, with an ERROR on
    // channel 0 and the handler unchanged, for fewer than one step or no
    // camera.
    [[nodiscard]] bool init(int32_t steps, const Camera* camera, int32_t width, int32_t height, bool enabled);

    // True when the instance carries the motion-blur render flag and it,
    // its shape's vertices or the camera have motion; always false before
    // init.
    [[nodiscard]] bool isMoving(const Instance& instance) const;

    // World positions of the triangle's corners 0, 1, 2 at step s (0 to
    // steps). Only after init.
    void getPositionsAtStep(const Triangle& triangle, const Instance& instance, int32_t step,
                            Vec3<float> out[3]) const;
    // World positions at shutter time t in [0, 1], linear between the two
    // steps around t; the step-0 positions before init.
    void getPositionsAtTime(const Triangle& triangle, const Instance& instance, float time,
                            Vec3<float> out[3]) const;

    // The projection of a camera-space point divided by the point's own z.
    [[nodiscard]] Vec3<float> projectToScreen(const Vec3<float>& p) const {
        const Vec3<float> q = mtx4TransformPoint(projection, p);
        return Vec3<float>(q.x / p.z, q.y / p.z, q.z / p.z);
    }

    // How far the hit point moves over the shutter, world space; zero when
    // its instance does not move.
    [[nodiscard]] Vec3<float> getMotionVector(const Intersection& hit) const;
    // The start and end of the hit point's image motion relative to its own
    // image position, in pixels: (start x, start y, end x, end y). The motion
    // is taken as symmetric about the hit. All zero without motion, and then
    // neither camera nor projection is read.
    [[nodiscard]] Vec4 getScreenMotion(const Intersection& hit) const;
    // Half of end minus start of getScreenMotion.
    [[nodiscard]] Vec2<float> getScreenMotionVector(const Intersection& hit) const;

    [[nodiscard]] bool isEnabled() const { return enabled; }
    [[nodiscard]] const Camera* getCamera() const { return camera; }
    [[nodiscard]] int32_t getSteps() const { return steps; }
    [[nodiscard]] float getStepLength() const { return stepLength; }
    [[nodiscard]] const Mtx4<float>& getProjection() const { return projection; }
    [[nodiscard]] float getPixelScaleX() const { return pixelScaleX; }
    [[nodiscard]] float getPixelScaleY() const { return pixelScaleY; }

private:
    // Adds the camera's motion at step index k (entry k) to a world point.
    [[nodiscard]] Vec3<float> addCameraMotion(const Vec3<float>& p, uint64_t k) const;

    bool enabled = false;
    const Camera* camera = nullptr;
    int32_t steps = 0;
    float stepLength = 0.0f;
    Mtx4<float> projection{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    float pixelScaleX = 0.0f;
    float pixelScaleY = 0.0f;
};

} // namespace kx
