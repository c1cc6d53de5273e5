/*
 * Places the converted shapes in the scene, one instance per recorded DAG path, and attaches
 * global illumination overrides to shapes. createInstances walks shapeInstances, whose entries
 * refer by index to createdShapes; several entries may share one shape. A shape stays owned by its
 * createdShapes entry until its first undisplaced instance hands it to the scene, while displaced
 * instances use copies that go to the scene at once. A completed run empties createdShapes, so
 * both lists must be filled beforehand. readShapeGIOverrides is separate from that run and touches
 * only the shape and node it is given.
 */
#include "config/RenderSettings.h"
#include "config/ShapeGIOverrides.h"
#include "convert/VexaMaterialConverter.h"
#include "core/Log.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "scene/Instance.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "shading/interfaces/MaterialInterface.h"
#include "translate/VexaSceneTranslator.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VGeometry.h>
#include <vexa/VMesh.h>

#include <map>
#include <memory>
#include <string>

namespace kx {

namespace {

// The displaced copy made for one undisplaced shape, and with what.
struct DisplacedCopy {
    Shape* shape = nullptr; // owned by the scene
    const DisplacementShaderInterface* displacement = nullptr;
};

// The shading group of instance `instance` of the path's shape, by kind.
VObject instanceShadingGroup(const VDagPath& path, unsigned instance) {
    // For a mesh the first connected group stands for the whole instance, even if its polygons use
    // several. A kind not handled here gives a null object, which perInstanceMaterial takes as no
    // material of its own.
    const VObject node = path.node();
    if (node.apiType() == VFn::kMesh) {
        VObjectArray groups;
        VIntArray perPolygon;
        const VFnMesh mesh(node);
        if (!mesh.getConnectedShaders(instance, groups, perPolygon) || groups.length() == 0) return VObject();
        return groups[0];
    }
    if (node.apiType() == VFn::kNurbsSurface) return findInstanceShadingGroup(VFnDependencyNode(node), instance);
    if (node.apiType() == VFn::kSubdiv) return findSubdivShadingGroup(VFnSubd(node), instance);
    return VObject();
}

// A material of its own only where this instance's shading group differs
// from the first instance's; otherwise the shape's per-triangle materials.
MaterialInterface* perInstanceMaterial(VexaMaterialConverter& materials, const VDagPath& path) {
    // Instance 0 is the reference. If instances 0 and 1 use group A and instance 2 uses B, only
    // instance 2 gets a material here.
    const VObject first = instanceShadingGroup(path, 0);
    if (first.isNull()) return nullptr;
    const VObject own = instanceShadingGroup(path, path.instanceNumber());
    if (own.isNull() || own == first) return nullptr;
    return materials.getMaterial(VFnDependencyNode(own).name().str());
}

} // namespace

bool VexaSceneTranslator::createInstances(RenderIOInterface* progress, Scene& scene, const RenderSettingsBase& render) {
    progress->setLabel("Creating Instances");
    progress->beginProgress();
    progress->setProgress(0.0f);
    // Keyed by the undisplaced shape; the copies belong to the scene.
    std::map<const Shape*, DisplacedCopy> displaced;
    const size_t count = shapeInstances.size();
    for (size_t i = 0; i < count; ++i) {
        // The unplaced shapes stay owned by createdShapes and die with the
        // translator.
        if (progress->isAborted()) return false;
        // With four entries the bar shows 0, 0.25, 0.5 and 0.75; the full 1 is set after the loop.
        progress->setProgress(static_cast<float>(i) / static_cast<float>(count));
        const ShapeInstanceEntry& entry = shapeInstances[i];
        const std::string pathName = entry.path.fullPathName().str();
        Mtx4<float> matrix = toMtx4(entry.path.inclusiveMatrix());
        const VFnDependencyNode shapeNode(entry.path.node());
        // A shape fed by another instanced mesh sits where that one does.
        VStatus status;
        const VFnDependencyNode input(getConnectedNode(shapeNode, "inputMesh"), &status);
        if (status) {
            // Only instances added earlier can be found, so the order of shapeInstances matters.
            // When none answers to the name, the path's own matrix stays.
            if (const Instance* source = scene.findInstance(input.name().str())) matrix = source->getObjectToWorld();
        }
        CreatedShapeEntry& created = createdShapes[static_cast<size_t>(entry.shapeIndex)];
        // The raw pointer stays usable after `owned` has moved to the scene, so later entries with
        // the same index pass this test.
        if (!created.shape) {
            printMessage(WARNING, kChannelGeneral, "Instance has no valid shape, skipping it (%s)", pathName.c_str());
            continue;
        }
        MaterialInterface* material = materialConverter ? perInstanceMaterial(*materialConverter, entry.path) : nullptr;
        // Comes after the input mesh lookup and before the displacement, so it overrides both
        // sources of the matrix and the displaced copy is built with the identity too.
        if (identityTransforms) matrix = Mtx4<float>();

        Shape* shape = created.shape;
        // The instance's own material decides about displacement. Without one, the first
        // triangle's material stands for the whole shape, and a shape without triangles is not
        // displaced.
        const MaterialInterface* shading =
            material ? material : (shape->triangles.empty() ? nullptr : shape->triangles.front().getMaterial());
        if (shading && shading->displacement) {
            // One copy is remembered per undisplaced shape, the last one made. Instances in a row
            // with the same displacement share it; a different displacement makes a new copy and
            // replaces the entry, though the scene keeps the old one.
            const auto found = displaced.find(created.shape);
            if (found != displaced.end() && found->second.displacement == shading->displacement) {
                shape = found->second.shape;
            } else {
                const Transform placement("x", matrix);
                std::unique_ptr<Shape> copy =
                    createShape(entry.path.node(), render, scene, &placement, shading->displacement);
                // If no copy could be made, `shape` still points to the undisplaced shape and the
                // instance below is added with that.
                if (copy) {
                    shape = copy.get();
                    displaced[created.shape] = {shape, shading->displacement};
                    scene.addShape(std::move(copy));
                } else {
                    printMessage(WARNING, kChannelGeneral,
                                 "Failed to create displacement mapped shape, skipping it (%s)", pathName.c_str());
                }
            }
        }
        scene.addInstance(std::make_unique<Instance>(pathName, matrix, shape, material, readRenderStats(shapeNode)),
                          {}, 2);
        // Ownership moves once, with the first instance that uses the undisplaced shape; `placed`
        // keeps a second instance from handing over the emptied pointer. A shape seen only in
        // displaced form never gets here and is deleted by the clear below.
        if (shape == created.shape && !created.placed) {
            scene.addShape(std::move(created.owned));
            created.placed = true;
        }
    }
    // Shapes no instance uses are deleted with their entries.
    createdShapes.clear();
    progress->setProgress(1.0f);
    progress->endProgress();
    return true;
}

void VexaSceneTranslator::readShapeGIOverrides(Shape& shape, const VFnDependencyNode& source) {
    static const char* const kSwitches[] = {"kxrFinalGatherOverride", "kxrPathTracerOverride", "kxrMonteCarloOverride",
                                            "kxrGlobalPhotonMapOverride", "kxrCausticsOverride"};
    bool any = false;
    for (const char* name : kSwitches) {
        if ((any = getBoolPlugValue(source, name, false))) break;
    }
    // With all five switches off, the shape's metadata is left untouched.
    if (!any) return;
    // One switch is enough to read the values of all groups, including those whose own switch is
    // off. The last argument of each read is the value used when the node lacks the attribute.
    auto o = std::make_unique<ShapeGIOverrides>();
    o->fgOverride.set(getBoolPlugValue(source, "kxrFinalGatherOverride", false));
    o->fgRays.set(getIntPlugValue(source, "kxrFinalGatherRays", 1000));
    o->fgInterpolationPoints.set(getFloatPlugValue(source, "kxrFinalGatherInterpolationPoints", 15.0f));
    o->fgEstimatePoints.set(getFloatPlugValue(source, "kxrFinalGatherEstimatePoints", 15.0f));
    o->fgContrastThreshold.set(getFloatPlugValue(source, "kxrFinalGatherContrastThreshold", 0.1f));
    o->fgAccuracy.set(getFloatPlugValue(source, "kxrFinalGatherAccuracy", 1.0f));
    o->fgSmooth.set(getFloatPlugValue(source, "kxrFinalGatherSmooth", 1.0f));
    o->pathTracerOverride.set(getBoolPlugValue(source, "kxrPathTracerOverride", false));
    o->pathTracerFilterType.set(getIntPlugValue(source, "kxrPathTracerFilterType", 1));
    o->pathTracerFilterSize.set(getFloatPlugValue(source, "kxrPathTracerFilterSize", 3.0f));
    o->monteCarloOverride.set(getBoolPlugValue(source, "kxrMonteCarloOverride", false));
    o->monteCarloRays.set(getIntPlugValue(source, "kxrMonteCarloRays", 32));
    o->globalPhotonMapOverride.set(getBoolPlugValue(source, "kxrGlobalPhotonMapOverride", false));
    o->globalPhotonMapAccuracy.set(getFloatPlugValue(source, "kxrGlobalPhotonMapAccuracy", 1.0f));
    o->globalPhotonMapRadius.set(getFloatPlugValue(source, "kxrGlobalPhotonMapRadius", 0.0f));
    o->causticsPhotonMapOverride.set(getBoolPlugValue(source, "kxrCausticsOverride", false));
    o->causticsPhotonMapAccuracy.set(getFloatPlugValue(source, "kxrCausticsAccuracy", 1.0f));
    o->causticsPhotonMapRadius.set(getFloatPlugValue(source, "kxrCausticsRadius", 0.0f));
    shape.metaData.set(std::move(o));
}

} // namespace kx
