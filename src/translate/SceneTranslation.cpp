/*
 * Turns the host's open scene into the engine's Scene, one step after another. Texture and
 * material machinery comes first, because converting shapes needs it; then the host's graph is
 * collected into member lists, from which shapes, instances, cameras and lights are made; shader
 * linking and the ray bias come last, on the filled scene. A step that fails or is aborted ends
 * the run with false, except post linking, whose failure is only logged. The scene takes ownership
 * of the factory, the converter and the occlusion handler, while the translator keeps plain
 * pointers to them.
 */
#include "config/EnvironmentSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "config/TextureCacheSettings.h"
#include "convert/ShaderLinkContext.h"
#include "convert/UVChooserInterface.h"
#include "convert/VexaMaterialConverter.h"
#include "convert/VexaShaderConverter.h"
#include "core/Log.h"
#include "core/Timer.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "gi/GlobalIlluminationHandler.h"
#include "imageio/KXIffReader.h"
#include "lights/DefaultLight.h"
#include "lights/IndirectDiffuseLight.h"
#include "scene/LightManager.h"
#include "scene/Scene.h"
#include "texture/TextureCache.h"
#include "texture/TextureFactory.h"
#include "translate/OptionsReaders.h"
#include "translate/TriangleFeeding.h"
#include "translate/VexaSceneTranslator.h"
#include "translate/VexaTextureReader.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VGlobal.h>
#include <vexa/VRender.h>

#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>

namespace kx {

namespace {

// Instances seen by camera, reflection and refraction rays size the bias.
constexpr uint32_t kBiasBoundsMask = 0x61;
// The float nearest to 1e-5.
constexpr float kBiasPerDiagonal = 9.99999975e-06f;

// `format` must hold exactly one %s, which the timer's text fills.
void printBench(const char* format, const Timer& timer) {
    printMessage(BENCH, kChannelGeneral, format, timer.toString().c_str());
}

// Whether the path's transform and the path are shown, and the path
// belongs to the current render layer.
bool isPathRendered(const VDagPath& path, const VFnRenderLayer& layer) {
    // The answer belongs to the path, not to the shape: one instance of a shape can be rendered
    // while another is hidden.
    const VFnDependencyNode transform(path.transform());
    return isNodeVisible(transform) && isPathVisible(path) && layer.inCurrentRenderLayer(path);
}

VFnRenderLayer currentRenderLayer() { return VFnRenderLayer(VFnRenderLayer::currentLayer()); }

// "Failed to get ... list" and the host's reason; false.
bool reportListFailure(const char* what, const VStatus& status) {
    printMessage(ERROR, kChannelGeneral, "Failed to get %s list", what);
    printMessage(DEBUG, kChannelGeneral, "%s", status.errorString().c_str());
    return false;
}

// Null when the cache is switched off; the texture factory is then built without one.
std::unique_ptr<TextureCache> makeTextureCache(ThreadPool* workers) {
    // The reader leaves the record untouched when the options node is missing, so its result can
    // be ignored and the defaults apply.
    TextureCacheSettings settings;
    (void)readTextureCacheOptions(settings);
    if (!settings.enable.get()) return nullptr;
    // The size is widened to 64 bits before the multiplication: a setting of 5000 becomes
    // 5000000000, which 32 bits could not hold.
    return std::make_unique<TextureCache>(
        settings.enable.get(), settings.readOnly.get(), static_cast<uint64_t>(settings.cacheSize.get()) * 1000000u,
        static_cast<int32_t>(settings.minSize.get()), static_cast<int32_t>(settings.tileSize.get()),
        static_cast<int32_t>(settings.compressionType.get()), settings.path.get(), workers);
}

// Bias 0 asks for one sized by the scene: 1e-5 of the diagonal of what the
// camera and its reflections and refractions can see.
void chooseRayTracingBias(const Scene& scene, RenderSettingsBase& render) {
    // Any other value, a negative one included, is kept as given. The choice is written back into
    // the caller's record, so a second run with the same record no longer finds 0 and keeps the
    // first run's bias.
    if (render.bias.get() != 0.0f) return;
    BBox box = emptyBounds();
    scene.getBounds(kBiasBoundsMask, box);
    const Vec3<float> extent = box.max - box.min;
    // An extent of (30, 40, 0) has a diagonal of 50 and gives a bias of about 0.0005.
    const float bias = std::sqrt(extent.dot(extent)) * kBiasPerDiagonal;
    // An inverted axis marks an empty box. A flat scene, with min equal to max on one axis, still
    // passes.
    if (box.min.x <= box.max.x && box.min.y <= box.max.y && box.min.z <= box.max.z && std::isfinite(bias)) {
        render.bias.set(bias);
        printMessage(INFO, kChannelGeneral, "Ray tracing bias: %f", static_cast<double>(bias));
        return;
    }
    // Nothing visible leaves the box empty, and its diagonal infinite; a
    // bias of inf or NaN would push every ray off the scene.
    constexpr float fallback = 0.005f; // the settings' own default
    render.bias.set(fallback);
    printMessage(WARNING, kChannelGeneral, "No visible geometry to size the ray tracing bias, using %f",
                 static_cast<double>(fallback));
}

// The GI handler the shading blocks' occlusion integrators are initialised
// with: default GI settings (never the render's), over the run's gather
// events. Handed to the scene before the material converter, so that it
// outlives the blocks whose integrators registered with it.
class OcclusionHandlerHolder final : public Wastable {
public:
    OcclusionHandlerHolder(const Scene& scene, GatherEventHandler* gatherEvents)
        : handler(scene, GISettings(), gatherEvents) {}
    GlobalIlluminationHandler handler;
};

} // namespace

// Null while no occlusion handler is set. The handler belongs to the scene given to translate, so
// ask only while that scene lives.
OcclusionPrepassInterface* VexaSceneTranslator::pendingOcclusionPrepass() const {
    return occlusionHandler ? occlusionHandler->getOcclusionPrepass() : nullptr;
}

// What has been added to `scene` by the time a step fails stays there, so after false the scene is
// only partly filled. `render` is changed as well, when its bias is 0.
bool VexaSceneTranslator::translate(RenderIOInterface* progress, Scene& scene, RenderSettingsBase& render,
                                    FrameSettingsBase& frame, EnvironmentSettingsBase& environment,
                                    GISettingsBase& gi, GatherEventHandler* gatherEvents) {
    if (!progress || !blockClasses) {
        printMessage(ERROR, kChannelGeneral, "Scene translation needs a progress interface and shader block classes");
        return false;
    }
    (void)VGlobal::viewFrame(static_cast<double>(render.shutterOpen.get()));
    Timer timer;

    // Texture machinery and the image readers it offers.
    auto factory = std::make_unique<TextureFactory>(makeTextureCache(workers).release());
    // Kept because the owning pointer moves into the scene below; the factory itself stays at the
    // same address.
    textureFactory = factory.get();
    auto iff = std::make_unique<KXIffFactory>();
    // A registered reader belongs to the factory, so the local pointer lets go of it. A refused
    // one stays with the local pointer, which deletes it. The next reader is handled the same way.
    if (textureFactory->registerReader("iff", iff.get())) (void)iff.release();
    auto host = std::make_unique<VexaFactory>();
    if (textureFactory->registerReader("vexa", host.get())) (void)host.release();

    auto occlusion = std::make_unique<OcclusionHandlerHolder>(scene, gatherEvents);
    GlobalIlluminationHandler& occlusionHandler = occlusion->handler;
    // The local reference has the same name as the member and hides it, hence this->.
    this->occlusionHandler = &occlusionHandler;
    scene.addWastable(std::move(occlusion));

    VString projectDir;
    (void)VGlobal::executeCommand("kxrGetProjectDir", projectDir, false, false);
    auto converter = std::make_unique<VexaMaterialConverter>(*blockClasses, textureFactory, frame.inputGamma.get(),
                                                             projectDir.str());
    materialConverter = converter.get();
    scene.setMaterialConverter(materialConverter);
    // Handed over before the converter, which was built with a pointer to it.
    scene.addWastable(std::move(factory));
    scene.addWastable(std::move(converter));

    timer.start(true);
    if (!traverseScene(progress)) return false;
    timer.stop();
    printBench("Scene graph traversal: %s", timer);

    timer.start(true);
    if (!createShapes(progress, scene, render, frame.renderThreads.get())) return false;
    timer.stop();
    printBench("Creating shapes: %s", timer);

    timer.start(true);
    // Must follow createShapes: each entry of shapeInstances holds an index into uniqueShapes, and
    // createdShapes is filled under the same indices.
    if (!createInstances(progress, scene, render)) return false;
    timer.stop();
    printBench("Creating instances: %s", timer);

    if (!createCameras(progress, scene, environment, frame)) return false;
    if (!createImagePlanes(progress, scene)) return false;
    if (!createOutputShader(progress, scene, render, frame)) return false;
    const Camera* renderCamera = scene.findCamera(frame.cameraName.get());
    // A bake given no camera bakes without one: its front-end falls back.
    const bool bakeWithoutCamera = frame.renderType.get() != RenderTypeRender && frame.cameraName.get().empty();
    // A bake that names a camera still fails here when it is missing. Only an empty name goes on
    // with a null renderCamera, so later uses must test it.
    if (!renderCamera && !bakeWithoutCamera) {
        printMessage(ERROR, kChannelGeneral, "Can't find render camera %s", frame.cameraName.get().c_str());
        return false;
    }

    timer.start(true);
    if (!createLights(progress, scene, render.ignoreLightLinks.get())) return false;
    if (!environment.iblImageFile.get().empty() && environment.iblEmitLight.get()) {
        (void)addIBLLight(environment, scene);
    }
    const std::vector<std::string> everything{"*"};
    // Counts the lights added so far. The indirect light is added further down so that it cannot
    // stand in for a real light and suppress the default one.
    if (render.defaultLight.get() && scene.getLightManager()->getLights().empty() && !renderCamera) {
        printMessage(WARNING, kChannelGeneral, "No camera to place the default light at: none created");
    } else if (render.defaultLight.get() && scene.getLightManager()->getLights().empty()) {
        scene.addLight(std::make_unique<DefaultLight>(scene.newLightId(), renderCamera->getObjectToWorld()),
                       everything, LightManager::kLinkIncluding);
        printMessage(INFO, kChannelGeneral, "A default light has been created");
    }
    if (gi.enableGI.get()) {
        scene.addLight(std::make_unique<IndirectDiffuseLight>(scene.newLightId()), everything,
                       LightManager::kLinkIncluding);
    }
    // After the last addLight, so that the indirect light is prepared too.
    scene.prepareLights();
    timer.stop();
    printBench("Creating lights: %s", timer);

    timer.start(true);
    ShaderLinkContext link;
    link.scene = &scene;
    link.gatherEvents = gatherEvents;
    // The occlusion handler with its default GI settings, not one made from `gi`.
    link.giHandler = &occlusionHandler;
    link.projectDir = &materialConverter->getProjectDir();
    link.renderSettings = &render;
    if (!materialConverter->postLink(link)) {
        printMessage(ERROR, kChannelGeneral, "Post linking of shaders failed, shading result is unpredictable");
    }
    for (UVChooserInterface* chooser : materialConverter->shaderConverter().uvChoosers()) chooser->resolveUVSets(scene);
    timer.stop();
    printBench("Post linking shaders: %s", timer);

    // Needs the instances in the scene, since their bounds give the size. During post linking a
    // bias left to be sized here therefore still reads 0.
    chooseRayTracingBias(scene, render);
    return true;
}

// The three collectors append to the member lists and do not clear them, so calling this twice on
// one translator would list the scene twice.
bool VexaSceneTranslator::traverseScene(RenderIOInterface* progress) {
    progress->setLabel("Traversing Vexa Scene Graph");
    progress->beginProgress();
    progress->setProgress(0.0f);
    // The second test catches an abort that comes after the collector's last look at it.
    if (!collectShapes(progress) || progress->isAborted()) return false;
    progress->setProgress(1.0f / 3.0f);
    if (!collectCameras(progress) || progress->isAborted()) return false;
    progress->setProgress(2.0f / 3.0f);
    if (!collectLights() || progress->isAborted()) return false;
    progress->setProgress(1.0f);
    progress->endProgress();
    return true;
}

bool VexaSceneTranslator::collectShapes(RenderIOInterface* progress) {
    VStringArray names;
    const VStatus status = VGlobal::executeCommand(
        "ls -type nurbsSurface -type mesh  -type subdiv -noIntermediate -l -untemplated", names, false, false);
    if (!status) return reportListFailure("shape", status);
    const VFnRenderLayer layer = currentRenderLayer();
    // The long listing names an instanced shape once per path; each lookup
    // gives all of its paths, so a shape already walked is not walked again.
    std::unordered_set<std::string> walked;
    for (unsigned i = 0; i < names.length(); ++i) {
        if (progress->isAborted()) return false;
        VDagPathArray paths;
        if (!findShapePaths(names[i].str(), paths, true) || paths.length() == 0) continue;
        // The first path serves as the shape's key. A shape with three paths is listed three
        // times; the first listing takes all its paths and the other two stop here.
        if (!walked.insert(paths[0].fullPathName().str()).second) continue;
        bool accepted = false;
        for (unsigned p = 0; p < paths.length(); ++p) {
            if (!isPathRendered(paths[p], layer)) continue;
            // The index is the one the node will get below, as it is pushed only after its paths.
            // With four shapes already collected, two rendered paths both store 4 and the node
            // becomes entry 4.
            shapeInstances.push_back({paths[p], static_cast<int32_t>(uniqueShapes.size())});
            accepted = true;
        }
        // A shape with no rendered path gets no entry, so it is never converted.
        if (accepted) uniqueShapes.push_back(paths[0].node());
    }
    return true;
}

bool VexaSceneTranslator::collectCameras(RenderIOInterface* progress) {
    VStringArray names;
    const VStatus status = VGlobal::executeCommand("ls -type camera -l", names, false, false);
    if (!status) return reportListFailure("camera", status);
    for (unsigned i = 0; i < names.length(); ++i) {
        if (progress->isAborted()) return false;
        VDagPathArray paths;
        if (!findShapePaths(names[i].str(), paths, false)) continue;
        // Neither visibility nor the render layer is tested, so a hidden camera can still be the
        // render camera.
        for (unsigned p = 0; p < paths.length(); ++p) cameraPaths.push_back(paths[p]);
    }
    return true;
}

// Walks the graph directly, so there is no listing that could fail and the result is always true.
// Lights that are hidden or outside the layer are dropped, so a scene with only such lights can
// still get the default light.
bool VexaSceneTranslator::collectLights() {
    const VFnRenderLayer layer = currentRenderLayer();
    for (VItDag it(VItDag::kDepthFirst, VFn::kLight); !it.isDone(); it.next()) {
        VDagPath path;
        if (!it.getPath(path)) continue;
        if (isPathRendered(path, layer)) lightPaths.push_back(path);
    }
    return true;
}

} // namespace kx
