// Image planes of the rendered cameras: textured quads placed at a depth in
// front of the camera or freely in the world, seen by camera rays (and by
// choice in reflections and refractions) but by nothing else.
#include "convert/VexaMaterialConverter.h"
#include "core/Log.h"
#include "core/Matrix.h"
#include "scene/Instance.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "translate/TemporaryNode.h"
#include "translate/VexaSceneTranslator.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VCamera.h>
#include <vexa/VGlobal.h>
#include <vexa/VRender.h>
#include <vexa/VSelection.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>

namespace kx {

namespace {

constexpr int kImagePlaneType = 361;
// The default word without casting or receiving shadows.
constexpr uint32_t kImagePlaneFlags = 0x4EDF9;
// Final gather, photons and occlusion.
constexpr uint32_t kImagePlaneClearedFlags = 0xCC80;

// The node of exactly this name, null when there is none; unlike
// findNodeByName no wildcard is tried, so another node is never taken.
VObject nodeNamedExactly(const std::string& name) {
    VSelectionList list;
    VObject node;
    if (VGlobal::getSelectionListByName(VString(name), list) && list.length() == 1) (void)list.getDependNode(0, node);
    return node;
}

// A value that is not positive and finite is replaced by `fallback`, with
// an ERROR naming the plane and the attribute: it would divide by zero.
float positiveOr(float value, float fallback, const std::string& plane, const char* attribute) {
    if (std::isfinite(value) && value > 0.0f) return value;
    printMessage(ERROR, kChannelGeneral, "Image plane %s: %s %g is not positive, using %g", plane.c_str(), attribute,
                 static_cast<double>(value), static_cast<double>(fallback));
    return fallback;
}

// The temporary file texture of an image plane and its placement, made by
// the plug-in's procedure under names no node holds yet, so that only nodes
// made here are ever deleted.
struct ImageTexture {
    // Empty when the plane's own name failed checkVelName. It stays set when the procedure fails,
    // so imageMaterial can still look for nodes under it.
    std::string name;
    float aspect = 0.0f; // not positive when the procedure failed
};

// Runs kxrCreateImageTexture with the image's file name and eleven numbers, and takes the aspect
// ratio from its result. The nodes outlive this call; imageMaterial finds and deletes them by the
// returned name.
ImageTexture readImagePlaneAttributes(const VFnDependencyNode& plane) {
    ImageTexture texture;
    const std::string planeName = plane.name().str();
    // The name is pasted into command text here and in imageMaterial, so a plane whose name fails
    // the check gets no temporary texture.
    if (!checkVelName(planeName)) return texture;
    VString fileName;
    (void)VRenderUtil::exactImagePlaneFileName(plane.object(), fileName);
    const float values[11] = {
        static_cast<float>(getIntPlugValue(plane, "coverageX", 1)),
        static_cast<float>(getIntPlugValue(plane, "coverageY", 1)),
        static_cast<float>(getIntPlugValue(plane, "coverageOriginX", 0)),
        static_cast<float>(getIntPlugValue(plane, "coverageOriginY", 0)),
        getFloatPlugValue(plane, "colorGainR", 1.0f),
        getFloatPlugValue(plane, "colorGainG", 1.0f),
        getFloatPlugValue(plane, "colorGainB", 1.0f),
        getFloatPlugValue(plane, "colorOffsetR", 0.0f),
        getFloatPlugValue(plane, "colorOffsetG", 0.0f),
        getFloatPlugValue(plane, "colorOffsetB", 0.0f),
        static_cast<float>(getDoublePlugValue(plane, "alphaGain", 1.0)),
    };
    // A user node may already hold the wanted name (or its placement's):
    // the first free numbered name is taken instead.
    const std::string base = planeName + "kxrTexFile";
    // For a plane "sky" the names tried are skykxrTexFile, skykxrTexFile1, skykxrTexFile2 and so
    // on. The same name with kxrTexPlace2D added must be free too, because imageMaterial deletes
    // what it finds under both.
    texture.name = base;
    for (int n = 1; !nodeNamedExactly(texture.name).isNull() || !nodeNamedExactly(texture.name + "kxrTexPlace2D").isNull();
         ++n)
        texture.name = base + std::to_string(n);
    std::ostringstream command;
    command << "kxrCreateImageTexture \"" << texture.name << "\" " << quoteVelString(fileName.str());
    for (float value : values) command << ' ' << value;
    double aspect = 0.0;
    const VStatus status = VGlobal::executeCommand(VString(command.str()), aspect, false, false);
    if (!status) {
        printMessage(ERROR, kChannelShading, "kxrCreateImageTexture");
        printMessage(DEBUG, kChannelShading, "%s", status.errorString().c_str());
        status.perror("kxrCreateImageTexture");
        // The name goes back with an aspect of 0: convertImagePlane then uses a ratio of 1, and
        // imageMaterial still removes nodes made before the failure.
        return texture;
    }
    texture.aspect = static_cast<float>(aspect);
    return texture;
}

// The material of the plane over its temporary texture; the plane's "type"
// and "sourceTexture" connection are put back, the texture nodes deleted.
MaterialInterface* imageMaterial(VexaMaterialConverter& converter, const VFnDependencyNode& plane,
                                 const std::string& textureName) {
    const std::string planeName = plane.name().str();
    const std::string source = planeName + ".sourceTexture";
    // Both nodes are held until the function returns, so they are deleted after the old connection
    // has been put back below.
    const TemporaryNode file(nodeNamedExactly(textureName));
    const TemporaryNode placement(nodeNamedExactly(textureName + "kxrTexPlace2D"));
    if (file.get().isNull()) return converter.getShaderMaterial(planeName);
    // The switch is on only while the converter reads the plane. The caller comes here only with
    // "type" false, so setting it to false afterwards restores the old value.
    setBoolPlugValue(plane, "type", true);
    // The old source has to be asked for before connectAttr -force replaces that connection.
    VStringArray previous;
    (void)VGlobal::executeCommand(VString("listConnections -p true " + source + ";"), previous, false, false);
    (void)VGlobal::executeCommand(VString("connectAttr -force " + textureName + ".outColor " + source + ";"), false,
                                  false);
    MaterialInterface* material = converter.getShaderMaterial(planeName);
    setBoolPlugValue(plane, "type", false);
    if (previous.length() > 0 && previous[0].length() > 0 && checkVelName(previous[0].str()))
        (void)VGlobal::executeCommand(VString("connectAttr -force " + previous[0].str() + " " + source + ";"), false,
                                      false);
    return material;
}

Vec3<float> worldDirection(const VVector& v) {
    return Vec3<float>(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

// The camera's world matrix with unit axes.
Mtx4<float> unitCameraMatrix(const VDagPath& cameraPath) {
    // Rows 0 to 2 hold the axes and are divided by their length; row 3 is left alone. A camera
    // scaled by 2 has rows of length 2, which return to 1, so its scale does not enlarge the
    // plane. A zero axis is kept to avoid the division.
    Mtx4<float> c = toMtx4(cameraPath.inclusiveMatrix());
    for (int axis = 0; axis < 3; ++axis) {
        float* row = &c.m[4 * axis];
        const float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
        if (length > 0.0f)
            for (int i = 0; i < 3; ++i) row[i] /= length;
    }
    return c;
}

// The size grows with depth over focal length, so the plane covers the same part of the view at
// whatever positive depth it stands. `a` is the image's width over its height, must be positive,
// and counts only when `fitted`.
Mtx4<float> lockedPlacement(const VFnDependencyNode& plane, const VDagPath& cameraPath, bool fitted, float a) {
    const std::string name = plane.name().str();
    const VFnCamera camera(cameraPath);
    float w = getFloatPlugValue(plane, "sizeX", 1.0f);
    float h = getFloatPlugValue(plane, "sizeY", 1.0f);
    const float depth = getFloatPlugValue(plane, "depth", 100.0f);
    if (fitted) {
        h = positiveOr(h, 1.0f, name, "sizeY");
        const float s = w / h;
        // Take a size of 2 by 1, so s is 2. Case 0 enlarges one side until the size is covered:
        // ratio 1 gives 2 by 2, ratio 4 gives 4 by 1. Case 1 shrinks one side to stay inside it: 1
        // by 1 and 2 by 0.5. Case 2 keeps the width, case 3 and unknown values the height, case 4
        // both, which stretches the image.
        switch (getIntPlugValue(plane, "fit", 1)) {
        case 0: a <= s ? h = w / a : w = h * a; break;
        case 1: a > s ? h = w / a : w = h * a; break;
        case 2: h = w / a; break;
        case 3: w = h * a; break;
        case 4: break;
        default: w = h * a; break;
        }
    }
    const double focal = positiveOr(static_cast<float>(camera.focalLength()), 35.0f, name, "the camera's focal length");
    // With depth 100 and focal length 35, k is 1270 / 35, about 36.29. The corners lie at -1 and
    // 1, so a sizeX of 1 becomes a quad about 72.57 wide.
    const float k = static_cast<float>(12.7 * static_cast<double>(depth) / focal);
    Mtx4<float> t, o, r, s;
    t.setTranslation(worldDirection(camera.viewDirection(VTransformationMatrix::kWorld)) * depth);
    s.setScale(w * k, h * k, 1.0f);
    // w * k is half the width, hence the factor 2: an offsetX equal to w shifts the plane by its
    // own width.
    o.setTranslation(2.0f * getFloatPlugValue(plane, "offsetX", 0.0f) * k,
                     2.0f * getFloatPlugValue(plane, "offsetY", 0.0f) * k, 0.0f);
    (void)mtx4SetAxisRotation(r, Vec3<float>(0.0f, 0.0f, -1.0f), getFloatPlugValue(plane, "rotate", 0.0f));
    // Read from right to left: scale, turn about the plane's own centre, shift across the view, go
    // to the camera, and last move along the view direction in world space, where the camera's
    // scale cannot change the depth.
    return t * unitCameraMatrix(cameraPath) * o * r * s;
}

// The camera gives only the orientation here. The position comes from the centre attributes, so
// moving the camera without turning it leaves the plane where it is.
Mtx4<float> freePlacement(const VFnDependencyNode& plane, const VDagPath& cameraPath, bool fitted, float a) {
    const std::string name = plane.name().str();
    const VFnCamera camera(cameraPath);
    const Vec3<float> center(static_cast<float>(getDoublePlugValue(plane, "centerX", 0.0)),
                             static_cast<float>(getDoublePlugValue(plane, "centerY", 0.0)),
                             static_cast<float>(getDoublePlugValue(plane, "centerZ", 0.0)));
    float width = static_cast<float>(getDoublePlugValue(plane, "width", 10.0));
    float height = static_cast<float>(getDoublePlugValue(plane, "height", 10.0));
    if (fitted) {
        height = positiveOr(height, 10.0f, name, "height");
        // The image is fitted inside width by height, with no choice of "fit" as in
        // lockedPlacement. For 10 by 10, a ratio of 2 gives 10 by 5 and a ratio of 0.5 gives 5 by
        // 10.
        if (a > width / height) {
            height = width / a;
        } else {
            width = height * a;
        }
    }
    Mtx4<float> t, r, s;
    t.setTranslation(center);
    const Vec3<float> view = worldDirection(camera.viewDirection(VTransformationMatrix::kWorld));
    const Vec3<float> up = worldDirection(camera.upDirection(VTransformationMatrix::kWorld));
    (void)mtx4AlignFrames(r, Vec3<float>(0.0f, 0.0f, 1.0f), Vec3<float>(0.0f, 1.0f, 0.0f), view * -1.0f, up);
    // Halved because the corners span -1 to 1: a width of 10 is a scale of 5.
    s.setScale(width * 0.5f, height * 0.5f, 1.0f);
    return t * r * s;
}

} // namespace

// The image's ratio has to be known before the placement is worked out, so the texture and
// material steps come before the vertices are transformed.
std::unique_ptr<Shape> VexaSceneTranslator::convertImagePlane(const VObject& imagePlane, const VDagPath& cameraPath) {
    const VFnDependencyNode plane(imagePlane);
    const std::string name = plane.name().str();
    auto vertices = std::make_unique<VertexList>(4, 1, 0, false);
    const std::array<Vec3<float>, 4> corners = {Vec3<float>(-1, -1, 0), Vec3<float>(-1, 1, 0), Vec3<float>(1, 1, 0),
                                                Vec3<float>(1, -1, 0)};
    for (uint64_t i = 0; i < 4; ++i) {
        vertices->setVertex(i, corners[i], Vec3<float>(0, 0, 1));
        vertices->setUVTangent(i, 0, Vec2<float>(corners[i].x > 0 ? 1.0f : 0.0f, corners[i].y > 0 ? 1.0f : 0.0f),
                               Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));
    }

    const bool fitted = !getBoolPlugValue(plane, "type", false);
    float aspect = 1.0f;
    MaterialInterface* material = nullptr;
    if (fitted) {
        const ImageTexture texture = readImagePlaneAttributes(plane);
        // A failed procedure or an unreadable image leaves no usable ratio.
        aspect = std::isfinite(texture.aspect) && texture.aspect > 0.0f ? texture.aspect : 1.0f;
        material = texture.name.empty() ? materialConverter->getShaderMaterial(name)
                                        : imageMaterial(*materialConverter, plane, texture.name);
    } else {
        material = materialConverter->getShaderMaterial(name);
    }

    // The placement goes into the vertices: the instance keeps the identity.
    vertices->transform(getBoolPlugValue(plane, "lockedToCamera", true)
                            ? lockedPlacement(plane, cameraPath, fitted, aspect)
                            : freePlacement(plane, cameraPath, fitted, aspect));
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    MaterialInterface* const materials[2] = {material, material};
    std::unique_ptr<Shape> shape = Shape::createTriangles(name, std::move(vertices), indices, materials);
    shape->setDefaultUVSet(0);
    return shape;
}

// A plane connected to several cameras yields a shape for each, since its placement depends on the
// camera. A missing material converter is reported, but the result is still true.
bool VexaSceneTranslator::createImagePlanes(RenderIOInterface* /*progress*/, Scene& scene) {
    if (!materialConverter) {
        printMessage(ERROR, kChannelGeneral, "Image planes need the material converter");
        return true;
    }
    for (const VDagPath& cameraPath : cameraPaths) {
        VPlugArray plugs;
        if (!getConnectedPlugs(VFnDagNode(cameraPath), "imagePlane", plugs)) continue;
        for (unsigned i = 0; i < plugs.length(); ++i) {
            const VObject node = plugs[i].node();
            if (!node.hasFn(kImagePlaneType)) continue;
            const VFnDependencyNode plane(node);
            if (getIntPlugValue(plane, "displayMode", 3) == 0) continue;
            std::unique_ptr<Shape> owned = convertImagePlane(node, cameraPath);
            // Taken before the move, which empties `owned`; the scene keeps the shape alive for
            // the instance.
            Shape* shape = owned.get();
            scene.addShape(std::move(owned));
            RenderStats stats(kImagePlaneFlags);
            stats.set(RenderStats::kVisibleInReflections, getBoolPlugValue(plane, "visibleInReflections", false));
            stats.set(RenderStats::kVisibleInRefractions, getBoolPlugValue(plane, "visibleInRefractions", false));
            // All the cleared bits are set in the starting word: 0x4EDF9 without 0xCC80 leaves
            // 0x42179, apart from the three visibility switches set here.
            stats.set(kImagePlaneClearedFlags, false);
            stats.set(RenderStats::kVisibleToImagePlane, true);
            scene.addInstance(std::make_unique<Instance>(cameraPath.fullPathName().str(), Mtx4<float>(), shape, nullptr,
                                                         stats),
                              {}, 2);
            uniqueShapes.push_back(node);
        }
    }
    return true;
}

} // namespace kx
