// Host cameras as renderer cameras: the film-fit table, the camera scale,
// orthographic view sizes, the environment each ray kind sees with its
// weight, and zero film quantities kept out of the matrices.
#include "config/EnvironmentSettings.h"
#include "config/FrameSettings.h"
#include "convert/BlockClassRegistry.h"
#include "convert/VexaMaterialConverter.h"
#include "core/Log.h"
#include "raytrace/base/Ray.h"
#include "scene/EnvCamera.h"
#include "scene/OrthoCamera.h"
#include "scene/PerspectiveCamera.h"
#include "shading/interfaces/EnvironmentShaderInterface.h"
#include "support/CapturedOutput.h"
#include "translate/VexaSceneTranslator.h"

#include "HostTestSupport.h"

#include <vexa/VCamera.h>
#include <vexa/VSelection.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using kx::FilmBack;

TEST(PerspectiveView, TheFilmFitTableChoosesTheFittedAperture) {
    const float a = 4.0f / 3.0f;
    FilmBack narrow;
    // At 0.5 / 0.945 = 0.53 this film is narrower than the 1.33 image, while the default film at
    // 1.5 is wider. Modes 0 and 3 choose by that comparison, so both films are needed to see each
    // of them take both branches.
    narrow.horizontalAperture = 0.5;
    const double vertical = 2 * std::atan(0.945 * 12.7 / 35);
    const double narrowHorizontal = 2 * std::atan(0.5 * 12.7 / 35);
    const struct {
        FilmBack film;
        int fit;
        double fovX;
        double fovY;
    } cases[] = {
        {FilmBack{}, 0, 0.8577, 0.6607},
        {FilmBack{}, 1, 0.9498, 0.7361},
        {FilmBack{}, 2, 0.8577, 0.6607},
        {FilmBack{}, 3, 0.9498, 0.7361}, // overscan: the wide film fits horizontally
        {FilmBack{}, 7, 0.9498, 0.7361}, // unknown values fit horizontally
        {narrow, 3, 2 * std::atan(a * std::tan(vertical / 2)), vertical},
        {narrow, 0, narrowHorizontal, 2 * std::atan(std::tan(narrowHorizontal / 2) / a)},
    };
    for (const auto& c : cases) {
        FilmBack film = c.film;
        film.fit = c.fit;
        const kx::PerspectiveView view = kx::perspectiveView(film, a);
        // The table's literal angles are rounded to four decimals, so the tolerance cannot be much
        // tighter than this.
        EXPECT_NEAR(view.fovX, c.fovX, 2e-4) << c.fit << " " << film.horizontalAperture;
        EXPECT_NEAR(view.fovY, c.fovY, 2e-4) << c.fit << " " << film.horizontalAperture;
    }
}

// The scale acts on the film plane, so tangents and offsets double but angles do not: a half-angle
// tangent of 0.5 is a view of about 53 degrees, and a tangent of 1 is 90 degrees.
TEST(PerspectiveView, TheCameraScaleDoublesTangentsAndOffsetAndFitOffsetsShiftTheFilm) {
    FilmBack film;
    film.horizontalOffset = 0.1;
    film.verticalOffset = 0.2;
    const kx::PerspectiveView one = kx::perspectiveView(film, 4.0f / 3.0f);
    film.scale = 2.0;
    const kx::PerspectiveView two = kx::perspectiveView(film, 4.0f / 3.0f);
    EXPECT_NEAR(std::tan(two.fovX / 2), 2 * std::tan(one.fovX / 2), 1e-5);
    EXPECT_NEAR(std::tan(two.fovY / 2), 2 * std::tan(one.fovY / 2), 1e-5);
    EXPECT_FLOAT_EQ(two.filmOffset.x, 2 * one.filmOffset.x);
    EXPECT_FLOAT_EQ(two.filmOffset.y, 2 * one.filmOffset.y);
    // The offset is expressed in the same units as the tangents, film size over focal length: 0.1
    // * 25.4 / 35 is about 0.0726. The factor is 25.4 here and 12.7 for the angles because those
    // use half the aperture.
    EXPECT_NEAR(one.filmOffset.x, 0.1 * 25.4 / 35, 1e-6);

    // Horizontal fit of a film wider than the image moves the offset down.
    FilmBack shifted;
    shifted.fitOffset = 0.5;
    // This is the film aspect, about 1.4995, and with an image aspect of 1 it is also the ratio of
    // the two. The offset grows with the excess over 1, so a film shaped like the image would not
    // move: -0.5 * 25.4 / 35 * 0.4995 is about -0.181.
    const float f = static_cast<float>(1.417 / 0.945);
    const kx::PerspectiveView moved = kx::perspectiveView(shifted, 1.0f);
    EXPECT_NEAR(moved.filmOffset.y, -0.5 * 25.4 / 35 * (f - 1.0f), 1e-6);
}

TEST(PerspectiveView, AZeroFocalLengthIsReportedAndReplaced) {
    FilmBack film;
    film.focalLength = 0.0;
    // The repair changes film in place, and the text it reports is what captureOutput returns. It
    // has to run before perspectiveView, because the focal length is a divisor there.
    const std::string log = testsupport::captureOutput([&] { kx::repairFilmBack(film, "lens"); });
    EXPECT_NE(log.find("Camera lens has focal length 0, using 35"), std::string::npos) << log;
    const kx::PerspectiveView view = kx::perspectiveView(film, 4.0f / 3.0f);
    // This is the angle of the default film fitted horizontally, 2 * atan(1.417 * 12.7 / 35), so
    // it holds only if the zero really became 35.
    EXPECT_NEAR(view.fovX, 0.9498, 2e-4);
    EXPECT_TRUE(std::isfinite(view.filmOffset.x) && std::isfinite(view.filmOffset.y));
}

// Runs camera conversions against a live host scene. A test builds nodes with vel, adjusts the
// shared environment and frame settings if it needs to, and then converts a shape by name or asks
// the translator for the camera's environment.
class CameraConversionTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // The blocks are registered before the converter is built on the registry. The translator
        // gets only a plain pointer, so the fixture's converter has to stay alive for as long as a
        // test converts.
        kx::registerConvertBlocks(registry);
        converter = std::make_unique<kx::VexaMaterialConverter>(registry, nullptr, 1.0f, "/project");
        translator.materialConverter = converter.get();
    }
    void TearDown() override {
        // The converter goes while the host scene is still up, before the base class tears that
        // down.
        converter.reset();
        HostTest::TearDown();
    }
    // Looks a node up by name through a selection list. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value, so a misspelt name is recorded as a
    // failure and the test goes on with whatever path it has.
    static VDagPath shapePath(const std::string& name) {
        VSelectionList selection;
        EXPECT_TRUE(selection.add(VString(name.c_str())));
        VDagPath path;
        EXPECT_TRUE(selection.getDagPath(0, path));
        return path;
    }
    std::unique_ptr<kx::Camera> convert(const std::string& shape) {
        return translator.convertCamera(environment, frame, shapePath(shape));
    }

    // Declared ahead of the converter so that it is destroyed after it.
    kx::BlockClassRegistry registry;
    std::unique_ptr<kx::VexaMaterialConverter> converter;
    kx::VexaSceneTranslator translator;
    kx::EnvironmentSettings environment;
    kx::FrameSettings frame;
};

TEST_F(CameraConversionTest, PerspectiveAndOrthographicCamerasAreNamedAfterTheirTransform) {
    vel("createNode transform -n persp1; createNode camera -n persp1Shape -p persp1; setAttr persp1Shape.filmFit 0;"
        "createNode transform -n ortho1; createNode camera -n ortho1Shape -p ortho1; setAttr ortho1Shape.orthographic 1; setAttr ortho1Shape.orthographicWidth 10;"
        "setAttr defaultResolution.deviceAspectRatio 2;");
    const std::unique_ptr<kx::Camera> persp = convert("persp1Shape");
    ASSERT_NE(dynamic_cast<kx::PerspectiveCamera*>(persp.get()), nullptr);
    // The name comes from the parent transform, not from the shape whose path was passed in.
    EXPECT_EQ(persp->getName(), "persp1");
    // The film (1.5) is narrower than the image (2): fill fits horizontally.
    EXPECT_NEAR(persp->getFovX(), 2 * std::atan(1.417 * 12.7 / 35), 1e-4);

    const std::unique_ptr<kx::Camera> ortho = convert("ortho1Shape");
    ASSERT_NE(dynamic_cast<kx::OrthoCamera*>(ortho.get()), nullptr);
    kx::Ray low;
    kx::Ray high;
    ortho->generateRay(kx::Vec2<float>(0, 0), kx::Vec2<float>(0.5f, 0.5f), low);
    ortho->generateRay(kx::Vec2<float>(1, 1), kx::Vec2<float>(0.5f, 0.5f), high);
    // The two rays start at opposite corners of the image, so their origins differ by the whole
    // view: orthographicWidth 10 across, and 10 / 2 = 5 upwards from the device aspect ratio. The
    // absolute values leave the direction of the axes open.
    EXPECT_NEAR(std::fabs(high.origin.x - low.origin.x), 10.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(high.origin.y - low.origin.y), 5.0f, 1e-4f);
}

TEST_F(CameraConversionTest, TheRenderersEnvironmentFlagMakesAnEnvironmentCamera) {
    // The orthographic switch is turned on as well, so the test also settles which of the two
    // settings takes precedence.
    vel("createNode transform -n dome; createNode camera -n domeShape -p dome;"
        "setAttr domeShape.orthographic 1;"
        "addAttr -ln kxrEnvCamera -at bool domeShape; setAttr domeShape.kxrEnvCamera 1;");
    const std::unique_ptr<kx::Camera> camera = convert("domeShape");
    EXPECT_NE(dynamic_cast<kx::EnvCamera*>(camera.get()), nullptr) << "it wins over the orthographic switch";
    EXPECT_EQ(camera->getName(), "dome");
}

TEST_F(CameraConversionTest, ZeroFilmQuantitiesGiveAnErrorAndFiniteCameras) {
    vel("createNode transform -n lens; createNode camera -n lensShape -p lens; setAttr defaultResolution.deviceAspectRatio 0;");
    const struct {
        const char* script;
        const char* message;
    } cases[] = {{"", "Invalid device aspect ratio 0, using 1"},
                 {"setAttr defaultResolution.deviceAspectRatio 1; setAttr lensShape.verticalFilmAperture 0;",
                  "Camera lens has vertical film aperture 0, using 0.945"}};
    // The cases build on one scene and depend on their order. The first runs with the aspect ratio
    // of 0 set above, and the second restores it to 1 before it zeroes the aperture, so that only
    // its own message is at stake.
    for (const auto& c : cases) {
        vel(c.script);
        std::unique_ptr<kx::Camera> camera;
        const std::string log = testsupport::captureOutput([&] { camera = convert("lensShape"); });
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        ASSERT_NE(camera, nullptr);
        EXPECT_TRUE(std::isfinite(camera->getFovX()) && std::isfinite(camera->getFovY())) << c.message;
        kx::Ray ray;
        // Finite view angles say nothing about the matrices, so a ray is sent through the camera
        // too: an infinity or NaN in them would show up in its direction.
        camera->generateRay(kx::Vec2<float>(0.25f, 0.75f), kx::Vec2<float>(0.5f, 0.5f), ray);
        EXPECT_TRUE(std::isfinite(ray.direction.x) && std::isfinite(ray.direction.y) && std::isfinite(ray.direction.z));
    }
}

TEST_F(CameraConversionTest, EachRayKindSeesItsEnvironmentAtItsWeight) {
    vel("createNode transform -n view; createNode camera -n viewShape -p view; setAttr viewShape.backgroundColor -type double3 0.2 0.3 0.4;");
    const VFnCamera camera(shapePath("viewShape"));

    kx::CameraEnvironment plain;
    translator.setupCameraEnvironment(environment, frame, camera, plain);
    EXPECT_EQ(plain.backgroundColor.a, 0.0f);
    EXPECT_FLOAT_EQ(plain.backgroundColor.g, 0.3f);
    kx::EnvironmentShaderInterface* background = plain.shaders[0];
    ASSERT_NE(background, nullptr);
    // The shader's name spells out its colour with four decimals, including the alpha of 0 that
    // the background gets.
    EXPECT_EQ(background->name, "ConstantEnv((0.2000, 0.3000, 0.4000, 0.0000))");
    // With default settings the ray kinds 0 to 10 share one shader object, compared by pointer.
    // Slot 11 is left out here, and only its intensity is checked.
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(plain.shaders[i], background) << i;
    for (float w : plain.intensities) EXPECT_EQ(w, 1.0f);

    // From here on the settings pile up: each later part of the test runs with whatever the
    // earlier ones left set.
    environment.rtEnvironment.set(kx::EnvironmentNone);
    environment.rtEnvironmentRefl.set(false);
    environment.giEnvironment.set(kx::EnvironmentSkyLight);
    environment.giPrimaryScale.set(0.5f);
    environment.giSecondaryScale.set(0.25f);
    environment.giEnvironmentIntensity.set(2.0f);
    environment.skyLightColor.set(kx::Color(0.1f, 0.1f, 0.1f, 1.0f));
    kx::CameraEnvironment mixed;
    translator.setupCameraEnvironment(environment, frame, camera, mixed);
    EXPECT_EQ(mixed.shaders[0]->name, "ConstantEnv((0.0000, 0.0000, 0.0000, 0.0000))");
    // Choosing no environment still gives the ray kind a shader, a black one, and sets its weight
    // to 0 instead of leaving the pointer null.
    EXPECT_EQ(mixed.intensities[0], 0.0f);
    EXPECT_EQ(mixed.shaders[2], mixed.shaders[0]);
    EXPECT_EQ(mixed.shaders[1], background) << "reflections keep the background with their switch off";
    EXPECT_EQ(mixed.intensities[1], 1.0f);
    EXPECT_EQ(mixed.shaders[5]->name, "ConstantEnv((0.1000, 0.1000, 0.1000, 1.0000))");
    // The GI weights are products with the environment intensity: the primary one is 0.5 * 2 = 1
    // in slot 5, the secondary one 0.25 * 2 = 0.5 in slot 11.
    EXPECT_FLOAT_EQ(mixed.intensities[5], 1.0f);
    EXPECT_FLOAT_EQ(mixed.intensities[11], 0.5f);
    // These kinds follow neither the ray-tracing choice nor the GI choice, so they keep the very
    // shader object made for the first call.
    for (size_t kind : {3u, 4u, 8u, 9u, 10u}) {
        EXPECT_EQ(mixed.shaders[kind], background) << kind;
        EXPECT_EQ(mixed.intensities[kind], 1.0f) << kind;
    }

    // A sky-light shader that does not convert leaves its ray kinds without
    // an environment, as the converter answered.
    environment.skyLightShader.set("noSuchSky");
    kx::CameraEnvironment unconverted;
    const std::string log =
        testsupport::captureOutput([&] { translator.setupCameraEnvironment(environment, frame, camera, unconverted); });
    EXPECT_NE(log.find("Failed to lookup vexa node noSuchSky"), std::string::npos) << log;
    // A named shader displaces the sky colour even when it cannot be found: slot 5 is null and
    // does not fall back to the constant 0.1 sky, while its weight is still worked out.
    EXPECT_EQ(unconverted.shaders[5], nullptr);
    EXPECT_FLOAT_EQ(unconverted.intensities[5], 1.0f);
    environment.skyLightShader.set("");

    // An image with every ray switch off and no image GI makes no image
    // environment.
    environment.rtEnvironment.set(kx::EnvironmentIBL);
    // The reflection switch is already off from the second part, so these two complete the set,
    // and GI is still on the sky light.
    environment.rtEnvironmentEye.set(false);
    environment.rtEnvironmentRefr.set(false);
    // The name must not be empty, or the missing image environment could be put down to that
    // instead of to the switches.
    environment.iblImageFile.set("/no/such/probe.hdr");
    kx::CameraEnvironment image;
    translator.setupCameraEnvironment(environment, frame, camera, image);
    EXPECT_EQ(converter->findEnvironmentShader("IBLEnv_" + background->name), nullptr);
}

} // namespace
