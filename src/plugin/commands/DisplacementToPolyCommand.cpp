/*
 * Turns displaced polygon meshes into new triangle meshes in the host scene. The command first
 * reads the render and output settings and builds the texture factory and material converter,
 * which the translator borrows; the loop over the objects depends on that setup. For each mesh,
 * the first shading group supplies the displacement, the translator makes a renderer shape from
 * it, and the shape's vertices, normals and UVs are copied into host arrays for a new mesh. Errors
 * are shown per object and the loop goes on.
 */
#include "plugin/commands/DisplacementToPolyCommand.h"

#include "convert/VexaMaterialConverter.h"
#include "core/Matrix.h"
#include "plugin/commands/RenderCommandSupport.h"
#include "plugin/commands/SceneTranslation.h"
#include "scene/Shape.h"
#include "scene/Transform.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"
#include "shading/interfaces/MaterialInterface.h"
#include "texture/TextureFactory.h"
#include "translate/OptionsReaders.h"
#include "translate/VexaSceneTranslator.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VGlobal.h>
#include <vexa/VMesh.h>

#include <string>

namespace kx {

namespace {

// Carries the reason in the status, so that redoIt can append it to its own message through
// errorString.
VStatus failure(const std::string& reason) { return VStatus(VStatus::kFailure, reason); }

} // namespace

void* kxrDisplacementToPolyCmd::creator() { return new kxrDisplacementToPolyCmd; }

VSyntax kxrDisplacementToPolyCmd::newSyntax() {
    VSyntax syntax;
    // The minimum of 0 leaves an empty list to doIt, which answers it with its own message.
    syntax.setObjectType(VSyntax::kSelectionList, 0, 100000);
    syntax.useSelectionAsDefault(true);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

kxrDisplacementToPolyCmd::kxrDisplacementToPolyCmd() : translator(std::make_unique<VexaSceneTranslator>()) {}

// The converter holds shaders made over the factory's textures: it goes first.
kxrDisplacementToPolyCmd::~kxrDisplacementToPolyCmd() {
    converter.reset();
    textures.reset();
}

VStatus kxrDisplacementToPolyCmd::doIt(const VArgList& args) {
    const VArgDatabase database(newSyntax(), args);
    (void)database.getObjects(objects);
    if (objects.isEmpty()) {
        VGlobal::displayError("A shape or its transform node must be specified as a command argument, or using your "
                              "current selection.");
        return VStatus::kFailure;
    }
    (void)readRenderOptionsAtCurrentTime(render);
    (void)readOutputOptions(frame);
    VString projectDir;
    (void)VGlobal::executeCommand("kxrGetProjectDir", projectDir, false, false);

    // Order matters from here: the converter takes the blocks, the texture factory, the input
    // gamma and the project directory, so all four must be ready before it is built.
    registerRenderBlocks(blocks);
    textures = std::make_unique<TextureFactory>(nullptr);
    converter = std::make_unique<VexaMaterialConverter>(blocks, textures.get(), frame.inputGamma.get(), projectDir.str());
    // The translator gets bare pointers while the command keeps ownership, so both objects have to
    // stay alive until redoIt has finished converting.
    translator->textureFactory = textures.get();
    translator->materialConverter = converter.get();

    // Scoped to this function, so the cache lasts through the whole of redoIt and goes when the
    // command returns.
    const HostThreadTriangleCache triangleCache;
    return redoIt();
}

VStatus kxrDisplacementToPolyCmd::redoIt() {
    bool anyCreated = false;
    for (unsigned i = 0; i < objects.length(); ++i) {
        VDagPath path;
        // An entry without a DAG path is reported by its dependency node's name and skipped.
        if (!objects.getDagPath(i, path)) {
            VObject node;
            (void)objects.getDependNode(i, node);
            VGlobal::displayError(VFnDependencyNode(node).name() + " is not a valid polygon surface!");
            continue;
        }
        // A transform stands for its one shape.
        if (path.hasFn(VFn::kTransform)) (void)path.extendToShape();
        // Read after the step down to the shape, so messages name the shape even when its
        // transform was given.
        const std::string name = VFnDependencyNode(path.node()).name().str();
        if (!path.hasFn(VFn::kMesh)) {
            VGlobal::displayError(VString(name + " is not a valid polygon surface!"));
            continue;
        }
        bool created = false;
        // The status and the flag are separate results: a mesh whose UVs failed is reported here
        // as an error, yet still counts as created.
        if (const VStatus status = convert(path, name, created); !status)
            VGlobal::displayError(VString("Failed to tessellate " + name + " : " + status.errorString()));
        anyCreated = anyCreated || created;
    }
    // Each object stands alone: one that cannot be converted was shown and
    // skipped. A run that made no mesh at all has done nothing asked of it.
    return anyCreated ? VStatus::kSuccess : VStatus::kFailure;
}

VStatus kxrDisplacementToPolyCmd::convert(const VDagPath& path, const std::string& name, bool& made) {
    VStatus status;
    VFnMesh mesh(path, &status);
    if (!status) {
        VGlobal::displayError(VString("Could not create VFnMesh constructor for shape " + name + "!"));
        return status;
    }
    VObjectArray groups;
    VIntArray groupOfPolygon;
    (void)mesh.getConnectedShaders(0, groups, groupOfPolygon);
    if (groups.length() == 0) {
        VGlobal::displayError(VString(name + " has no material assigned!"));
        return failure("no shading group");
    }
    if (groups.length() > 1)
        VGlobal::displayWarning(VString(name + " has multiple materials, only the first one will be used"));
    // The per-polygon group indices are not consulted: the first group's displacement is applied
    // to the whole mesh, including polygons assigned to other groups.
    const MaterialInterface* material = converter->getMaterial(VFnDependencyNode(groups[0]).name().str());
    if (!material || !material->displacement) {
        VGlobal::displayError(VString(name + " has no displacement shader assigned!"));
        return failure("no displacement shader");
    }

    const Mtx4<float> toWorld = toMtx4(path.inclusiveMatrix());
    const Transform transform(path.fullPathName().str(), toWorld);
    // The conversion logs its own reason when it gives nothing.
    std::unique_ptr<Shape> shape = translator->convertMeshToShape(mesh, mesh, render, &transform, material->displacement);
    if (!shape) return failure("the renderer made no shape of it");
    // The new mesh has no parent of its own: it is placed in world space.
    VertexList& vertices = *shape->vertexList;
    // Moves the shape's own list in place, so the positions copied below are already in world
    // space.
    vertices.transform(toWorld);

    const auto vertexCount = static_cast<unsigned>(vertices.getVertexCount());
    const auto triangleCount = static_cast<unsigned>(shape->triangles.size());
    VPointArray points(vertexCount);
    // One UV per vertex, taken from set 0, which makes a vertex index usable as a UV index too.
    VFloatArray u(vertexCount), v(vertexCount);
    for (unsigned k = 0; k < vertexCount; ++k) {
        const Vec3<float>& p = vertices.getPosition(k);
        points[k] = VPoint(p.x, p.y, p.z);
        const Vec2<float>& uv = vertices.getUV(k, 0);
        u[k] = uv.x;
        v[k] = uv.y;
    }
    // Every polygon is a triangle, so all counts are 3 and the corner arrays hold three entries
    // per triangle. Two triangles give counts {3, 3} and six corners.
    VIntArray counts(triangleCount, 3), connects(3 * triangleCount), faces(3 * triangleCount);
    VFloatVectorArray normals(3 * triangleCount);
    for (unsigned t = 0; t < triangleCount; ++t) {
        const Triangle& triangle = shape->triangles[t];
        // Corner c of triangle t goes to slot 3 * t + c: triangle 2 fills slots 6, 7 and 8, and
        // faces holds 2 in all three. The normals, faces and connects arrays must keep this same
        // order, because setFaceVertexNormals reads them in parallel.
        for (unsigned c = 0; c < 3; ++c) {
            connects[3 * t + c] = static_cast<int>(triangle.indices[c]);
            const Vec3<float> n = triangle.getNormal(c);
            normals[3 * t + c] = VVector(n.x, n.y, n.z);
            faces[3 * t + c] = static_cast<int>(t);
        }
    }

    VFnMesh created;
    (void)created.create(static_cast<int>(vertexCount), static_cast<int>(triangleCount), points, counts, connects, u,
                         v, VObject::kNullObj, &status);
    if (!status) {
        VGlobal::displayError(VString("Error creating new mesh: " + status.errorString()));
        return status;
    }
    // Set as soon as the mesh exists, so later trouble with normals or UVs doesn't make the run
    // count as having produced nothing.
    made = true;
    // Failure here is only a warning: the mesh stays and the returned status comes from the UV
    // step alone.
    status = created.setFaceVertexNormals(normals, faces, connects, VSpace::kObject);
    if (!status) VGlobal::displayWarning(VString("Failed to set face vertex normals: " + status.errorString()));
    // A UV failure leaves the mesh, without face UVs, and counts as failed.
    const VStatus uvs = created.assignUVs(counts, connects);
    if (!uvs) VGlobal::displayWarning(VString("Failed to assign uv's: " + uvs.errorString()));

    const std::string newName = created.name().str();
    // The name goes into VEL unquoted; the host gave it.
    if (checkVelName(newName)) (void)VGlobal::executeCommand(VString("sets -in initialShadingGroup " + newName), false, false);
    VGlobal::displayInfo(VString(newName + " created with " + std::to_string(triangleCount) + " triangles"));
    return uvs;
}

} // namespace kx
