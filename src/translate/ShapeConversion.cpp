#include "config/RenderSettings.h"
#include "convert/VexaMaterialConverter.h"
#include "core/Log.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "scene/DisplacementSettings.h"
#include "scene/Instance.h"
#include "scene/Meshificator.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "shading/interfaces/MaterialInterface.h"
#include "translate/TemporaryNode.h"
#include "translate/TriangleFeeding.h"
#include "translate/VexaSceneTranslator.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VGeometry.h>
#include <vexa/VGlobal.h>
#include <vexa/VMesh.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kx {

namespace {

float degreesToRadians(float degrees) {
    return static_cast<float>(static_cast<double>(degrees) * 3.141592653589793 * 0.005555555555555556);
}

// What the materials of a mesh ask of its shape.
struct MaterialDisplacement {
    float padding = 0.0f;
    bool smoothNormals = false; // a pre-tessellation displacement asks for it
    float smoothingAngle = 0.0f; // degrees
};

void noteDisplacement(const MaterialInterface* material, MaterialDisplacement& out) {
    if (!material || !material->displacement) return;
    const DisplacementSettings settings = displacementSettingsOf(*material->displacement);
    if (settings.method == DisplacementSettings::kPreTessellation) {
        out.smoothNormals = settings.dispNormals;
        out.smoothingAngle = settings.dispNormalsThreshold;
        return;
    }
    float lower = 0.0f;
    float upper = 0.0f;
    material->displacement->displacementBounds(lower, upper);
    out.padding = std::max({out.padding, std::fabs(lower), std::fabs(upper)});
}

} // namespace

bool VexaSceneTranslator::createShapes(RenderIOInterface* progress, Scene& scene, const RenderSettingsBase& render) {
    progress->beginProgress();
    progress->setLabel("Creating Shapes");
    const size_t count = uniqueShapes.size();
    createdShapes.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (progress->isAborted()) return false;
        progress->setProgress(static_cast<float>(i) / static_cast<float>(count));
        std::unique_ptr<Shape> shape = createShape(uniqueShapes[i], render, scene, nullptr, nullptr);
        CreatedShapeEntry entry;
        entry.shape = shape.get();
        entry.owned = std::move(shape);
        createdShapes.push_back(std::move(entry));
    }
    progress->endProgress();
    return true;
}

std::unique_ptr<Shape> VexaSceneTranslator::createShape(const VObject& node, const RenderSettingsBase& render,
                                                        Scene& /*scene*/, const Transform* transform,
                                                        const DisplacementShaderInterface* displacement) {
    std::unique_ptr<Shape> shape;
    if (node.hasFn(VFn::kMesh)) {
        const VFnMesh mesh(node);
        shape = convertMeshToShape(mesh, mesh, render, transform, displacement);
        if (shape) {
            readShapeGIOverrides(*shape, mesh);
        } else {
            printMessage(ERROR, kChannelGeneral, "convertMeshToShape failed");
        }
        return shape;
    }
    if (node.hasFn(VFn::kSkippedShape929) || node.hasFn(VFn::kSkippedShape448)) return nullptr;

    if (node.apiType() == VFn::kNurbsSurface) {
        VStatus status;
        const VFnNurbsSurface surface(node, &status);
        if (!checkStatus(status, "VFnNurbsSurface constructor failed", kChannelGeneral)) return nullptr;
        const std::string surfaceName = surface.name().str();
        const VObject group = findInstanceShadingGroup(surface, 0);
        if (group.isNull()) {
            printMessage(ERROR, kChannelShading, "Cannot find a shading group for object %s", surfaceName.c_str());
            return nullptr;
        }
        VDagPath surfacePath;
        (void)VDagPath::getAPathTo(node, surfacePath);
        const std::string pathName = surfacePath.fullPathName().str();
        // Both names go into a VEL command: only plain names may.
        if (!checkVelName(surfaceName) || !checkVelName(pathName)) return nullptr;
        VStringArray result;
        status = VGlobal::executeCommand(("nurbsToPoly -mrt 1 -name " + surfaceName + " " + pathName).c_str(), result,
                                         false, false);
        const VObject tessellation =
            status && result.length() > 0 ? findNodeByName(result[0].str()) : VObject();
        if (tessellation.isNull()) {
            printMessage(ERROR, kChannelGeneral, "Vexa render tessellation failed");
            printMessage(DEBUG, kChannelGeneral, "%s", status.errorString().c_str());
            return nullptr;
        }
        const TemporaryNode temporary(tessellation);
        VDagPath meshPath;
        (void)VDagPath::getAPathTo(tessellation, meshPath);
        (void)meshPath.extendToShape();
        const VFnMesh mesh(meshPath, &status);
        if (!checkStatus(status, "VFnMesh constructor failed", kChannelGeneral)) return nullptr;
        // The tessellation's faces take the surface's material.
        const VObject given = findMeshShadingGroup(mesh, 0);
        if (!given.isNull()) (void)VFnSet(given).removeMember(mesh.object());
        (void)VFnSet(group).addMember(mesh.object());
        shape = convertMeshToShape(mesh, surface, render, transform, displacement);
        if (!shape) {
            printMessage(ERROR, kChannelGeneral, "convertMeshToShape failed");
            return nullptr;
        }
        // The tessellation lies in world space; the surface's instances
        // place it again.
        const Mtx4<float> worldToObject = toMtx4(surfacePath.inclusiveMatrixInverse());
        shape->vertexList->transform(worldToObject);
        transformBounds(shape->bounds, worldToObject);
        readShapeGIOverrides(*shape, surface);
        return shape;
    }

    if (node.apiType() == VFn::kSubdiv) {
        VStatus status;
        VFnSubd subd(node, &status);
        if (!checkStatus(status, "VFnSubd constructor failed", kChannelGeneral)) return nullptr;
        const int depth = getIntPlugValue(subd, "depth", 2);
        const int samples = getIntPlugValue(subd, "sampleCount", 4);
        const int format = getIntPlugValue(subd, "format", 1);
        const VObject tessellation = subd.tesselate(format == 0, depth, samples, subd.parent(0), &status);
        const TemporaryNode temporary(tessellation);
        const VFnMesh mesh(tessellation, &status);
        if (!status) return nullptr;
        const VObject group = findSubdivShadingGroup(subd, 0);
        if (group.isNull()) {
            printMessage(ERROR, kChannelShading, "Shape has no material assigned, skipping it (%s)",
                         subd.name().asChar());
            return nullptr;
        }
        (void)VFnSet(group).addMember(mesh.object());
        shape = convertMeshToShape(mesh, subd, render, transform, displacement);
        if (shape) {
            readShapeGIOverrides(*shape, subd);
        } else {
            printMessage(ERROR, kChannelGeneral, "convertMeshToShape failed");
        }
        return shape;
    }

    printMessage(ERROR, kChannelShading, "Ignoring shape (not a supported geometry type)");
    return nullptr;
}

std::unique_ptr<Shape> VexaSceneTranslator::convertMeshToShape(const VFnMesh& mesh, const VFnDependencyNode& source,
                                                               const RenderSettingsBase& render,
                                                               const Transform* transform,
                                                               const DisplacementShaderInterface* displacement) {
    // Meshes marked for render-time subdivision ("kxrSubdivEnable") are read
    // as polygons until that conversion exists.
    const std::string fullName = mesh.fullPathName().str();
    if (mesh.numPolygons() == 0) {
        printMessage(WARNING, kChannelGeneral, "Mesh with 0 triangles detected, creating dummy!");
        return nullptr;
    }
    if (!materialConverter) {
        printMessage(ERROR, kChannelGeneral, "No material converter to convert %s", fullName.c_str());
        return nullptr;
    }

    // Materials per shading group, and what their displacements ask.
    VObjectArray groups;
    VIntArray groupOfPolygon;
    VStatus status = mesh.getConnectedShaders(0, groups, groupOfPolygon);
    if (!status) {
        printMessage(ERROR, kChannelGeneral, "Error getting material for shape %s", fullName.c_str());
        printMessage(ERROR, kChannelGeneral, "%s", status.errorString().c_str());
        return nullptr;
    }
    if (groups.length() == 0) {
        printMessage(ERROR, kChannelGeneral, "Shape has no material assigned, skipping it (%s)", fullName.c_str());
        return nullptr;
    }
    std::vector<MaterialInterface*> materials;
    materials.reserve(groups.length());
    MaterialDisplacement displaced;
    for (unsigned g = 0; g < groups.length(); ++g) {
        MaterialInterface* material = materialConverter->getMaterial(VFnDependencyNode(groups[g]).name().str());
        noteDisplacement(material, displaced);
        materials.push_back(material);
    }

    VString currentSet;
    (void)mesh.getCurrentUVSetName(currentSet);
    VStringArray setNames;
    (void)mesh.getUVSetNames(setNames);
    uint32_t defaultSet = 0;
    for (unsigned s = 0; s < setNames.length(); ++s) {
        if (setNames[s] == currentSet) defaultSet = s;
    }

    VItMeshPolygon polygon(mesh.object(), &status);
    if (!status) {
        printMessage(ERROR, kChannelGeneral, "polygonIterator() failed. Input is %s", mesh.object().apiTypeStr());
        (void)checkStatus(status, "VItMeshPolygon constructor failed", kChannelGeneral);
        return nullptr;
    }
    VColorArray colours;
    const bool withColours = mesh.numColorSets() > 0 && mesh.getFaceVertexColors(colours) && colours.length() > 0;

    uint32_t triangleCount = 0;
    for (; !polygon.isDone(); polygon.next()) {
        int n = 0;
        if (polygon.numTriangles(n) && n > 0) triangleCount += static_cast<uint32_t>(n);
    }
    Meshificator builder(withColours, true, render.tsOddUVFlipping.get(), render.tsVertexOrthogonalization.get(),
                         render.tsVertexNormalization.get(), setNames.length(), render.vertexMergeThreshold.get(),
                         transform, displacement);
    if (!builder.reserveTriangles(triangleCount)) return nullptr;

    VFloatVectorArray normals;
    (void)mesh.getNormals(normals);
    PolygonFeed feed{&mesh, 0, &setNames, &normals, withColours ? &colours : nullptr};
    MaterialInterface* nullMaterial = nullptr;
    for (polygon.reset(); !polygon.isDone(); polygon.next()) {
        const auto p = static_cast<unsigned>(polygon.index());
        const int group = p < groupOfPolygon.length() ? groupOfPolygon[p] : -1;
        MaterialInterface* material = nullptr;
        if (group >= 0 && static_cast<unsigned>(group) < materials.size()) {
            material = materials[static_cast<unsigned>(group)];
        } else {
            if (!nullMaterial) nullMaterial = materialConverter->getMaterial("nullMaterialInterface");
            material = nullMaterial;
        }
        addPolygonTriangles(builder, feed, polygon, material);
        feed.faceVertexOffset += static_cast<int>(polygon.polygonVertexCount());
    }

    std::vector<std::string> uvSetNames;
    uvSetNames.reserve(setNames.length());
    for (unsigned s = 0; s < setNames.length(); ++s) uvSetNames.push_back(setNames[s].str());
    std::unique_ptr<Shape> shape = builder.createShape(mesh.name().str(), uvSetNames, mesh.numFaceVertices());
    if (!shape) {
        printMessage(ERROR, kChannelGeneral, "Shape has no valid triangles, skipping it (%s)", fullName.c_str());
        return nullptr;
    }
    shape->setDefaultUVSet(defaultSet);
    shape->displacementMargin = displaced.padding;
    if (getBoolPlugValue(source, "kxrSmoothNormals", false)) {
        shape->smoothNormals(degreesToRadians(getFloatPlugValue(source, "kxrNormalThreshold", 0.0f)));
    } else if (displaced.smoothNormals) {
        shape->smoothNormals(degreesToRadians(displaced.smoothingAngle));
    }
    shape->shadowBias = getBoolPlugValue(source, "kxrShadowBias", false);
    return shape;
}

} // namespace kx
