/*
 * Samples an environment shader over the sphere of directions and turns the resulting image into
 * directional lights in the host scene. doIt fills the members from the flags and calls redoIt,
 * which gets the shader from a material converter, evaluates it pixel by pixel, seeds the global
 * random generator and hands the image to a KDHDRLight. buildLightRig then creates host nodes from
 * that light's sublights. The shader lookup comes before any host node is made, so an unknown
 * shader leaves no partial rig behind.
 */
#include "plugin/commands/IBLRigCommand.h"

#include "config/EnvironmentSettings.h"
#include "convert/BlockClassRegistry.h"
#include "convert/VexaMaterialConverter.h"
#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "core/Mutex.h"
#include "lights/KDHDRLight.h"
#include "plugin/commands/SceneTranslation.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "shading/interfaces/EnvironmentShaderInterface.h"
#include "texture/TextureFactory.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VAttributes.h>
#include <vexa/VGlobal.h>
#include <vexa/VLights.h>

#include <cmath>
#include <vector>

namespace kx {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr uint32_t kRigSeed = 1234321;
// A ray that has left the scene: no geometry, the default flags.
constexpr uint32_t kEnvironmentRenderFlags = 0x4EDFF;

// A dynamic attribute of `light` by long name (no short name), then its plug.
VPlug addLightAttribute(VFnDependencyNode& light, const char* name, VFnNumericData::Type type, double defaultValue) {
    // The attribute has to be on the node before findPlug can find it by name. defaultValue is
    // only the attribute's default; the callers set the actual value on the returned plug.
    VFnNumericAttribute numeric;
    (void)light.addAttribute(numeric.create(name, "", type, defaultValue));
    return light.findPlug(name);
}

} // namespace

void* kxrIBLCmd::creator() { return new kxrIBLCmd; }

VSyntax kxrIBLCmd::newSyntax() {
    VSyntax syntax;
    syntax.addFlag("-s", "-shader", VSyntax::kString);
    syntax.addFlag("-sap", "-samples", VSyntax::kLong);
    syntax.addFlag("-int", "-intensity", VSyntax::kDouble);
    syntax.addFlag("-set", "-setName", VSyntax::kString);
    syntax.addFlag("-sh", "-shadows", VSyntax::kBoolean);
    syntax.addFlag("-sa", "-shadowAngle", VSyntax::kDouble);
    syntax.addFlag("-sr", "-shadowRays", VSyntax::kLong);
    syntax.addFlag("-ed", "-emitDiffuse", VSyntax::kBoolean);
    syntax.addFlag("-es", "-emitSpecular", VSyntax::kBoolean);
    syntax.addFlag("-ep", "-emitPhotons", VSyntax::kBoolean);
    syntax.addFlag("-cp", "-causticsPhotons", VSyntax::kLong);
    syntax.addFlag("-gp", "-globalPhotons", VSyntax::kLong);
    syntax.addFlag("-pe", "-photonEnergy", VSyntax::kDouble);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

VStatus kxrIBLCmd::doIt(const VArgList& args) {
    const VArgParser parser(newSyntax(), args);
    // Each value is read only when its flag is given; a value that does not
    // read leaves the default.
    auto read = [&](const char* flag, auto& value) {
        if (parser.isFlagSet(flag)) (void)parser.getFlagArgument(flag, 0, value);
    };
    VString shader, set;
    bool flag = false;
    read("-samples", samples);
    read("-shader", shader);
    read("-setName", set);
    read("-intensity", intensity);
    // The booleans share one temporary, so each is copied only after its own read succeeded;
    // otherwise a failed read could hand on the value of an earlier flag.
    if (parser.isFlagSet("-shadows") && parser.getFlagArgument("-shadows", 0, flag)) shadows = flag;
    read("-shadowAngle", shadowAngle);
    read("-shadowRays", shadowRays);
    if (parser.isFlagSet("-emitDiffuse") && parser.getFlagArgument("-emitDiffuse", 0, flag)) emitDiffuse = flag;
    if (parser.isFlagSet("-emitSpecular") && parser.getFlagArgument("-emitSpecular", 0, flag)) emitSpecular = flag;
    if (parser.isFlagSet("-emitPhotons") && parser.getFlagArgument("-emitPhotons", 0, flag)) emitPhotons = flag;
    read("-causticsPhotons", causticsPhotons);
    read("-globalPhotons", globalPhotons);
    read("-photonEnergy", photonEnergy);
    if (parser.isFlagSet("-shader")) shaderName = shader.str();
    // Copied only when given: without -setName the local string is empty and would wipe out the
    // default set name.
    if (parser.isFlagSet("-setName")) setName = set.str();
    return redoIt();
}

VStatus kxrIBLCmd::redoIt() {
    VString projectDir;
    (void)VGlobal::executeCommand("kxrGetProjectDir", projectDir, false, false);

    BlockClassRegistry blocks;
    registerRenderBlocks(blocks);
    TextureFactory textures(nullptr);
    // The converter is built on blocks and textures, so it is declared after them and destroyed
    // before them. The environment pointer comes from it and is not deleted here; the converter
    // stays alive through the sampling loop that uses the pointer.
    VexaMaterialConverter converter(blocks, &textures, 1.0f, projectDir.str());
    EnvironmentShaderInterface* environment = converter.getEnvironmentShader(shaderName);
    if (!environment) {
        printMessage(ERROR, kChannelShading, "Could not find shader %s", shaderName.c_str());
        return VStatus::kFailure;
    }

    RenderContext renderContext(RenderContext::Options{.noCaches = true});
    Ray ray;
    ray.origin = Vec3<float>(0.0f, 0.0f, 0.0f);
    ray.type = RayEnvironment;
    Intersection hit;
    hit.renderFlags = kEnvironmentRenderFlags;
    // The context is given the addresses of hit, ray and renderContext, so one context serves the
    // whole image: the loop below only rewrites ray.direction between calls.
    ShaderContext context(&hit, &ray, &renderContext);

    // Row 0 looks straight down, column 0 along -z; the angles are stepped
    // in single precision and turned into radians in double.
    std::vector<Color> pixels;
    pixels.reserve(static_cast<size_t>(kImageWidth) * kImageHeight);
    for (int32_t i = 0; i < kImageHeight; ++i) {
        // The factor 0.002 is 1 / kImageHeight and has to change with it. Row 250 gives theta = pi
        // / 2, the horizon; the last row, 499, gives 0.002 pi, one step short of straight up.
        const double theta = static_cast<double>(1.0f - static_cast<float>(i) * 0.002f) * kPi;
        const double sinTheta = std::sin(theta);
        const auto y = static_cast<float>(std::cos(theta));
        for (int32_t j = 0; j < kImageWidth; ++j) {
            // Here 0.001 is 1 / kImageWidth, and the columns make one full turn starting at phi =
            // pi / 2. On the horizon, column 250 gives phi = pi, which is -x, and column 500 gives
            // 1.5 pi, which is +z.
            const double phi = static_cast<double>(static_cast<float>(j) * 0.001f * 2.0f + 0.5f) * kPi;
            ray.direction = Vec3<float>(static_cast<float>(std::cos(phi) * sinTheta), y,
                                        static_cast<float>(-(std::sin(phi) * sinTheta)));
            pixels.push_back(environment->environmentColor(context));
        }
    }

    // The sublights are jittered from the global generator. Seeded whole
    // (state and draw position), so that every run builds the same rig;
    // a reseed alone keeps the position the last run left.
    {
        const KXMutexLock lock(globalRandomMutex());
        (void)getGlobalRandom().seed(kRigSeed);
    }
    EnvironmentSettings settings;
    settings.iblSamples.set(samples);
    settings.iblIntensity.set(static_cast<float>(intensity));
    settings.iblBandingVsNoise.set(0.5f);
    const KDHDRLight light(0, settings, std::move(pixels), Vec2<int>(kImageWidth, kImageHeight));
    buildLightRig(light);
    return VStatus::kSuccess;
}

void kxrIBLCmd::buildLightRig(const KDHDRLight& light) const {
    // Host statuses are not examined: name clashes are the host's to
    // resolve by renaming.
    VFnSet rig;
    (void)rig.create(VSelectionList(), VFnSet::kNone, false);
    (void)rig.setName(VString(setName));
    VFnTransform top;
    const VObject topNode = top.create();
    (void)top.setName("IBLTransform");
    (void)rig.addMember(topNode);
    VFnSet lightSet(findNodeByName("defaultLightSet"));

    // With the default intensity of 1 each light gets about 6.283. This value is the same for the
    // whole rig, so brightness differences between its lights come from their colours.
    const auto lightIntensity = static_cast<float>(intensity * 2.0 * kPi);
    const std::vector<IBLSublight>& sublights = light.getSublights();
    for (size_t k = 0; k < sublights.size(); ++k) {
        const Vec3<float> d = light.sublightDirection(k, true);
        const Color& c = sublights[k].colour;
        const float lum = 0.587f * c.g + 0.299f * c.r + 0.114f * c.b;
        // Near-black sublights get no light, but names follow the index k, so skipping the second
        // of three leaves HDRLight1 and HDRLight3.
        if (lum < 0.00001f) continue;
        const VVector p(d.x * 10.0f, d.y * 10.0f, d.z * 10.0f);
        const std::string name = "HDRLight" + std::to_string(k + 1);

        // Rotating +z onto p makes the transform's own -z point back at the origin. A direction of
        // (0, 1, 0) puts it at (0, 10, 0) with -z pointing down.
        VFnTransform placement;
        const VObject transform = placement.create(topNode);
        (void)placement.setTranslation(p, 2);
        (void)placement.setRotation(VQuaternion(VVector(0.0, 0.0, 1.0), p), 2);
        (void)placement.setName(VString(name));
        (void)rig.addMember(transform);

        VFnDirectionalLight shape;
        (void)shape.create(transform, false, false);
        (void)shape.setColor(VColor(c.r, c.g, c.b, 1.0f));
        (void)shape.setIntensity(lightIntensity);
        // Without shadows the new light keeps the host's own shadow settings, and shadowAngle and
        // shadowRays have no effect.
        if (shadows) {
            (void)shape.setUseRayTraceShadows(true);
            (void)shape.setShadowAngle(static_cast<float>(shadowAngle));
            (void)shape.setNumShadowSamples(static_cast<short>(shadowRays));
        }
        if (!emitSpecular) (void)shape.findPlug("emitSpecular").setValue(false);
        if (!emitDiffuse) (void)shape.findPlug("emitDiffuse").setValue(false);
        // Counts and energy are scaled by luminance: with globalPhotons at 10000, a sublight of
        // luminance 0.5 gets 5000. Members left at their default of 0 write 0, not the attribute
        // defaults of 10000 and 8000.
        if (emitPhotons) {
            (void)addLightAttribute(shape, "kxrEmit", VFnNumericData::kBoolean, 0.0).setValue(true);
            (void)addLightAttribute(shape, "kxrGlobalPhotons", VFnNumericData::kDouble, 10000.0)
                .setValue(lum * static_cast<float>(globalPhotons));
            (void)addLightAttribute(shape, "kxrCausticsPhotons", VFnNumericData::kDouble, 10000.0)
                .setValue(lum * static_cast<float>(causticsPhotons));
            (void)addLightAttribute(shape, "kxrPhotonEnergy", VFnNumericData::kDouble, 8000.0)
                .setValue(static_cast<double>(lum) * photonEnergy);
        }
        (void)shape.setName(VString(name + "Shape"));
        (void)lightSet.addMember(transform);
    }
}

} // namespace kx
