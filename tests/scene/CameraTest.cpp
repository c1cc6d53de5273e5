/*
 * Checks the rays that perspective, orthographic and environment cameras generate for a screen
 * position, along with the lens handling, environment lookup and output shader ownership reached
 * through the camera interface. Most ray tests build a camera at the origin or from one shared
 * moved matrix, ask for a ray and compare origin, direction and screen differentials with values
 * worked out by hand. Where no short closed form exists, the differentials are compared with
 * differences between neighbouring rays instead. Screen positions run from 0 to 1, with y growing
 * upwards.
 */
#include "scene/Camera.h"
#include "scene/EnvCamera.h"
#include "scene/OrthoCamera.h"
#include "scene/PerspectiveCamera.h"

#include "core/Geometry.h"
#include "raytrace/base/Ray.h"
#include "shading/interfaces/EnvironmentShaderInterface.h"
#include "shading/interfaces/OutputShaderInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;
using M4 = kx::Mtx4<float>;

constexpr float kPi = std::numbers::pi_v<float>;

// Compares component by component, so a failure names the axis that is off. A tolerance of 0
// demands equal values.
void expectNear(const V3& actual, const V3& expected, float tolerance, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// The default lens position is the centre of the unit square, which the concentric mapping takes
// to the middle of the lens, so depth of field does not move the origin.
kx::Ray rayAt(const kx::Camera& camera, const V2& screen, const V2& lens = V2(0.5f, 0.5f)) {
    kx::Ray ray;
    camera.generateRay(screen, lens, ray);
    return ray;
}

// The four trailing arguments are depth-of-field mode, sample count, f-stop and focus distance, in
// that order; mode and count of zero leave a plain pinhole.
kx::PerspectiveCamera pinhole(const M4& m, float fovX, float fovY, const V2& filmOffset = V2(0, 0)) {
    return kx::PerspectiveCamera("persp", m, kx::CameraEnvironment(), fovX, fovY, filmOffset, 0, 0, 1.0f, 1.0f);
}

// A camera moved to (1, 2, 3) and turned a quarter about y: it looks along
// world -x.
M4 movedCamera() {
    M4 rotation;
    rotation.setRotationY(kPi / 2);
    M4 translation;
    translation.setTranslation(1, 2, 3);
    // The rotation applies first, so the eye stays at (1, 2, 3). In the opposite order the
    // translation would be turned as well and the eye would land at (3, 2, -1).
    return translation * rotation;
}

TEST(PerspectiveCamera, PinholeRaysOnTheAxisCamera) {
    const auto camera = pinhole(M4(), kPi / 2, kPi / 2);
    struct Case {
        V2 screen;
        V3 direction;
    };
    // With a 90 degree view the image plane at distance 1 spans -1 to 1. Screen x of 1 gives local
    // (1, 0, -1), which normalises to (r, 0, -r); screen y of 0 is the bottom edge, hence the
    // negative y.
    const float r = 1.0f / std::sqrt(2.0f);
    const Case cases[] = {
        {V2(0.5f, 0.5f), V3(0, 0, -1)},
        {V2(1.0f, 0.5f), V3(r, 0, -r)},
        {V2(0.5f, 0.0f), V3(0, -r, -r)},
        {V2(0.0f, 1.0f), V3(-1, 1, -1) * (1.0f / std::sqrt(3.0f))},
    };
    for (const Case& c : cases) {
        const kx::Ray ray = rayAt(camera, c.screen);
        const std::string where = "screen " + std::to_string(c.screen.x) + "," + std::to_string(c.screen.y);
        expectNear(ray.origin, V3(0, 0, 0), 1e-6f, where);
        expectNear(ray.direction, c.direction, 1e-6f, where);
        // All pinhole rays leave from the eye, so moving across the screen must not change the
        // origin at all.
        expectNear(ray.dOdx, V3(0, 0, 0), 0, where);
        expectNear(ray.dOdy, V3(0, 0, 0), 0, where);
        EXPECT_EQ(ray.type, kx::RayPrimary) << where;
    }
    // At the centre the image axes are 2 tan(pi/4) = 2 long and perpendicular
    // to the view, so they are the direction derivatives.
    const kx::Ray centre = rayAt(camera, V2(0.5f, 0.5f));
    expectNear(centre.dDdx, V3(2, 0, 0), 1e-6f, "dDdx");
    expectNear(centre.dDdy, V3(0, 2, 0), 1e-6f, "dDdy");
}

// The derivative of a normalised direction loses its component along the ray. That part is zero at
// the centre of an unshifted camera, so this test uses a film offset and off-centre positions,
// where leaving it out would show.
TEST(PerspectiveCamera, DirectionDifferentialsMatchFiniteDifferences) {
    const auto camera = pinhole(movedCamera(), 0.8f, 0.6f, V2(0.1f, -0.05f));
    // The step trades truncation against float rounding: a much smaller one would leave only
    // rounding noise in the difference of two nearly equal directions.
    const float h = 1e-3f;
    for (const V2 screen : {V2(0.5f, 0.5f), V2(0.1f, 0.8f), V2(0.95f, 0.2f)}) {
        const kx::Ray ray = rayAt(camera, screen);
        // Central difference: the two rays lie 2h apart, so their difference is scaled by 0.5 / h,
        // which is 500 here.
        const V3 dx = (rayAt(camera, V2(screen.x + h, screen.y)).direction -
                       rayAt(camera, V2(screen.x - h, screen.y)).direction) *
                      (0.5f / h);
        const V3 dy = (rayAt(camera, V2(screen.x, screen.y + h)).direction -
                       rayAt(camera, V2(screen.x, screen.y - h)).direction) *
                      (0.5f / h);
        expectNear(ray.dDdx, dx, 2e-3f, "dDdx");
        expectNear(ray.dDdy, dy, 2e-3f, "dDdy");
        EXPECT_NEAR(ray.direction.length(), 1.0f, 1e-6f);
    }
}

TEST(PerspectiveCamera, CameraMatrixPlacesEyeAndFilmOffsetShiftsTheCentre) {
    // The offset is measured on the image plane at distance 1 and not as a fraction of the image
    // width. That plane is 2 wide here, so a fraction of 0.5 would move the centre by 1 instead of
    // 0.5.
    const auto camera = pinhole(movedCamera(), kPi / 2, kPi / 2, V2(0.5f, 0));
    expectNear(camera.getEyePosition(), V3(1, 2, 3), 1e-6f, "eye");
    const kx::Ray ray = rayAt(camera, V2(0.5f, 0.5f));
    expectNear(ray.origin, V3(1, 2, 3), 1e-6f, "origin");
    // Local (0.5, 0, -1) seen from a camera looking along world -x.
    expectNear(ray.direction, vec3Normalized(V3(-1, 0, -0.5f)), 1e-6f, "direction");
}

TEST(PerspectiveCamera, LensSamplingUsesTheWiderViewForBothLensAxes) {
    // fovX 1.0 and fovY 0.5: both lens axes are 2 tan(0.5) long. Focus
    // distance 2 and f-stop 1 give a lens radius of 1.
    const kx::PerspectiveCamera camera("lens", M4(), kx::CameraEnvironment(), 1.0f, 0.5f, V2(0, 0),
                                       kx::Camera::kDofLens, 4, 1.0f, 2.0f);
    // About 1.093. A vertical lens axis taken from fovY would be 2 tan(0.25), about 0.511, and the
    // second case would fail.
    const float s = 2.0f * std::tan(0.5f);
    struct Case {
        V2 lens;
        V3 origin;
    };
    // The concentric mapping takes (1, 0.5) to (1, 0) and (0.5, 1) to (0, 1).
    const Case cases[] = {{V2(1.0f, 0.5f), V3(s, 0, 0)}, {V2(0.5f, 1.0f), V3(0, s, 0)}};
    for (const Case& c : cases) {
        const kx::Ray ray = rayAt(camera, V2(0.5f, 0.5f), c.lens);
        expectNear(ray.origin, c.origin, 1e-5f, "origin");
        // Every lens ray through the image centre meets at the focus point.
        expectNear(ray.direction, vec3Normalized(V3(0, 0, -2) - c.origin), 1e-6f, "direction");
        // The differentials stay those of the pinhole ray.
        expectNear(ray.dDdx, V3(2.0f * std::tan(0.5f), 0, 0), 1e-6f, "dDdx");
    }
    // The getters must hand back the constructor arguments, which also pins their order: a swap of
    // f-stop and focus distance would show as 2 and 1.
    EXPECT_EQ(camera.getDofMode(), kx::Camera::kDofLens);
    EXPECT_EQ(camera.getDofSamples(), 4);
    EXPECT_FLOAT_EQ(camera.getFStop(), 1.0f);
    EXPECT_FLOAT_EQ(camera.getFocusDistance(), 2.0f);
    EXPECT_FLOAT_EQ(camera.getFovX(), 1.0f);
    EXPECT_FLOAT_EQ(camera.getFovY(), 0.5f);
}

TEST(OrthoCamera, RaysStartOnTheImagePlaneAndShareTheDirection) {
    // The size is the full extent of the image plane: screen (0, 1) lies half of it from the
    // centre, at (0 - 0.5) * 10 = -5 and (1 - 0.5) * 5 = 2.5.
    const kx::OrthoCamera camera("ortho", M4(), kx::CameraEnvironment(), V2(10, 5));
    const kx::Ray ray = rayAt(camera, V2(0, 1));
    expectNear(ray.origin, V3(-5, 2.5f, 0), 0, "origin");
    expectNear(ray.direction, V3(0, 0, -1), 0, "direction");
    // A full step across the screen covers the whole width, so the origin differentials are the
    // image axes themselves, while the shared direction has none. These numbers are exact in
    // float, which allows a tolerance of 0.
    expectNear(ray.dOdx, V3(10, 0, 0), 0, "dOdx");
    expectNear(ray.dOdy, V3(0, 5, 0), 0, "dOdy");
    expectNear(ray.dDdx, V3(0, 0, 0), 0, "dDdx");
    expectNear(ray.dDdy, V3(0, 0, 0), 0, "dDdy");

    const kx::OrthoCamera moved("moved", movedCamera(), kx::CameraEnvironment(), V2(10, 5));
    // The image plane passes through the eye, so the centre ray starts exactly at the camera
    // position.
    const kx::Ray centre = rayAt(moved, V2(0.5f, 0.5f));
    expectNear(centre.origin, V3(1, 2, 3), 1e-6f, "moved origin");
    expectNear(centre.direction, V3(-1, 0, 0), 1e-6f, "moved direction");
    expectNear(moved.getEyePosition(), V3(1, 2, 3), 1e-6f, "eye");
}

// One environment lookup: the mapping, the screen position, and the ray type and world direction
// it has to give. The differential test reads just the mapping and the position.
struct EnvCase {
    int32_t mapping;
    V2 screen;
    uint8_t type;
    V3 direction;
};

TEST(EnvCamera, MappingsGiveWorldDirectionsOrEnvironmentRays) {
    const float third = 1.0f / 3.0f;
    // The cross is three cells wide and four high, so cell centres lie at x 1/6, 1/2, 5/6 and y
    // 0.125, 0.375, 0.625, 0.875; x of exactly 1 already counts as outside. On the angular map,
    // half the radius is 60 degrees from +z, giving z 0.5 and x sqrt(0.75). On the
    // latitude-longitude map a quarter of the width turns the view by 90 degrees.
    const EnvCase cases[] = {
        // Cube cross: the centre of each of the six cells, then two outside.
        {kx::EnvCamera::kCubeCross, V2(0.5f, 0.625f), kx::RayPrimary, V3(0, 0, 1)},
        {kx::EnvCamera::kCubeCross, V2(0.5f, 0.875f), kx::RayPrimary, V3(0, 1, 0)},
        {kx::EnvCamera::kCubeCross, V2(0.5f, 0.375f), kx::RayPrimary, V3(0, -1, 0)},
        {kx::EnvCamera::kCubeCross, V2(0.5f, 0.125f), kx::RayPrimary, V3(0, 0, -1)},
        {kx::EnvCamera::kCubeCross, V2(0.5f * third, 0.625f), kx::RayPrimary, V3(-1, 0, 0)},
        {kx::EnvCamera::kCubeCross, V2(2.5f * third, 0.625f), kx::RayPrimary, V3(1, 0, 0)},
        {kx::EnvCamera::kCubeCross, V2(0.1f, 0.9f), kx::RayEnvironment, V3(0, 1, 0)},
        {kx::EnvCamera::kCubeCross, V2(1.0f, 0.625f), kx::RayEnvironment, V3(0, 1, 0)},
        // Angular map: centre, a point on the disk, a corner.
        {kx::EnvCamera::kAngularMap, V2(0.5f, 0.5f), kx::RayPrimary, V3(0, 0, 1)},
        {kx::EnvCamera::kAngularMap, V2(0.75f, 0.5f), kx::RayPrimary, V3(std::sqrt(0.75f), 0, 0.5f)},
        {kx::EnvCamera::kAngularMap, V2(0, 0), kx::RayEnvironment, V3(0, 1, 0)},
        // Latitude-longitude: top row looks up, the centre along +z.
        {kx::EnvCamera::kLatLong, V2(0.5f, 1.0f), kx::RayPrimary, V3(0, 1, 0)},
        {kx::EnvCamera::kLatLong, V2(0.5f, 0.5f), kx::RayPrimary, V3(0, 0, 1)},
        {kx::EnvCamera::kLatLong, V2(0.75f, 0.5f), kx::RayPrimary, V3(1, 0, 0)},
        {kx::EnvCamera::kLatLong, V2(0.25f, 0.5f), kx::RayPrimary, V3(-1, 0, 0)},
    };
    for (const EnvCase& c : cases) {
        // Only the eye follows the camera matrix.
        const kx::EnvCamera camera("env", movedCamera(), kx::CameraEnvironment(), c.mapping);
        kx::Ray ray;
        // No case expects a reflection ray, so a match proves that the camera wrote the type
        // itself, for lookups inside the map as well as outside.
        ray.type = kx::RayReflection;
        camera.generateRay(c.screen, V2(0, 0), ray);
        const std::string where = "mapping " + std::to_string(c.mapping) + " at " + std::to_string(c.screen.x) +
                                  "," + std::to_string(c.screen.y);
        EXPECT_EQ(ray.type, c.type) << where;
        expectNear(ray.origin, V3(1, 2, 3), 1e-6f, where);
        expectNear(ray.direction, c.direction, 1e-5f, where);
        expectNear(ray.dOdx, V3(0, 0, 0), 0, where);
        expectNear(ray.dOdy, V3(0, 0, 0), 0, where);
        // Positions outside the map share one fixed upward direction, so their differentials must
        // vanish. Those of primary rays are left to the next test.
        if (c.type == kx::RayEnvironment) {
            expectNear(ray.dDdx, V3(0, 0, 0), 0, where);
            expectNear(ray.dDdy, V3(0, 0, 0), 0, where);
        }
    }
}

TEST(EnvCamera, DirectionDifferentialsDifferenceTheMapOverAThousandth) {
    // Inside one cube cell and on the latitude-longitude map the
    // differentials are the map's own differences: along u (screen x) and
    // along v, which grows down the image.
    const EnvCase cases[] = {
        {kx::EnvCamera::kCubeCross, V2(0.45f, 0.6f), kx::RayPrimary, V3()},
        {kx::EnvCamera::kCubeCross, V2(0.1f, 0.55f), kx::RayPrimary, V3()},
        {kx::EnvCamera::kLatLong, V2(0.3f, 0.7f), kx::RayPrimary, V3()},
    };
    for (const EnvCase& c : cases) {
        const kx::EnvCamera camera("env", M4(), kx::CameraEnvironment(), c.mapping);
        const kx::Ray ray = rayAt(camera, c.screen);
        // A one-sided difference over the step of 0.001, scaled by 1000 to a full unit of screen.
        // The chosen cube positions stay in their cell after the step; crossing into another face
        // would make the difference meaningless.
        const V3 alongU = (rayAt(camera, V2(c.screen.x + 0.001f, c.screen.y)).direction - ray.direction) * 1000.0f;
        // Stepping along v means lowering screen y, so dDdy here points the opposite way from that
        // of the perspective camera, which follows growing y.
        const V3 alongV = (rayAt(camera, V2(c.screen.x, c.screen.y - 0.001f)).direction - ray.direction) * 1000.0f;
        expectNear(ray.dDdx, alongU, 2e-2f, "dDdx");
        expectNear(ray.dDdy, alongV, 2e-2f, "dDdy");
        // Guards against an empty match, since a camera returning one constant direction and zero
        // differentials would pass the two comparisons above.
        EXPECT_GT(ray.dDdx.length(), 0.1f);
    }
}

TEST(EnvCamera, AngularDifferentialsStayFiniteAtTheRim) {
    const kx::EnvCamera camera("env", M4(), kx::CameraEnvironment(), kx::EnvCamera::kAngularMap);
    // Just inside the disk, where the shifted points leave it.
    for (const V2 screen : {V2(0.9999f, 0.5f), V2(0.5f, 0.0001f), V2(0.5f + 0.3535f, 0.5f - 0.3535f)}) {
        // A step of 0.001 leads out of the disk: 0.9999 becomes 1.0009, and the diagonal point has
        // a radius of 0.49992 against the limit of 0.5. No particular differential is required
        // there, only one without NaN or infinity.
        const kx::Ray ray = rayAt(camera, screen);
        ASSERT_EQ(ray.type, kx::RayPrimary);
        EXPECT_TRUE(ray.direction.isFinite());
        EXPECT_TRUE(ray.dDdx.isFinite());
        EXPECT_TRUE(ray.dDdy.isFinite());
    }
}

TEST(EnvCamera, UnknownMappingLeavesTheRayUntouched) {
    const kx::EnvCamera camera("env", M4(), kx::CameraEnvironment(), 3);
    kx::Ray ray;
    // The preset values differ from what a camera at the origin would write, so an accidental
    // write to a checked field shows up.
    ray.origin = V3(7, 8, 9);
    ray.direction = V3(0, 0, 1);
    ray.dOdx = V3(1, 1, 1);
    ray.dDdy = V3(2, 2, 2);
    ray.type = kx::RayShadow;
    camera.generateRay(V2(0.5f, 0.5f), V2(0.5f, 0.5f), ray);
    expectNear(ray.origin, V3(7, 8, 9), 0, "origin");
    expectNear(ray.direction, V3(0, 0, 1), 0, "direction");
    expectNear(ray.dOdx, V3(1, 1, 1), 0, "dOdx");
    expectNear(ray.dDdy, V3(2, 2, 2), 0, "dDdy");
    EXPECT_EQ(ray.type, kx::RayShadow);
}

// Stands for one table entry. The lookup test compares addresses and never asks for a colour.
class FlatEnvironment final : public kx::EnvironmentShaderInterface {
public:
    explicit FlatEnvironment(std::string name) : kx::EnvironmentShaderInterface(std::move(name)) {}
    kx::Color environmentColor(kx::ShaderContext&) const override { return colorWhite; }
};

TEST(Camera, EnvironmentLookupPerRayTypeAndDeepFinalGather) {
    // The environment holds plain pointers into this list, so the list is declared first and
    // outlives both the environment and the camera.
    std::vector<std::unique_ptr<FlatEnvironment>> shaders;
    kx::CameraEnvironment environment;
    for (unsigned type = 0; type < 11; ++type) {
        shaders.push_back(std::make_unique<FlatEnvironment>("env" + std::to_string(type)));
        environment.shaders[type] = shaders.back().get();
        // A different intensity per type shows which slot was read: type 5 must answer 6, type 10
        // must answer 11.
        environment.intensities[type] = 1.0f + static_cast<float>(type);
    }
    environment.intensities[kx::CameraEnvironment::kDeepFinalGather] = 0.25f;
    const kx::OrthoCamera camera("ortho", M4(), environment, V2(1, 1));

    kx::Ray ray;
    float intensity = 0;
    ray.type = kx::RayFinalGather;
    // Final gather rays use their ordinary slot up to a diffuse depth of 1. From 2 on only the
    // intensity switches to the deep slot, while the shader stays the same; 7 shows that this is a
    // threshold and not a match on 2.
    for (const uint8_t depth : {0, 1}) {
        ray.diffuseDepth = depth;
        EXPECT_EQ(camera.getEnvironment(ray, intensity), shaders[5].get());
        EXPECT_FLOAT_EQ(intensity, 6.0f) << "depth " << int(depth);
    }
    for (const uint8_t depth : {2, 7}) {
        ray.diffuseDepth = depth;
        EXPECT_EQ(camera.getEnvironment(ray, intensity), shaders[5].get());
        EXPECT_FLOAT_EQ(intensity, 0.25f) << "depth " << int(depth);
    }
    // Deep gather depths change nothing for other ray types.
    ray.type = kx::RayReflection;
    // The ray still carries diffuse depth 7 from the loop above, yet the intensity is the 2 of its
    // own type and not 0.25.
    EXPECT_EQ(camera.getEnvironment(ray, intensity), shaders[1].get());
    EXPECT_FLOAT_EQ(intensity, 2.0f);
    ray.type = kx::RayImagePlane;
    EXPECT_EQ(camera.getEnvironment(ray, intensity), shaders[10].get());
    EXPECT_FLOAT_EQ(intensity, 11.0f);
    // Types beyond the table have no environment.
    for (const uint8_t type : {uint8_t(kx::RayUnknown), uint8_t(200)}) {
        ray.type = type;
        // Cleared so that the 1 expected below has to come from the call, which writes a neutral
        // intensity even when it returns no shader.
        intensity = 0;
        EXPECT_EQ(camera.getEnvironment(ray, intensity), nullptr);
        EXPECT_FLOAT_EQ(intensity, 1.0f);
    }
}

TEST(Camera, DefaultEnvironmentHasNoShadersAndUnitIntensities) {
    const kx::CameraEnvironment environment;
    for (const kx::EnvironmentShaderInterface* shader : environment.shaders) EXPECT_EQ(shader, nullptr);
    for (const float intensity : environment.intensities) EXPECT_EQ(intensity, 1.0f);
    EXPECT_EQ(environment.shaders.size(), 11u);
    // There is one intensity more than there are shaders, because deep final gather has its own
    // strength but shares the final gather shader.
    EXPECT_EQ(environment.intensities.size(), 12u);
}

TEST(Camera, BaseDepthOfFieldAndViewDefaults) {
    const kx::OrthoCamera ortho("ortho", M4(), kx::CameraEnvironment(), V2(1, 1));
    const kx::EnvCamera env("env", M4(), kx::CameraEnvironment(), kx::EnvCamera::kLatLong);
    // Going through the base pointer checks what a caller sees without knowing the camera type.
    // The field of view of 1 is a placeholder here, not a property of these projections.
    for (const kx::Camera* camera : {static_cast<const kx::Camera*>(&ortho), static_cast<const kx::Camera*>(&env)}) {
        EXPECT_EQ(camera->getDofMode(), kx::Camera::kDofNone) << camera->getName();
        EXPECT_EQ(camera->getDofSamples(), 0);
        EXPECT_EQ(camera->getFStop(), 1.0f);
        EXPECT_EQ(camera->getFocusDistance(), 1.0f);
        EXPECT_EQ(camera->getFovX(), 1.0f);
        EXPECT_EQ(camera->getFovY(), 1.0f);
    }
}

// Reports its own destruction by name, which makes ownership and deletion order visible. It keeps
// a reference to the caller's list, so that list must outlive the shader.
class RecordingOutputShader final : public kx::OutputShaderInterface {
public:
    RecordingOutputShader(std::string name, std::vector<std::string>& deleted)
        : kx::OutputShaderInterface(std::move(name)), deleted(deleted) {}
    // The base class is still intact while this body runs, so its name can be read.
    ~RecordingOutputShader() override { deleted.push_back(name); }
    bool execute(kx::Frame&, const kx::Region&, const std::string&, const std::vector<kx::LayerObserver*>&,
                 kx::RenderIOInterface&) override {
        return true;
    }

private:
    std::vector<std::string>& deleted;
};

TEST(Camera, OwnsItsOutputShadersAndDeletesThemInListOrder) {
    std::vector<std::string> deleted;
    kx::CameraEnvironment environment;
    environment.backgroundColor = kx::Color(0.1f, 0.2f, 0.3f, 0);
    {
        // The inner scope destroys the camera before the final check, while the list of names
        // lives on outside it.
        kx::OrthoCamera camera("ortho", M4(), environment, V2(1, 1));
        for (const char* name : {"dof", "output", "glow"})
            camera.addOutputShader(std::make_unique<RecordingOutputShader>(name, deleted));
        ASSERT_EQ(camera.getOutputShaders().size(), 3u);
        EXPECT_EQ(camera.getOutputShaders()[1]->name, "output");
        EXPECT_EQ(camera.getCameraEnvironment().backgroundColor.g, 0.2f);
        EXPECT_TRUE(deleted.empty());
    }
    // std::vector does not promise the order in which it destroys its elements, so a camera that
    // just dropped its list could not be relied on to pass.
    EXPECT_EQ(deleted, (std::vector<std::string>{"dof", "output", "glow"}));
}

} // namespace
