// The translation steps that hand converted lights and output shaders to
// the scene: the light dispatch by host light kind, the light links, the
// image-based light and the cameras' output shaders.
#include "translate/VexaSceneTranslator.h"

#include "config/EnvironmentSettings.h"
#include "config/FrameSettings.h"
#include "config/LightLinkSettings.h"
#include "convert/VexaMaterialConverter.h"
#include "core/Log.h"
#include "frame/post/PostDepthOfField.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "lights/KDHDRLight.h"
#include "photon/LightPhotonEmitters.h"
#include "raytrace/base/Ray.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "shading/interfaces/OutputShaderInterface.h"
#include "texture/TextureFactory.h"
#include "translate/VexaLightSources.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VLights.h>

#include <cfloat>
#include <string>
#include <vector>

namespace kx {

namespace {

// Shadow casting and receiving instances bound the scene for depth maps.
constexpr uint32_t kLightBoundsMask = RenderStats::kCastsShadows | RenderStats::kReceiveShadows;

// The object list of a light that shines on everything, built on the first call and shared
// afterwards; callers get a reference and must not change it.
const std::vector<std::string>& allObjects() {
    static const std::vector<std::string> all{"*"};
    return all;
}

} // namespace

// Only a missing options node makes this fail. A camera without a connected or convertible output
// shader is left with what it had, plus the blur where that applies.
bool VexaSceneTranslator::createOutputShader(RenderIOInterface* /*progress*/, Scene& scene,
                                             const RenderSettingsBase& /*render*/, const FrameSettingsBase& frame) {
    VObject options;
    if (!findOptionsNode(options)) {
        printMessage(ERROR, kChannelGeneral, "Couldn't find options nodes");
        return false;
    }
    const VFnDependencyNode optionsNode(options);
    for (uint32_t i = 0; i < scene.getCameras().size(); ++i) {
        // A camera whose depth of field is a post effect blurs its finished
        // image before the options node's output shader sees it.
        Camera* camera = scene.getCamera(i);
        if (camera->getDofMode() == Camera::kDofPostFilter)
            camera->addOutputShader(std::make_unique<PostDepthOfField>(
                camera->getFStop(), camera->getFocusDistance(), camera->getFovY(), frame.resolution.get()));
        VStatus status;
        const VFnDependencyNode shaderNode(getConnectedNode(optionsNode, "outputShader"), &status);
        // Tested after the blur was added, so post-process depth of field works without an output
        // shader or a material converter.
        if (!status || !materialConverter) continue;
        // A new object per camera: each camera owns and deletes its own.
        std::unique_ptr<OutputShaderInterface> shader = materialConverter->getOutputShader(shaderNode.name().str());
        if (shader) camera->addOutputShader(std::move(shader));
    }
    return true;
}

// The first matching kind decides the class. A missing converter, an unknown kind and a light that
// reports itself invalid all end in the same ERROR and a null result, which createLights skips.
std::unique_ptr<VexaLightSource> VexaSceneTranslator::convertLight(uint32_t id, const VDagPath& path,
                                                                   const BBox& sceneBounds) {
    // Both directions are taken from the host's path instead of inverting one matrix here.
    const Mtx4<float> toWorld = toMtx4(path.inclusiveMatrix());
    const Mtx4<float> toLight = toMtx4(path.inclusiveMatrixInverse());
    std::unique_ptr<VexaLightSource> light;
    if (materialConverter) {
        VexaMaterialConverter& converter = *materialConverter;
        if (path.hasFn(VFn::kPointLight)) {
            light = std::make_unique<VexaPointLight>(id, VFnPointLight(path), toWorld, toLight, converter);
        } else if (path.hasFn(VFn::kSpotLight)) {
            light = std::make_unique<VexaSpotLight>(id, VFnSpotLight(path), toWorld, toLight, converter);
        } else if (path.hasFn(VFn::kAmbientLight)) {
            light = std::make_unique<VexaAmbientLight>(id, VFnAmbientLight(path), toWorld, toLight, converter);
        } else if (path.hasFn(VFn::kDirectionalLight)) {
            // Directional and volume lights also take the scene bounds, so the caller must have
            // these before it converts the first light.
            light = std::make_unique<VexaDirectionalLight>(id, VFnDirectionalLight(path), toWorld, toLight, converter,
                                                           sceneBounds);
        } else if (path.hasFn(VFn::kAreaLight)) {
            light = std::make_unique<VexaAreaLight>(id, VFnAreaLight(path), toWorld, toLight, converter);
        } else if (path.hasFn(VFn::kVolumeLight)) {
            light = std::make_unique<VexaVolumeLight>(id, VFnVolumeLight(path), toWorld, toLight, converter,
                                                      sceneBounds);
        }
    }
    if (light && light->isValid()) return light;
    printMessage(ERROR, kChannelGeneral, "Conversion of light source %s failed", path.fullPathName().asChar());
    return nullptr;
}

// Runs after the instances are in the scene, because the bounds handed to the lights are measured
// from them. Failing to parse the links or an abort ends the step with false, and lights added
// before an abort stay in the scene; a single light that fails is skipped. `progress` may be null.
bool VexaSceneTranslator::createLights(RenderIOInterface* progress, Scene& scene, bool ignoreLightLinks) {
    VLightLinks links;
    if (!ignoreLightLinks) {
        if (progress) {
            progress->beginProgress();
            progress->setLabel("Parsing Light Links");
        }
        // The links are parsed once for all lights and then queried light by light in the loop.
        const VStatus status = links.parseLinks(VObject::kNullObj, false, nullptr, false, true);
        if (!status) {
            printMessage(ERROR, kChannelShading, "Error parsing Vexa light links: %s", status.errorString().c_str());
            return false;
        }
        if (progress) progress->endProgress();
    }
    if (progress) {
        progress->setLabel("Creating Lights");
        progress->beginProgress();
    }
    // Starts inside out, so that the first box merged in by minimum and maximum replaces both
    // corners: a point at x = 3 makes both the lower and the upper x 3.
    BBox bounds(Vec3<float>(FLT_MAX, FLT_MAX, FLT_MAX), Vec3<float>(-FLT_MAX, -FLT_MAX, -FLT_MAX));
    scene.getBounds(kLightBoundsMask, bounds);
    for (size_t i = 0; i < lightPaths.size(); ++i) {
        if (progress && progress->isAborted()) return false;
        if (progress) progress->setProgress(static_cast<float>(i) / static_cast<float>(lightPaths.size()));
        const VDagPath& path = lightPaths[i];
        // Taken before the conversion: a light that fails leaves a gap.
        std::unique_ptr<VexaLightSource> light = convertLight(scene.newLightId(), path, bounds);
        if (!light) continue;
        // One light with the attribute is enough. Once the flag is set, later lights are not
        // asked, and nothing here sets it back.
        if (!scene.hasIndirectLight() && getBoolPlugValue(VFnDagNode(path), "kxrIndirectLight", false)) {
            scene.setHasIndirectLight(true);
        }
        std::vector<std::string> objects;
        if (ignoreLightLinks) {
            objects = allObjects();
        } else {
            VSelectionList linked;
            // A failed query is reported and the light is still added, with an empty object list.
            // Linked entries that have no DAG path are left out.
            if (checkStatus(links.getLinkedObjects(path, linked), "VLightLinks::getLinkedObjects", kChannelGeneral)) {
                for (unsigned k = 0; k < linked.length(); ++k) {
                    VDagPath object;
                    if (linked.getDagPath(k, object)) objects.push_back(object.fullPathName().str());
                }
            }
        }
        // The names are the objects the light is linked to, not those it leaves out.
        scene.addLight(std::move(light), objects, LightLinkIncluding);
    }
    if (progress) progress->endProgress();
    return true;
}

bool VexaSceneTranslator::addIBLLight(const EnvironmentSettingsBase& environment, Scene& scene) {
    // Asked for the light's photon emitter while it is built only.
    const IBLPhotonEmitterFactory photonEmitters;
    auto light = std::make_unique<KDHDRLight>(scene.newLightId(), environment, textureFactory, &photonEmitters);
    // Taken before the move empties `light`; it stays valid because the scene then owns the same
    // object.
    KDHDRLight& added = *light;
    scene.addLight(std::move(light), allObjects(), LightLinkIncluding);
    // Needs the finished light and the scene it was added to, so it comes last.
    added.addSpecularSubLights(scene);
    return true;
}

} // namespace kx
