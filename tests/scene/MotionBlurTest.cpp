/*
 * Checks where a hit point or a triangle lies at a given time while the shutter is open, and how
 * far it moves in the world and on screen. A small scene of one camera, one triangle and one
 * instance is given motion matrices, then a handler is initialised with that camera and asked for
 * positions and motion vectors. Step 0 is the instance's own placement, and steps 1 to 4 come from
 * the motion data. The process-wide handler stays uninitialised here, so the free functions that
 * rely on it show the behaviour without motion.
 */
#include "scene/motion/MotionBlurHandler.h"

#include "pointcloud/PointCloud.h"
#include "pointcloud/PointSample.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/MotionTriangle.h"
#include "scene/CylinderPrimitive.h"
#include "scene/Instance.h"
#include "scene/PerspectiveCamera.h"
#include "scene/PointPrimitive.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"
#include "scene/motion/MotionHitInterpolator.h"
#include "MotionSampleCloud.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;

constexpr float kHalfPi = 1.5707964f;
// Steps after the start of the shutter, so neighbouring steps lie 1/4 of the shutter time apart.
constexpr int32_t kSteps = 4;

void expectNear(const V3& actual, const V3& expected, const std::string& what, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

kx::Mtx4<float> translation(float x, float y, float z) {
    kx::Mtx4<float> m;
    m.setTranslation(x, y, z);
    return m;
}

// Instance motion of step s: x = 0.1 s^2, so that the steps are unevenly
// spaced and a wrong step or weight shows.
std::vector<kx::Mtx4<float>> unevenMotion() {
    std::vector<kx::Mtx4<float>> steps;
    // x takes the values 0.1, 0.4, 0.9 and 1.6. Each matrix is a full placement, not an offset
    // from the previous one, so it repeats the instance's z of -10.
    for (int s = 1; s <= kSteps; ++s) steps.push_back(translation(0.1f * static_cast<float>(s * s), 0, -10));
    return steps;
}

// Per-vertex motion (0, k + 1, 0) for step index k, through a motion cloud.
void addVertexMotion(kx::VertexList& list) {
    scenetest::MotionSampleCloud motion(kSteps);
    kx::PointCloud& cloud = motion.cloud;
    for (uint64_t i = 0; i < list.getVertexCount(); ++i) {
        std::vector<V3> vectors;
        // Entry 0 belongs to step 1, since step 0 has no motion by definition: at step 3 a vertex
        // has moved by (0,3,0).
        for (int k = 0; k < kSteps; ++k) vectors.push_back(V3(0, static_cast<float>(k + 1), 0));
        motion.add(list.getPosition(i), std::move(vectors));
    }
    // Comes after the last sample is added and before the vertex list looks up its motion in the
    // cloud.
    cloud.buildOctree();
    // A failed ASSERT leaves this function only; the calling test carries on, with the failure
    // recorded.
    ASSERT_TRUE(list.fillMotionVectors(cloud));
}

// One curve segment from the origin to `end`, and one point at the origin.
std::unique_ptr<kx::Shape> makeCurve(const V3& end) {
    auto list = std::make_unique<kx::VertexList>(2, 1, 0, false);
    // Vertex 0 is not set and keeps its initial position at the origin, where the curve starts.
    list->setVertex(1, end, V3(0, 0, 1));
    const uint32_t ends[] = {0, 1};
    return kx::Shape::createCurves("hair", std::move(list), ends, nullptr);
}
std::unique_ptr<kx::Shape> makePoint() {
    auto list = std::make_unique<kx::VertexList>(1, 0, 0, false);
    const uint32_t one[] = {0};
    return kx::Shape::createPoints("dots", std::move(list), one, nullptr);
}

// A camera at the origin looking down -z with 90 degree fields of view, and
// the triangle (0,0,0), (1,0,0), (0,1,0) placed at z = -10.
struct MotionScene {
    explicit MotionScene(bool vertexMotion = false)
        : camera("cam", kx::Mtx4<float>(), kx::CameraEnvironment(), kHalfPi, kHalfPi, V2(0, 0), 0, 0, 1.0f, 1.0f) {
        auto list = std::make_unique<kx::VertexList>(3, 1, 0, false);
        const V3 positions[3] = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)};
        for (uint64_t i = 0; i < 3; ++i) list->setVertex(i, positions[i], V3(0, 0, 1));
        // Has to happen before the list is moved into the shape below, as the local pointer is
        // empty afterwards.
        if (vertexMotion) addVertexMotion(*list);
        const uint32_t indices[] = {0, 1, 2};
        kx::MaterialInterface* const materials[] = {nullptr};
        shape = kx::Shape::createTriangles("tri", std::move(list), indices, materials);
        // The instance gets a plain pointer, while the scene keeps ownership of the shape.
        instance = std::make_unique<kx::Instance>("inst", translation(0, 0, -10), shape.get(), nullptr,
                                                  kx::RenderStats());
    }
    [[nodiscard]] const kx::Triangle& triangle() const { return shape->triangles[0]; }

    // Gives the instance the uneven motion and initialises `h` for it.
    void startMoving(kx::MotionBlurHandler& h) {
        instance->setMotionMatrices(unevenMotion());
        // The handler keeps a pointer to the scene's camera, so the scene has to outlive it. The
        // tests therefore declare the scene first.
        ASSERT_TRUE(h.init(kSteps, &camera, 100, 100, true));
    }

    // A hit at b = (0.25, 0.5) on `primitive`, stored at the step-0 point.
    [[nodiscard]] kx::Intersection hitOn(const kx::Primitive& primitive, const V2& b = V2(0.25f, 0.5f)) const {
        kx::Intersection hit;
        hit.primitive = &primitive;
        hit.instance = instance.get();
        hit.barycentric = b;
        // The position is taken from the scene's triangle whatever primitive is passed. Callers
        // testing curves or other primitives set their own position when it matters. For the
        // default b it is (0.25, 0.5, -10): b.x weighs corner 1 and b.y corner 2.
        hit.position = instance->transformPoint(triangle().interpolatePosition(b));
        hit.flags = kx::Intersection::kFlagValid;
        return hit;
    }

    kx::PerspectiveCamera camera;
    // Declared before the instance that points to it, so it is destroyed after it.
    std::unique_ptr<kx::Shape> shape;
    std::unique_ptr<kx::Instance> instance;
};

TEST(MotionBlurHandler, UninitialisedHandlerMovesNothing) {
    MotionScene scene;
    scene.instance->setMotionMatrices(unevenMotion());
    // Looked at but not initialised, since it is shared by the process and the interpolator test
    // below depends on it staying that way.
    const kx::MotionBlurHandler& global = kx::MotionBlurHandler::instance();
    const kx::MotionBlurHandler local;
    for (const kx::MotionBlurHandler* h : {&global, &local}) {
        EXPECT_FALSE(h->isEnabled());
        EXPECT_EQ(h->getCamera(), nullptr);
        EXPECT_EQ(h->getSteps(), 0);
        EXPECT_FALSE(h->isMoving(*scene.instance)) << "even with motion matrices and the motion flag";
        const kx::Intersection hit = scene.hitOn(scene.triangle());
        EXPECT_EQ(h->getMotionVector(hit), V3());
        const kx::Vec4 screen = h->getScreenMotion(hit);
        EXPECT_EQ(screen.e0, 0.0f);
        EXPECT_EQ(screen.e2, 0.0f);
        V3 corners[3];
        // At time 0.7 an initialised handler would answer with a moved triangle; here the plain
        // placement at z = -10 must come back.
        h->getPositionsAtTime(scene.triangle(), *scene.instance, 0.7f, corners);
        EXPECT_EQ(corners[1], V3(1, 0, -10)) << "step 0 before init";
    }
}

TEST(MotionBlurHandler, InitRefusesFewerThanOneStepOrNoCamera) {
    MotionScene scene;
    struct Case {
        int32_t steps;
        bool withCamera;
        const char* message;
    };
    const Case cases[] = {
        {0, true, "[ERROR]    Motion blur needs at least one motion step, got 0\n"},
        {-3, true, "[ERROR]    Motion blur needs at least one motion step, got -3\n"},
        {2, false, "[ERROR]    Motion blur needs a camera\n"},
    };
    for (const Case& c : cases) {
        // A fresh handler for each row, so that the checks after the refusal see the initial state
        // and nothing left by another row.
        kx::MotionBlurHandler h;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(h.init(c.steps, c.withCamera ? &scene.camera : nullptr, 100, 100, true));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_FALSE(h.isEnabled()) << "a refused init changes nothing";
        EXPECT_EQ(h.getSteps(), 0);
        EXPECT_EQ(h.getCamera(), nullptr);
    }

    kx::MotionBlurHandler one;
    // The last argument switches motion blur off, yet init succeeds and stores steps and camera.
    // An initialised handler is thus not necessarily an enabled one.
    ASSERT_TRUE(one.init(1, &scene.camera, 100, 100, false));
    EXPECT_EQ(one.getSteps(), 1);
    EXPECT_FLOAT_EQ(one.getStepLength(), 1.0f);
    EXPECT_FALSE(one.isEnabled());
    EXPECT_EQ(one.getCamera(), &scene.camera);
    // 90 degrees over 100 pixels: the image half-width 1 at unit depth is 50 pixels.
    EXPECT_NEAR(one.getPixelScaleX(), 0.02f, 1e-6f);
    EXPECT_NEAR(one.getPixelScaleY(), 0.02f, 1e-6f);
    EXPECT_EQ(one.getProjection()(3, 2), 1.0f);
}

TEST(MotionBlurHandler, IsMovingNeedsTheMotionFlagAndSomeMotion) {
    struct Case {
        const char* name;
        bool flag;
        bool instanceMotion;
        bool vertexMotion;
        bool cameraMotion;
        bool moving;
    };
    // The flag is necessary but not enough: without it three kinds of motion count for nothing,
    // and with it any one of the three suffices.
    const Case cases[] = {
        {"instance motion", true, true, false, false, true},
        {"no flag", false, true, true, true, false},
        {"vertex motion", true, false, true, false, true},
        {"camera motion", true, false, false, true, true},
        {"no motion", true, false, false, false, false},
    };
    for (const Case& c : cases) {
        MotionScene scene(c.vertexMotion);
        if (c.instanceMotion) scene.instance->setMotionMatrices(unevenMotion());
        // The same matrix for every step still counts as camera motion.
        if (c.cameraMotion) scene.camera.setMotionMatrices(std::vector<kx::Mtx4<float>>(kSteps, translation(0, 0, -1)));
        // Set explicitly in both directions. The other tests rely on the flag being on in a
        // default RenderStats.
        scene.instance->renderFlags.set(kx::RenderStats::kMotionBlur, c.flag);
        kx::MotionBlurHandler h;
        ASSERT_TRUE(h.init(kSteps, &scene.camera, 100, 100, true));
        EXPECT_EQ(h.isMoving(*scene.instance), c.moving) << c.name;
    }
}

TEST(MotionBlurHandler, PositionsAtTimeInterpolateBetweenTheStepsAroundIt) {
    MotionScene scene;
    kx::MotionBlurHandler h;
    scene.startMoving(h);
    struct Case {
        float time;
        float x; // of corner 0
    };
    // At 0.3 the time in steps is 0.3 x 4 = 1.2, so the answer lies 0.2 of the way from step 1 to
    // step 2: 0.1 + 0.2 x 0.3 = 0.16. Going straight from first to last step would give 0.48
    // instead.
    const Case cases[] = {
        {0.0f, 0.0f},
        {0.3f, 0.1f + 0.2f * (0.4f - 0.1f)}, // i = 1, w = 0.2
        {0.5f, 0.4f},
        {1.0f, 1.6f}, // i = 3, w = 1: step 4, not past it
    };
    for (const Case& c : cases) {
        V3 corners[3];
        h.getPositionsAtTime(scene.triangle(), *scene.instance, c.time, corners);
        expectNear(corners[0], V3(c.x, 0, -10), "t = " + std::to_string(c.time));
        // Corner 2 keeps its y of 1, so the whole triangle moves and not just its origin.
        expectNear(corners[2], V3(c.x, 1, -10), "t = " + std::to_string(c.time));
    }
}

TEST(MotionBlurHandler, StepPositionsAddVertexAndCameraMotion) {
    MotionScene scene(true);
    // World-to-camera of step k + 1 moves the world by (0, 0, -(k + 1)).
    std::vector<kx::Mtx4<float>> cameraSteps;
    // Chosen along z while the vertices move along y, so each source of motion shows in its own
    // coordinate.
    for (int k = 0; k < kSteps; ++k) cameraSteps.push_back(translation(0, 0, -static_cast<float>(k + 1)));
    scene.camera.setMotionMatrices(cameraSteps);
    kx::MotionBlurHandler h;
    ASSERT_TRUE(h.init(kSteps, &scene.camera, 100, 100, true));
    V3 corners[3];
    h.getPositionsAtStep(scene.triangle(), *scene.instance, 0, corners);
    expectNear(corners[1], V3(1, 0, -10), "step 0 is the shutter-open state");
    h.getPositionsAtStep(scene.triangle(), *scene.instance, 3, corners);
    // The vertex motion adds 3 to y, and the camera takes 3 from the z of -10. The instance has no
    // motion matrices here and stays in place.
    expectNear(corners[1], V3(1, 3, -13), "step 3");
    h.getPositionsAtStep(scene.triangle(), *scene.instance, 4, corners);
    expectNear(corners[2], V3(0, 5, -14), "step 4");
}

TEST(MotionBlurHandler, MotionVectorsPerPrimitiveKind) {
    MotionScene scene;
    kx::MotionBlurHandler h;
    scene.startMoving(h);

    // Triangles, plain or moving, answer the hit point's last step minus its first.
    const kx::MotionTriangle moving(&scene.triangle(), scene.instance.get());
    expectNear(h.getMotionVector(scene.hitOn(scene.triangle())), V3(1.6f, 0, 0), "triangle");
    expectNear(h.getMotionVector(scene.hitOn(moving)), V3(1.6f, 0, 0), "motion triangle");

    // A curve carries its stored hit point through the last instance matrix.
    const auto curves = makeCurve(V3(0, 2, 0));
    kx::Intersection curveHit = scene.hitOn(curves->curveSegments[0]);
    // The middle of the curve from (0,0,0) to (0,2,0), placed at z = -10. The last matrix carries
    // it to x = 1.6, so the difference to the stored point is (1.6, 0, 0).
    curveHit.position = V3(0, 1, -10);
    expectNear(h.getMotionVector(curveHit), V3(1.6f, 0, 0), "curve");

    // Points never move; instances without the motion flag neither.
    const auto points = makePoint();
    // The instance is moving and its flag is on at this point, so the zero vector is due to the
    // kind of primitive alone.
    EXPECT_EQ(h.getMotionVector(scene.hitOn(points->points[0])), V3());
    scene.instance->renderFlags.set(kx::RenderStats::kMotionBlur, false);
    EXPECT_EQ(h.getMotionVector(scene.hitOn(scene.triangle())), V3());
}

TEST(MotionBlurHandler, ScreenMotionIsSymmetricAboutTheHitInPixels) {
    MotionScene scene;
    kx::MotionBlurHandler h;
    scene.startMoving(h);
    // Corner 0 sits on the image centre at depth 10, and moves 1.6 along x:
    // 1.6 / 10 of the half-width of 50 pixels is 8 pixels each way.
    const kx::Intersection hit = scene.hitOn(scene.triangle(), V2(0, 0));
    // e0 and e1 hold the offset of one end of the streak from the hit and e2 and e3 that of the
    // other, so the two pairs are opposite.
    const kx::Vec4 motion = h.getScreenMotion(hit);
    EXPECT_NEAR(motion.e0, -8.0f, 1e-3f);
    EXPECT_NEAR(motion.e1, 0.0f, 1e-4f);
    EXPECT_NEAR(motion.e2, 8.0f, 1e-3f);
    EXPECT_NEAR(motion.e3, 0.0f, 1e-4f);
    // Gives the full motion once, equal to the second pair above.
    const V2 vector = h.getScreenMotionVector(hit);
    EXPECT_NEAR(vector.x, 8.0f, 1e-3f);
    EXPECT_NEAR(vector.y, 0.0f, 1e-4f);

    // The motion matrices stay set; clearing the flag alone has to bring all four components to
    // zero.
    scene.instance->renderFlags.set(kx::RenderStats::kMotionBlur, false);
    const kx::Vec4 still = h.getScreenMotion(hit);
    EXPECT_EQ(still.e0, 0.0f);
    EXPECT_EQ(still.e1, 0.0f);
    EXPECT_EQ(still.e2, 0.0f);
    EXPECT_EQ(still.e3, 0.0f);
}

TEST(MotionHitInterpolator, OnlyMovingTrianglesLeaveTheStoredPosition) {
    MotionScene scene;
    kx::MotionBlurHandler h;
    scene.startMoving(h);

    const kx::MotionTriangle moving(&scene.triangle(), scene.instance.get());
    const kx::Intersection movingHit = scene.hitOn(moving);
    kx::MotionHitInterpolator interpolator(&movingHit, 0.3f, h);
    ASSERT_TRUE(moving.accept(interpolator));
    // The hit's own x of 0.25 plus the instance's 0.16 at that time, recomputed from the moved
    // corners.
    expectNear(interpolator.result, V3(0.25f + 0.16f, 0.5f, -10), "moving triangle at t = 0.3");

    const auto curves = makeCurve(V3(0, 2, 0));
    const auto points = makePoint();
    // The plain triangle belongs here too: it gets a motion vector from the handler, but its
    // position over time stays the stored one. Only the motion triangle is interpolated.
    const kx::Primitive* still[] = {&scene.triangle(), &curves->curveSegments[0], &points->points[0]};
    for (const kx::Primitive* primitive : still) {
        kx::Intersection hit = scene.hitOn(*primitive);
        // A point that lies on none of the primitives, so getting it back proves that the stored
        // position was used and nothing was recomputed.
        hit.position = V3(7, 8, 9);
        kx::MotionHitInterpolator visitor(&hit, 0.3f, h);
        ASSERT_TRUE(primitive->accept(visitor));
        EXPECT_EQ(visitor.result, V3(7, 8, 9));
        // The process's handler is never initialised here: everything stays.
        EXPECT_EQ(kx::positionAtTime(hit, 0.3f), V3(7, 8, 9));
        EXPECT_FALSE(kx::positionMovesWithTime(hit));
    }
    // Answers by the kind of primitive, so it is true even though the process's handler would not
    // move the hit.
    EXPECT_TRUE(kx::positionMovesWithTime(movingHit));
    // A moving triangle under the uninitialised handler stays at step 0.
    kx::Intersection movingStored = movingHit;
    // The stored point is replaced by one off the triangle to show that it is ignored: the result
    // is recomputed from the corners at step 0.
    movingStored.position = V3(7, 8, 9);
    expectNear(kx::positionAtTime(movingStored, 0.3f), V3(0.25f, 0.5f, -10), "step 0");
    // A hit without a primitive has nothing to ask for a position, so the stored one has to come
    // back unchanged.
    kx::Intersection noPrimitive;
    noPrimitive.position = V3(1, 2, 3);
    EXPECT_EQ(kx::positionAtTime(noPrimitive, 0.5f), V3(1, 2, 3));
    EXPECT_FALSE(kx::positionMovesWithTime(noPrimitive));
}

} // namespace
