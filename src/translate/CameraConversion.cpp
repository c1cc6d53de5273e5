/*
 * Turns the host's cameras into renderer cameras and adds them to the scene. createCameras runs
 * convertCamera on each camera path, which checks the aspect ratio, has setupCameraEnvironment
 * pick a shader and a weight for each ray kind, and then builds an environment, orthographic or
 * perspective camera. For a perspective camera the film settings go through repairFilmBack first
 * and perspectiveView second, because the view divides by values that the repair makes positive
 * and finite.
 */
#include "config/EnvironmentSettings.h"
#include "config/FrameSettings.h"
#include "convert/VexaMaterialConverter.h"
#include "core/Log.h"
#include "scene/EnvCamera.h"
#include "scene/OrthoCamera.h"
#include "scene/PerspectiveCamera.h"
#include "scene/Scene.h"
#include "translate/OptionsReaders.h"
#include "translate/VexaSceneTranslator.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VCamera.h>
#include <vexa/VRender.h>

#include <cmath>

namespace kx {

namespace {

constexpr double kMillimetresPerInch = 25.4;
// Half of 25.4: takes a full aperture in inches to half its size in millimetres, as the half-angle
// of a field of view needs.
constexpr double kHalfMillimetresPerInch = 12.7;

// NaN fails the comparison by itself; isfinite is there for positive infinity, which would pass
// it.
bool positiveFinite(double value) { return std::isfinite(value) && value > 0.0; }

// Ray kinds a ray-trace environment replaces: primary; reflection, glossy
// reflection and environment; refraction.
constexpr int kEyeKinds[] = {0};
constexpr int kReflectionKinds[] = {1, 6, 7};
constexpr int kRefractionKinds[] = {2};
// An index into the same arrays as the kinds above, but assignKind sets it by the GI environment
// and not by the eye, reflection and refraction switches.
constexpr int kFinalGatherKind = 5;

template <size_t N>
void assign(CameraEnvironment& out, const int (&kinds)[N], EnvironmentShaderInterface* shader, float weight) {
    for (int kind : kinds) {
        out.shaders[static_cast<size_t>(kind)] = shader;
        out.intensities[static_cast<size_t>(kind)] = weight;
    }
}

// An environment of kind `kind` in place for the ray kinds its switches
// name, and for GI rays when the GI environment is of that kind.
void assignKind(const EnvironmentSettingsBase& e, int kind, EnvironmentShaderInterface* shader, float rtWeight,
                float giPrimary, float giSecondary, CameraEnvironment& out) {
    // Ray kinds whose switch is off keep what `out` already holds, so the caller has to fill it
    // beforehand.
    if (e.rtEnvironment.get() == kind) {
        if (e.rtEnvironmentEye.get()) assign(out, kEyeKinds, shader, rtWeight);
        if (e.rtEnvironmentRefl.get()) assign(out, kReflectionKinds, shader, rtWeight);
        if (e.rtEnvironmentRefr.get()) assign(out, kRefractionKinds, shader, rtWeight);
    }
    // GI rays have no switch of their own. The deep slot gets an intensity only; no shader is
    // stored for it.
    if (e.giEnvironment.get() == kind) {
        out.shaders[kFinalGatherKind] = shader;
        out.intensities[kFinalGatherKind] = giPrimary;
        out.intensities[CameraEnvironment::kDeepFinalGather] = giSecondary;
    }
}

} // namespace

// Replaces the two values that perspectiveView divides by: the focal length, and the vertical
// aperture under the film's aspect ratio. Zero, negative, infinite and NaN values are all reported
// and replaced.
void repairFilmBack(FilmBack& film, const std::string& cameraName) {
    if (!positiveFinite(film.focalLength)) {
        printMessage(ERROR, kChannelGeneral, "Camera %s has focal length %g, using 35", cameraName.c_str(),
                     film.focalLength);
        film.focalLength = 35.0;
    }
    if (!positiveFinite(film.verticalAperture)) {
        printMessage(ERROR, kChannelGeneral, "Camera %s has vertical film aperture %g, using 0.945",
                     cameraName.c_str(), film.verticalAperture);
        film.verticalAperture = 0.945;
    }
}

// Works in tangents: a length on the film divided by the focal length. The fit decides which
// aperture is kept, and the other is derived from it so that their ratio is `aspect`.
PerspectiveView perspectiveView(const FilmBack& film, float aspect) {
    double hA = film.squeeze * film.horizontalAperture;
    double vA = film.verticalAperture;
    const double k = 1.0 / film.focalLength;
    // Offsets are in inches and the focal length in millimetres, hence the 25.4. The horizontal
    // offset is squeezed like the horizontal aperture.
    float offY = static_cast<float>(film.verticalOffset * kMillimetresPerInch * k);
    float offX = static_cast<float>(film.squeeze * (film.horizontalOffset * kMillimetresPerInch * k));
    const auto f = static_cast<float>(hA / vA);
    const float a = aspect;

    bool horizontal = true;
    switch (film.fit) {
    // With apertures 1.5 by 1 and aspect 2, this fit keeps the width and the height becomes 0.75;
    // fit 3 would keep the height and widen the film to 2.
    case 0: horizontal = f < a; break;
    case 1:
        if (f >= a) {
            // The factor is the height gained by the fit, relative to the vertical aperture: 1.5
            // by 1 at aspect 1.2 becomes 1.25 high, and 1.5 / 1.2 - 1 = 0.25.
            offY -= static_cast<float>(film.fitOffset * kMillimetresPerInch * k * static_cast<double>(f / a - 1.0f));
        }
        break;
    case 2:
        horizontal = false;
        // The width gained, again relative to the vertical aperture: 1.5 by 1 at aspect 2 becomes
        // 2 wide, and 2 - 1.5 = 0.5.
        if (f < a) offX -= static_cast<float>(film.fitOffset * kMillimetresPerInch * k * static_cast<double>(a - f));
        break;
    case 3: horizontal = f >= a; break;
    // An unknown fit keeps the horizontal aperture, without a fit offset.
    default: break;
    }
    if (horizontal) {
        vA = hA / static_cast<double>(a);
    } else {
        hA = static_cast<double>(a) * vA;
    }
    const auto tx = static_cast<float>(hA * kHalfMillimetresPerInch * k);
    const auto ty = static_cast<float>(vA * kHalfMillimetresPerInch * k);
    const auto s = static_cast<float>(film.scale);
    PerspectiveView view;
    // The angles are full ones, in radians. The camera scale multiplies the tangents and the
    // offsets alike, so the picture's shift keeps its proportion to the frame.
    view.fovX = 2.0f * std::atan(tx * s);
    view.fovY = 2.0f * std::atan(ty * s);
    view.filmOffset = Vec2<float>(offX * s, offY * s);
    return view;
}

// Starts with the camera's background colour at weight 1 for every ray kind, then lets the chosen
// environments replace it. The ray-trace and GI choices each equal at most one kind, so the three
// blocks below never compete for a slot.
void VexaSceneTranslator::setupCameraEnvironment(const EnvironmentSettingsBase& environment,
                                                 const FrameSettingsBase& frame, const VFnCamera& camera,
                                                 CameraEnvironment& out) {
    const VColor host = getColorPlugValue(camera, "backgroundColor", VColor(0, 0, 0, 0));
    out.backgroundColor = Color(host.r, host.g, host.b, 0.0f);
    EnvironmentShaderInterface* background = materialConverter->getConstantEnvironment(out.backgroundColor);
    out.shaders.fill(background);
    out.intensities.fill(1.0f);

    if (hasNoneEnvironment(environment)) {
        // No environment means black at weight 0, not the camera's background colour.
        EnvironmentShaderInterface* black = materialConverter->getConstantEnvironment(Color(0, 0, 0, 0));
        assignKind(environment, EnvironmentNone, black, 0.0f, 0.0f, 0.0f, out);
    }
    const float rtWeight = environment.rtEnvironmentIntensity.get();
    const float giIntensity = environment.giEnvironmentIntensity.get();
    // The GI intensity scales both bounces: intensity 0.5 with a primary scale of 2 gives a weight
    // of 1.
    const float giPrimary = environment.giPrimaryScale.get() * giIntensity;
    const float giSecondary = environment.giSecondaryScale.get() * giIntensity;
    if (hasSkyLightEnvironment(environment)) {
        const std::string& shader = environment.skyLightShader.get();
        // A named shader wins over the sky colour; readEnvironmentOptions sets the name when a
        // node is connected.
        EnvironmentShaderInterface* sky = shader.empty()
                                              ? materialConverter->getConstantEnvironment(environment.skyLightColor.get())
                                              : materialConverter->getEnvironmentShader(shader);
        assignKind(environment, EnvironmentSkyLight, sky, rtWeight, giPrimary, giSecondary, out);
    }
    // False without an image file, so an image environment with no file leaves the background in
    // place.
    if (wantsImageEnvironment(environment)) {
        EnvironmentShaderInterface* image =
            materialConverter->getIBLEnvironment(environment, *background, frame.inputGamma.get());
        assignKind(environment, EnvironmentIBL, image, rtWeight, giPrimary, giSecondary, out);
    }
}

std::unique_ptr<Camera> VexaSceneTranslator::convertCamera(const EnvironmentSettingsBase& environment,
                                                           const FrameSettingsBase& frame, const VDagPath& path) {
    VCommonRenderSettingsData common;
    (void)VRenderUtil::getCommonRenderSettings(common);
    float aspect = common.deviceAspectRatio;
    if (!positiveFinite(aspect)) {
        // A zero or undefined aspect would put infinities into the view.
        printMessage(ERROR, kChannelGeneral, "Invalid device aspect ratio %g, using 1", static_cast<double>(aspect));
        aspect = 1.0f;
    }
    const VFnCamera camera(path);
    const Mtx4<float> matrix = toMtx4(path.inclusiveMatrix());
    // The name comes from the path's transform, and is the one repairFilmBack prints.
    const std::string name = VFnTransform(path.transform()).name().str();
    CameraEnvironment setup;
    setupCameraEnvironment(environment, frame, camera, setup);

    // Tested before the orthographic flag, so a camera with both set becomes an environment
    // camera.
    if (getBoolPlugValue(camera, "kxrEnvCamera", false)) {
        return std::make_unique<EnvCamera>(name, matrix, setup, getIntPlugValue(camera, "kxrEnvCameraType", 0));
    }
    if (camera.isOrtho()) {
        const auto width = static_cast<float>(camera.orthoWidth());
        // The height follows from the aspect: width 10 at aspect 1.6 gives 6.25.
        return std::make_unique<OrthoCamera>(name, matrix, setup, Vec2<float>(width, width / aspect));
    }
    FilmBack film;
    film.horizontalAperture = camera.horizontalFilmAperture();
    film.verticalAperture = camera.verticalFilmAperture();
    film.squeeze = camera.lensSqueezeRatio();
    // perspectiveView switches on this number, so its cases must match the host's film fit values.
    film.fit = static_cast<int>(camera.filmFit());
    film.focalLength = camera.focalLength();
    film.horizontalOffset = camera.horizontalFilmOffset();
    film.verticalOffset = camera.verticalFilmOffset();
    film.fitOffset = camera.filmFitOffset();
    film.scale = camera.cameraScale();
    repairFilmBack(film, name);
    const PerspectiveView view = perspectiveView(film, aspect);
    return std::make_unique<PerspectiveCamera>(name, matrix, setup, view.fovX, view.fovY, view.filmOffset, 0, 0,
                                               static_cast<float>(camera.fStop()),
                                               static_cast<float>(camera.focusDistance()));
}

// Returns true even when there are no camera paths and nothing is added.
bool VexaSceneTranslator::createCameras(RenderIOInterface* /*progress*/, Scene& scene,
                                        const EnvironmentSettingsBase& environment, const FrameSettingsBase& frame) {
    for (const VDagPath& path : cameraPaths) scene.addCamera(convertCamera(environment, frame, path));
    return true;
}

} // namespace kx
