#include "config/RenderSettings.h"
#include "convert/VexaMaterialConverter.h"
#include "core/Log.h"
#include "core/ParallelFor.h"
#include "core/Thread.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "scene/DisplacementSettings.h"
#include "scene/Instance.h"
#include "scene/Meshificator.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/SubdivFace.h"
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
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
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

// The materials of a mesh's shading groups (instance 0) and the group of
// each polygon.
struct MeshMaterials {
    std::vector<MaterialInterface*> groups;
    VIntArray groupOfPolygon;
    MaterialDisplacement displaced;
    MaterialInterface* nullMaterial = nullptr;

    // The polygon's group material; "nullMaterialInterface" for an index
    // that is negative or out of range, so shading never meets a null one.
    MaterialInterface* ofPolygon(int polygon, VexaMaterialConverter& converter) {
        const auto p = static_cast<unsigned>(polygon);
        const int group = polygon >= 0 && p < groupOfPolygon.length() ? groupOfPolygon[p] : -1;
        if (group >= 0 && static_cast<size_t>(group) < groups.size()) return groups[static_cast<size_t>(group)];
        if (!nullMaterial) nullMaterial = converter.getMaterial("nullMaterialInterface");
        return nullMaterial;
    }
};

bool readMeshMaterials(const VFnMesh& mesh, const std::string& fullName, VexaMaterialConverter& converter,
                       MeshMaterials& out) {
    VObjectArray groups;
    const VStatus status = mesh.getConnectedShaders(0, groups, out.groupOfPolygon);
    if (!status) {
        printMessage(ERROR, kChannelGeneral, "Error getting material for shape %s", fullName.c_str());
        printMessage(ERROR, kChannelGeneral, "%s", status.errorString().c_str());
        return false;
    }
    if (groups.length() == 0) {
        printMessage(ERROR, kChannelGeneral, "Shape has no material assigned, skipping it (%s)", fullName.c_str());
        return false;
    }
    out.groups.reserve(groups.length());
    for (unsigned g = 0; g < groups.length(); ++g) {
        MaterialInterface* material = converter.getMaterial(VFnDependencyNode(groups[g]).name().str());
        noteDisplacement(material, out.displaced);
        out.groups.push_back(material);
    }
    return true;
}

// Every face has at most five corners, as the subdivision faces hold.
bool facesFitSubdivision(const VFnMesh& mesh) {
    VStatus status;
    VItMeshPolygon polygon(mesh.object(), &status);
    if (!status) return true; // the conversion reports the iterator's failure
    for (; !polygon.isDone(); polygon.next())
        if (polygon.polygonVertexCount() > 5) return false;
    return true;
}

// Empties the shared pool of refined faces however the conversion ends.
struct SubdivPoolRelease {
    SubdivPoolRelease() = default;
    SubdivPoolRelease(const SubdivPoolRelease&) = delete;
    SubdivPoolRelease& operator=(const SubdivPoolRelease&) = delete;
    ~SubdivPoolRelease() { SubdivFacePool::release(); }
};

// Whether `mesh` has polygons and a converter to take its materials; the
// reason logged when not.
bool checkMeshConvertible(const VFnMesh& mesh, const VexaMaterialConverter* converter) {
    if (mesh.numPolygons() == 0) {
        printMessage(WARNING, kChannelGeneral, "Mesh with 0 triangles detected, creating dummy!");
        return false;
    }
    if (!converter) {
        printMessage(ERROR, kChannelGeneral, "No material converter to convert %s", mesh.fullPathName().asChar());
        return false;
    }
    return true;
}

void reportSubdivisionFaces() {
    printMessage(ERROR, kChannelGeometry, "Nimbal's render as subd only supports faces with less than six edges");
    printMessage(ERROR, kChannelGeometry, "Objects containing larger faces are rendered as polygons");
    printMessage(ERROR, kChannelGeometry, "Triangulate faces that has more than five edges to use this feature");
}

// What the builder and the finished shape take of a plain host mesh besides
// its triangles: everything that needs the host, read on its main thread.
struct MeshReading {
    std::string name;
    std::string fullName;
    VStringArray setNames;
    uint32_t defaultSet = 0;
    int32_t faceVertexCount = 0;
    bool withColours = false;
    uint32_t triangleCount = 0; // as the host counts them, for the reservation
    float padding = 0.0f;
    bool smoothNormals = false;
    float smoothingAngle = 0.0f; // radians
    bool shadowBias = false;
};

// A plain mesh read on the host's thread and, once built, its shape.
struct MeshWork {
    size_t entry = 0; // in uniqueShapes
    MeshReading reading;
    HostMeshData data;
    std::unique_ptr<Shape> shape;
    bool built = false; // by whichever thread took it
};

// The materials, UV sets, render attributes and geometry of `mesh` (with
// the attributes of `source`) into `out` and `data`, with whole-mesh calls:
// the host's thread reads while the other threads build. False, with the
// reason logged, when the mesh cannot be converted.
bool readMesh(const VFnMesh& mesh, const VFnDependencyNode& source, VexaMaterialConverter& converter,
              MeshReading& out, HostMeshData& data) {
    out.fullName = mesh.fullPathName().str();
    MeshMaterials materials;
    if (!readMeshMaterials(mesh, out.fullName, converter, materials)) return false;

    VString currentSet;
    (void)mesh.getCurrentUVSetName(currentSet);
    (void)mesh.getUVSetNames(out.setNames);
    for (unsigned s = 0; s < out.setNames.length(); ++s) {
        if (out.setNames[s] == currentSet) out.defaultSet = s;
    }
    VColorArray colours;
    out.withColours = mesh.numColorSets() > 0 && mesh.getFaceVertexColors(colours) && colours.length() > 0;
    if (!readHostMeshData(mesh, out.setNames, out.withColours ? &colours : nullptr, data)) {
        printMessage(ERROR, kChannelGeneral, "polygonIterator() failed. Input is %s", mesh.object().apiTypeStr());
        return false;
    }
    out.triangleCount = data.triangleCount();
    out.name = mesh.name().str();
    out.faceVertexCount = mesh.numFaceVertices();
    out.padding = materials.displaced.padding;
    if (getBoolPlugValue(source, "kxrSmoothNormals", false)) {
        out.smoothNormals = true;
        out.smoothingAngle = degreesToRadians(getFloatPlugValue(source, "kxrNormalThreshold", 0.0f));
    } else if (materials.displaced.smoothNormals) {
        out.smoothNormals = true;
        out.smoothingAngle = degreesToRadians(materials.displaced.smoothingAngle);
    }
    out.shadowBias = getBoolPlugValue(source, "kxrShadowBias", false);
    data.materials.resize(data.cornerCounts.size());
    for (size_t p = 0; p < data.materials.size(); ++p)
        data.materials[p] = materials.ofPolygon(static_cast<int>(p), converter);
    return true;
}

std::unique_ptr<Meshificator> makeBuilder(const MeshReading& reading, const RenderSettingsBase& render,
                                          const Transform* transform, const DisplacementShaderInterface* displacement) {
    return std::make_unique<Meshificator>(reading.withColours, true, render.tsOddUVFlipping.get(),
                                          render.tsVertexOrthogonalization.get(),
                                          render.tsVertexNormalization.get(), reading.setNames.length(),
                                          render.vertexMergeThreshold.get(), transform, displacement);
}

// The shape of a filled builder; null, with the reason logged, when no
// triangle was accepted. Any thread.
std::unique_ptr<Shape> finishShape(Meshificator& builder, const MeshReading& reading) {
    std::vector<std::string> uvSetNames;
    uvSetNames.reserve(reading.setNames.length());
    for (unsigned s = 0; s < reading.setNames.length(); ++s) uvSetNames.push_back(reading.setNames[s].str());
    std::unique_ptr<Shape> shape = builder.createShape(reading.name, uvSetNames, reading.faceVertexCount);
    if (!shape) {
        printMessage(ERROR, kChannelGeneral, "Shape has no valid triangles, skipping it (%s)",
                     reading.fullName.c_str());
        return nullptr;
    }
    shape->setDefaultUVSet(reading.defaultSet);
    shape->displacementMargin = reading.padding;
    if (reading.smoothNormals) shape->smoothNormals(reading.smoothingAngle);
    shape->shadowBias = reading.shadowBias;
    return shape;
}

// The shape of a mesh read on the host's thread, built on any thread.
std::unique_ptr<Shape> buildMeshShape(const MeshReading& reading, const HostMeshData& data,
                                      const RenderSettingsBase& render, const Transform* transform,
                                      const DisplacementShaderInterface* displacement) {
    const std::unique_ptr<Meshificator> builder = makeBuilder(reading, render, transform, displacement);
    if (!builder->reserveTriangles(reading.triangleCount)) return nullptr;
    addMeshTriangles(*builder, data);
    return finishShape(*builder, reading);
}

void buildMeshShape(MeshWork& work, const RenderSettingsBase& render) {
    work.shape = buildMeshShape(work.reading, work.data, render, nullptr, nullptr);
    work.data = HostMeshData();
}

// Meshes read on the host's thread, in order, waiting for whichever thread
// takes each next to build it.
class MeshBuildQueue {
public:
    explicit MeshBuildQueue(const RenderSettingsBase& render) : render(render) {}

    // Host's thread: a mesh read, for the builders.
    void push(std::unique_ptr<MeshWork> work) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            waitingTriangles += work->reading.triangleCount;
            works.push_back(std::move(work));
        }
        wake.notify_one();
    }
    // Host's thread: no more meshes come; builders leave once all are taken.
    void close() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            closed = true;
        }
        wake.notify_all();
    }
    // Triangles of the meshes no thread has taken yet.
    [[nodiscard]] size_t waiting() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return waitingTriangles;
    }
    // Builds the next mesh no thread has taken; false when there is none.
    // Any thread.
    bool buildNext() {
        MeshWork* work = take(false);
        if (!work) return false;
        build(*work);
        return true;
    }
    // Builds meshes as they come until the queue is closed and all are taken.
    void serve() {
        while (MeshWork* work = take(true)) build(*work);
    }
    // Once no builder runs: every mesh in order of reading.
    std::deque<std::unique_ptr<MeshWork>>& all() { return works; }

private:
    MeshWork* take(bool wait) {
        std::unique_lock<std::mutex> lock(mutex);
        if (wait) wake.wait(lock, [this] { return next < works.size() || closed; });
        if (next == works.size()) return nullptr;
        MeshWork* work = works[next++].get();
        waitingTriangles -= work->reading.triangleCount;
        return work;
    }
    void build(MeshWork& work) {
        buildMeshShape(work, render);
        work.built = true; // read once the builders are joined
    }

    const RenderSettingsBase& render;
    mutable std::mutex mutex;
    std::condition_variable wake; // a mesh pushed, or the queue closed
    std::deque<std::unique_ptr<MeshWork>> works;
    size_t next = 0; // the first mesh not taken
    size_t waitingTriangles = 0;
    bool closed = false;
};

// Builders serving a queue on a worker of the run's pool, with further
// helpers, while the host's thread reads; closes the queue when it goes, so
// that they end.
class MeshBuildThread final : public KXThread {
public:
    MeshBuildThread(MeshBuildQueue& queue, uint32_t threads) : KXThread(nullptr), queue(queue), threads(threads) {}
    ~MeshBuildThread() override {
        queue.close();
        join();
    }
    MeshBuildThread(const MeshBuildThread&) = delete;
    MeshBuildThread& operator=(const MeshBuildThread&) = delete;

    void run() override {
        parallelFor(threads, threads, [this](size_t) { queue.serve(); });
    }

private:
    MeshBuildQueue& queue;
    uint32_t threads;
};

} // namespace

bool VexaSceneTranslator::createShapes(RenderIOInterface* progress, Scene& scene, const RenderSettingsBase& render,
                                       uint32_t threads) {
    progress->beginProgress();
    progress->setLabel("Creating Shapes");
    const size_t count = uniqueShapes.size();
    createdShapes.clear();
    createdShapes.resize(count);
    const auto place = [&](size_t i, std::unique_ptr<Shape> shape) {
        createdShapes[i].shape = shape.get();
        createdShapes[i].owned = std::move(shape);
    };
    // Plain meshes are read here, on the host's thread, with whole-mesh
    // calls, and built by the other render threads as they come: the builds
    // need nothing of the host and are most of the translation. When more
    // than shapeBatchTriangles wait for a builder, this thread builds
    // instead of reading on, and once all are read it builds what is left.
    // Every other shape is made here as it comes.
    MeshBuildQueue queue(render);
    std::unique_ptr<MeshBuildThread> builders; // before `queue` goes
    if (threads > 1) {
        builders = std::make_unique<MeshBuildThread>(queue, threads - 1);
        builders->start(workers);
    }
    const size_t readAhead = threads > 1 ? shapeBatchTriangles : 0;
    for (size_t i = 0; i < count; ++i) {
        if (progress->isAborted()) return false;
        progress->setProgress(static_cast<float>(i) / static_cast<float>(count));
        const VObject& node = uniqueShapes[i];
        if (!node.hasFn(VFn::kMesh)) {
            place(i, createShape(node, render, scene, nullptr, nullptr));
            continue;
        }
        const VFnMesh mesh(node);
        if (!checkMeshConvertible(mesh, materialConverter)) {
            printMessage(ERROR, kChannelGeneral, "convertMeshToShape failed");
            continue;
        }
        const bool subdivision = getBoolPlugValue(mesh, "kxrSubdivEnable", false);
        if (subdivision && facesFitSubdivision(mesh)) {
            place(i, createShape(node, render, scene, nullptr, nullptr));
            continue;
        }
        if (subdivision) reportSubdivisionFaces();
        auto work = std::make_unique<MeshWork>();
        work->entry = i;
        if (!readMesh(mesh, mesh, *materialConverter, work->reading, work->data)) {
            printMessage(ERROR, kChannelGeneral, "convertMeshToShape failed");
            continue;
        }
        queue.push(std::move(work));
        while (queue.waiting() > readAhead && queue.buildNext()) {
        }
    }
    while (queue.buildNext()) {
    }
    builders.reset();
    for (const std::unique_ptr<MeshWork>& work : queue.all()) {
        // A mesh whose builders could not run, or failed, is built here.
        if (!work->built) buildMeshShape(*work, render);
        if (work->shape) {
            readShapeGIOverrides(*work->shape, VFnMesh(uniqueShapes[work->entry]));
        } else {
            printMessage(ERROR, kChannelGeneral, "convertMeshToShape failed");
        }
        place(work->entry, std::move(work->shape));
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
    if (!checkMeshConvertible(mesh, materialConverter)) return nullptr;
    if (getBoolPlugValue(mesh, "kxrSubdivEnable", false)) {
        if (facesFitSubdivision(mesh)) return convertSubdivMeshToShape(mesh, source, render, transform, displacement);
        reportSubdivisionFaces();
    }
    MeshReading reading;
    HostMeshData data;
    if (!readMesh(mesh, source, *materialConverter, reading, data)) return nullptr;
    return buildMeshShape(reading, data, render, transform, displacement);
}

} // namespace kx

namespace kx {

std::unique_ptr<Shape> VexaSceneTranslator::convertSubdivMeshToShape(const VFnMesh& mesh,
                                                                     const VFnDependencyNode& source,
                                                                     const RenderSettingsBase& render,
                                                                     const Transform* transform,
                                                                     const DisplacementShaderInterface* displacement) {
    VDagPath path;
    VStatus status = mesh.getPath(path);
    if (!status) {
        printMessage(ERROR, kChannelGeneral, "getPath() failed");
        printMessage(DEBUG, kChannelGeneral, "%s", status.errorString().c_str());
        return nullptr;
    }
    const std::string fullName = path.fullPathName().str();
    MeshMaterials materials;
    if (!readMeshMaterials(mesh, fullName, *materialConverter, materials)) return nullptr;
    VString currentSet;
    (void)mesh.getCurrentUVSetName(currentSet);

    // Vertex marks: sharp where two faces meet at a vertex only or an edge
    // has more than two faces; UVs stay linear on seams and one-face vertices.
    const auto vertexCount = static_cast<size_t>(std::max(0, mesh.numVertices()));
    std::vector<uint8_t> sharp(vertexCount, 0), seam(vertexCount, 0);
    VItMeshVertex vertex(mesh.object(), &status);
    if (!status) {
        (void)checkStatus(status, "VItMeshVertex constructor failed", kChannelGeneral);
        return nullptr;
    }
    for (; !vertex.isDone(); vertex.next()) {
        const auto v = static_cast<size_t>(vertex.index());
        if (v >= vertexCount) continue;
        int faces = 0, edges = 0, uvs = 0;
        (void)vertex.numConnectedFaces(faces);
        (void)vertex.numConnectedEdges(edges);
        (void)vertex.numUVs(uvs, &currentSet);
        sharp[v] = faces == 2 && edges == 4;
        seam[v] = uvs > 1 || faces == 1;
    }
    VItMeshEdge edge(mesh.object(), &status);
    if (!status) {
        status.perror("VItMeshEdge constructor");
        return nullptr;
    }
    for (; !edge.isDone(); edge.next()) {
        int faces = 0;
        (void)edge.numConnectedFaces(faces);
        if (faces <= 2) continue;
        for (int end = 0; end < 2; ++end) {
            const auto v = static_cast<size_t>(edge.index(end));
            if (v < vertexCount) sharp[v] = 1;
        }
    }

    VItMeshPolygon polygon(mesh.object(), &status);
    if (!status) {
        (void)checkStatus(status, "VItMeshPolygon constructor failed", kChannelGeneral);
        return nullptr;
    }
    std::vector<SubdivFace> faces(static_cast<size_t>(std::max(0, polygon.count())));
    for (; !polygon.isDone(); polygon.next()) {
        SubdivFace& face = faces[static_cast<size_t>(polygon.index())];
        face.count = static_cast<int32_t>(polygon.polygonVertexCount());
        VIntArray edges;
        (void)polygon.getEdges(edges);
        const bool hasUVs = polygon.hasUVs(currentSet);
        for (int32_t c = 0; c < 5; ++c) {
            SubdivCorner& corner = face.corners[c];
            if (c >= face.count) {
                corner.point = SubdivPoint::unset();
                continue;
            }
            float uv[2] = {0.0f, 0.0f};
            if (hasUVs) (void)polygon.getUV(c, uv, &currentSet);
            corner.point = SubdivPoint(toVec3(polygon.point(c)), Vec2<float>(uv[0], uv[1]));
            const auto v = static_cast<size_t>(polygon.vertexIndex(c));
            corner.fixed = v < vertexCount && sharp[v] ? SubdivFace::kFixed : 0;
            corner.seam = v < vertexCount && seam[v] ? 1 : 0;
            corner.hostEdge = static_cast<unsigned>(c) < edges.length() ? edges[static_cast<unsigned>(c)] : -1;
        }
    }
    // Each edge is linked to the first face across it whose matching edge is
    // still free; open edges stay unlinked.
    for (polygon.reset(); !polygon.isDone(); polygon.next()) {
        SubdivFace& face = faces[static_cast<size_t>(polygon.index())];
        VIntArray connected;
        (void)polygon.getConnectedFaces(connected);
        for (int32_t c = 0; c < face.count; ++c) {
            if (face.corners[c].neighbourEdge != -1 || face.corners[c].hostEdge < 0) continue;
            bool linked = false;
            for (unsigned i = 0; i < connected.length() && !linked; ++i) {
                const auto g = static_cast<size_t>(connected[i]);
                if (g >= faces.size() || &faces[g] == &face) continue;
                SubdivFace& other = faces[g];
                for (int32_t d = 0; d < other.count && !linked; ++d) {
                    if (other.corners[d].hostEdge != face.corners[c].hostEdge || other.corners[d].neighbourEdge != -1)
                        continue;
                    SubdivFace::link(face, c + 1, other, d + 1);
                    linked = true;
                }
            }
        }
    }

    const SubdivPoolRelease release;
    refineSubdivisionPatches(faces.data(), static_cast<int32_t>(faces.size()), getIntPlugValue(mesh, "kxrSubdivDepth", 2),
                             getBoolPlugValue(mesh, "kxrSubdivCorner", false),
                             !getBoolPlugValue(mesh, "kxrSmoothUV", true));

    Meshificator builder(false, false, render.tsOddUVFlipping.get(), render.tsVertexOrthogonalization.get(),
                         render.tsVertexNormalization.get(), 1, render.vertexMergeThreshold.get(), transform,
                         displacement);
    std::vector<SubdivFace*> leaves;
    uint32_t triangleCount = 0;
    for (SubdivFace& face : faces) {
        face.collectLeaves(leaves);
        triangleCount += 2 * static_cast<uint32_t>(leaves.size());
    }
    if (!builder.reserveTriangles(triangleCount)) return nullptr;
    for (size_t f = 0; f < faces.size(); ++f) {
        MaterialInterface* material = materials.ofPolygon(static_cast<int>(f), *materialConverter);
        faces[f].collectLeaves(leaves);
        for (SubdivFace* leaf : leaves) {
            addSubdivTriangle(*leaf, builder, 0, 1, 3, material);
            addSubdivTriangle(*leaf, builder, 1, 2, 3, material);
        }
    }

    std::vector<std::string> uvSetNames{currentSet.str()};
    std::unique_ptr<Shape> shape = builder.createShape(mesh.name().str(), uvSetNames, mesh.numFaceVertices());
    if (!shape) {
        printMessage(ERROR, kChannelGeneral, "Shape has no valid triangles, skipping it (%s)", fullName.c_str());
        return nullptr;
    }
    shape->displacementMargin = materials.displaced.padding;
    if (getBoolPlugValue(source, "kxrSmoothNormals", false))
        shape->smoothNormals(degreesToRadians(getFloatPlugValue(source, "kxrNormalThreshold", 0.0f)));
    shape->shadowBias = getBoolPlugValue(source, "kxrShadowBias", false);
    printMessage(DEBUG, kChannelGeneral, "Subdivision results: %d triangles", static_cast<int>(triangleCount));
    return shape;
}

} // namespace kx
