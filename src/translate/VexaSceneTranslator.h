// The record of one host scene translation and its steps: the scene walk,
// shapes, instances, cameras, and the steps other parts of the translation
// fill in (image planes, output shaders, lights).
#pragma once

#include "core/Vec.h"
#include "scene/Camera.h"
#include "scene/Shape.h"

#include <vexa/VDag.h>
#include <vexa/VTypes.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VFnCamera;
class VFnDependencyNode;
class VFnMesh;

namespace kx {

class BlockClassRegistry;
class DisplacementShaderInterface;
class EnvironmentSettingsBase;
class FrameSettingsBase;
class GatherEventHandler;
class GISettingsBase;
class GlobalIlluminationHandler;
class OcclusionPrepassInterface;
class RenderIOInterface;
class RenderSettingsBase;
class Scene;
class Shape;
class TextureFactory;
class ThreadPool;
class Transform;
class VexaLightSource;
class VexaMaterialConverter;

// One accepted DAG path of a renderable shape and its shape's index in
// `uniqueShapes` and `createdShapes`.
struct ShapeInstanceEntry {
    VDagPath path;
    int32_t shapeIndex = 0;
};

// The renderer shape made for one host shape (null when conversion failed)
// and whether the scene has it yet. The entry owns the shape until it is
// placed, so a translation that stops early leaks nothing.
struct CreatedShapeEntry {
    Shape* shape = nullptr;
    bool placed = false;
    std::unique_ptr<Shape> owned; // until placed
};

// A plain record used on the host's main thread for one translation. It
// owns only its lists: the texture factory, the material converter and
// everything made from the scene belong to the scene once handed to it.
struct VexaSceneTranslator {
    // For the steps that need no translation (camera and mesh conversion
    // with a material converter set by the caller).
    VexaSceneTranslator() = default;
    // `blocks` (not owned) are the shader block classes the translation's
    // material converter makes blocks from; it must outlive the scene.
    explicit VexaSceneTranslator(const BlockClassRegistry* blocks, bool identityTransforms = false)
        : identityTransforms(identityTransforms), blockClasses(blocks) {}

    // Copies the host scene of the shutter-open frame into `scene`, step by
    // step, stopping at the first that fails; false means the scene cannot
    // be rendered (`progress->isAborted()` tells whether the user stopped
    // it). May write `render.bias`. Host main thread; call once.
    [[nodiscard]] bool translate(RenderIOInterface* progress, Scene& scene, RenderSettingsBase& render,
                                 FrameSettingsBase& frame, EnvironmentSettingsBase& environment, GISettingsBase& gi,
                                 GatherEventHandler* gatherEvents);

    // The adaptive-occlusion prepass the shading blocks left pending in the
    // translation's occlusion GI handler, for the run's request; null before
    // translate and when no adaptive occlusion sampler was prepared. Owned
    // by the scene.
    [[nodiscard]] OcclusionPrepassInterface* pendingOcclusionPrepass() const;

    // Fills shapeInstances, uniqueShapes, cameraPaths and lightPaths.
    [[nodiscard]] bool traverseScene(RenderIOInterface* progress);
    [[nodiscard]] bool collectShapes(RenderIOInterface* progress);
    [[nodiscard]] bool collectCameras(RenderIOInterface* progress);
    [[nodiscard]] bool collectLights();

    // One shape per entry of uniqueShapes into createdShapes (null where
    // conversion failed), the meshes built on up to `threads` threads;
    // false only when the run is aborted.
    [[nodiscard]] bool createShapes(RenderIOInterface* progress, Scene& scene, const RenderSettingsBase& render,
                                    uint32_t threads = 1);
    // The renderer shape of a host mesh, NURBS or subdivision surface, with
    // its GI overrides; null (with the reason logged) when it has none.
    // `transform` and `displacement` (not owned) are set for a displaced
    // copy in world space.
    [[nodiscard]] std::unique_ptr<Shape> createShape(const VObject& node, const RenderSettingsBase& render,
                                                     Scene& scene, const Transform* transform,
                                                     const DisplacementShaderInterface* displacement);
    // `mesh` read polygon by polygon, with the render attributes of
    // `source` (the node the user sees). Needs materialConverter.
    [[nodiscard]] std::unique_ptr<Shape> convertMeshToShape(const VFnMesh& mesh, const VFnDependencyNode& source,
                                                            const RenderSettingsBase& render,
                                                            const Transform* transform,
                                                            const DisplacementShaderInterface* displacement);
    // A mesh marked "kxrSubdivEnable" (faces of at most five corners) as
    // the smooth surface refined to "kxrSubdivDepth"; the caller checks the
    // face sizes.
    [[nodiscard]] std::unique_ptr<Shape> convertSubdivMeshToShape(const VFnMesh& mesh, const VFnDependencyNode& source,
                                                                  const RenderSettingsBase& render,
                                                                  const Transform* transform,
                                                                  const DisplacementShaderInterface* displacement);
    // One instance per entry of shapeInstances; hands the used shapes to
    // the scene and deletes the others. False only when aborted.
    [[nodiscard]] bool createInstances(RenderIOInterface* progress, Scene& scene, const RenderSettingsBase& render);
    // Attaches "ShapeGIOverrides" to `shape` when `source` switches on any
    // override group.
    static void readShapeGIOverrides(Shape& shape, const VFnDependencyNode& source);

    // The image-plane step (own file); the output-shader and light steps
    // are below.
    [[nodiscard]] bool createImagePlanes(RenderIOInterface* progress, Scene& scene);
    // The placed quad of one image plane seen through `cameraPath`; the
    // host scene is as it was afterwards.
    [[nodiscard]] std::unique_ptr<Shape> convertImagePlane(const VObject& imagePlane, const VDagPath& cameraPath);

    TextureFactory* textureFactory = nullptr;
    std::vector<ShapeInstanceEntry> shapeInstances;
    std::vector<VDagPath> lightPaths;
    std::vector<VDagPath> cameraPaths;
    std::vector<VObject> uniqueShapes;
    std::vector<CreatedShapeEntry> createdShapes;
    VexaMaterialConverter* materialConverter = nullptr;
    // The triangles of meshes that createShapes reads ahead of their
    // builders: once more wait for a builder, the host's thread builds one
    // itself before it reads on. About 110 bytes each of host data are held
    // until their mesh is built.
    size_t shapeBatchTriangles = size_t{1} << 18;
    // The workers the mesh builds run on, kept by the caller from one run
    // to the next (not owned); null: a thread of its own per translation.
    ThreadPool* workers = nullptr;
    bool identityTransforms = false;
    const BlockClassRegistry* blockClasses = nullptr;
    // The GI handler the occlusion integrators are initialised with (the
    // scene owns it); set by translate.
    GlobalIlluminationHandler* occlusionHandler = nullptr;

    // A camera per path of `cameraPaths`, in order, added to `scene`; always
    // true (every path gives a camera).
    bool createCameras(RenderIOInterface* progress, Scene& scene, const EnvironmentSettingsBase& environment,
                       const FrameSettingsBase& frame);
    [[nodiscard]] std::unique_ptr<Camera> convertCamera(const EnvironmentSettingsBase& environment,
                                                        const FrameSettingsBase& frame, const VDagPath& path);
    // What each ray kind sees on leaving the scene, and at what weight.
    void setupCameraEnvironment(const EnvironmentSettingsBase& environment, const FrameSettingsBase& frame,
                                const VFnCamera& camera, CameraEnvironment& out);

    // Every camera gets an output shader of its own from the node connected
    // to the options node's "outputShader"; false only without the options
    // node.
    bool createOutputShader(RenderIOInterface* progress, Scene& scene, const RenderSettingsBase& render,
                            const FrameSettingsBase& frame);
    // The light of the host light at `path`, by its kind, when it converted
    // whole; otherwise null after an ERROR naming the path.
    [[nodiscard]] std::unique_ptr<VexaLightSource> convertLight(uint32_t id, const VDagPath& path,
                                                                const BBox& sceneBounds);
    // Every path of `lightPaths` that converts, added to the scene linked to
    // the objects the host's light links name (to "*" under
    // `ignoreLightLinks`); false when the links cannot be read or the run
    // was aborted.
    bool createLights(RenderIOInterface* progress, Scene& scene, bool ignoreLightLinks);
    // The image-based light and its specular sub-lights, linked to "*".
    bool addIBLLight(const EnvironmentSettingsBase& environment, Scene& scene);
};

// The film back of a perspective camera as the host describes it: inches,
// the focal length in millimetres.
struct FilmBack {
    double horizontalAperture = 1.417;
    double verticalAperture = 0.945;
    double squeeze = 1.0;
    int fit = 1; // 0 fill, 1 horizontal, 2 vertical, 3 overscan
    double focalLength = 35.0;
    double horizontalOffset = 0.0;
    double verticalOffset = 0.0;
    double fitOffset = 0.0;
    double scale = 1.0; // the camera scale
};

struct PerspectiveView {
    float fovX = 0.0f;
    float fovY = 0.0f;
    Vec2<float> filmOffset; // scaled by the camera scale
};

// A focal length or vertical aperture that is not positive and finite
// would divide by zero: ERROR (channel 6) and the host's default instead.
void repairFilmBack(FilmBack& film, const std::string& cameraName);

// The fields of view of `film` on an image of `aspect` (width over height).
// The caller sees that the focal length, the vertical aperture and the
// aspect are positive and finite.
[[nodiscard]] PerspectiveView perspectiveView(const FilmBack& film, float aspect);

} // namespace kx
