// The mesh function set over a mesh shape's geometry.
#include "model/MeshData.h"
#include "model/MeshSets.h"
#include "api/HostSession.h"

#include <algorithm>
#include <cmath>

using namespace vexahost;

namespace {

VStatus bad(const std::string& text) { return VStatus(VStatus::kInvalidParameter, text); }

// Writes the error only when the caller passed a status, and hands back the given fallback value
// so a method can report and return in one statement.
template <class T>
T failed(VStatus* status, const std::string& text, T value) {
    if (status) *status = bad(text);
    return value;
}

template <class T>
T ok(VStatus* status, T value) {
    if (status) *status = VStatus::kSuccess;
    return value;
}

// A zero-length vector comes back unchanged instead of being divided by zero, so a caller can
// receive a result that is not unit length.
VVector normalised(const VVector& v) {
    double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return len > 0 ? VVector(v.x / len, v.y / len, v.z / len) : v;
}

} // namespace

namespace vexahost {

// Points are row vectors here, so the translation sits in row 3 of the matrix. With an otherwise
// identity matrix whose row 3 starts 5, 0, 0, the point (1, 2, 3) becomes (6, 2, 3). The fourth
// column and the point's own w are not read, so there is no perspective divide.
VPoint toSpace(const VPoint& p, const VMatrix& m) {
    return VPoint(p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                  p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                  p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]);
}

// The caller passes the matrix already inverted, which lets loops over many normals invert once.
// Only the upper 3x3 is read, since translation must not affect a direction. For a scale of 2
// along x the inverse holds 0.5 there, so (0.6, 0.8, 0) becomes (0.3, 0.8, 0) and is rescaled to
// about (0.351, 0.936, 0).
VVector normalToSpace(const VVector& n, const VMatrix& inverse) {
    // Normals go by the inverse transpose: n · M⁻¹ᵀ as a column, i.e. M⁻¹ · n.
    const auto& m = inverse.m;
    return normalised(VVector(m[0][0] * n.x + m[0][1] * n.y + m[0][2] * n.z,
                              m[1][0] * n.x + m[1][1] * n.y + m[1][2] * n.z,
                              m[2][0] * n.x + m[2][1] * n.y + m[2][2] * n.z));
}

// World space needs a DAG path, because the same shape can sit under several transforms. Without a
// valid path a world request gets the same matrix as an object-space one, and no error is raised.
VMatrix spaceMatrix(const VDagPath& path, int space) {
    if (space != VSpace::kWorld || !path.isValid()) return VMatrix();
    return path.inclusiveMatrix();
}

} // namespace vexahost

// ---- construction

VFnMesh::VFnMesh(const VObject& mesh, VStatus* status) {
    // The attach result is lost when status is null; the caller then only learns of a failure from
    // later calls.
    VStatus s = setObject(mesh);
    if (status) *status = s;
}

VFnMesh::VFnMesh(const VDagPath& path, VStatus* status) {
    VStatus s = setObject(path);
    if (status) *status = s;
}

// The type is checked before the base class sees the object. On a mismatch m_object is cleared, so
// the function set lets go of any mesh it held before instead of continuing to edit it.
VStatus VFnMesh::setObject(const VObject& mesh) {
    Node* n = asNode(mesh);
    if (!n || n->type->apiType != VFn::kMesh) {
        m_object = VObject();
        return bad("object is not a mesh");
    }
    // A mesh node that has no geometry yet gets an empty one, so later queries report zero counts
    // rather than a missing mesh.
    if (!meshOf(n)) n->geometry = std::make_shared<MeshGeometry>();
    return VFnDagNode::setObject(mesh);
}

// The base class goes first here, since it is what turns the path into m_object; the type can only
// be checked afterwards. A wrong type therefore has to undo the attachment by clearing m_object.
VStatus VFnMesh::setObject(const VDagPath& path) {
    VStatus s = VFnDagNode::setObject(path);
    if (!s) return s;
    Node* n = asNode(m_object);
    if (!n || n->type->apiType != VFn::kMesh) {
        m_object = VObject();
        return bad("the path does not end at a mesh");
    }
    if (!meshOf(n)) n->geometry = std::make_shared<MeshGeometry>();
    return VStatus::kSuccess;
}

namespace {

// The pointer is borrowed from the node, which holds the geometry through a shared pointer.
// Methods look it up again on each call and do not keep it.
MeshGeometry* geometry(const VObject& object) { return meshOf(asNode(object)); }

// Opens methods that return a value. It declares the local named mesh and expects a parameter
// named status in scope. Success is written up front, so the rest of the body only touches status
// on failure. It expands to several statements and must stand at the top level of a body, not
// under an unbraced if.
#define MESH_OR(value)                                                     \
    MeshGeometry* mesh = geometry(m_object);                               \
    if (!mesh) return failed(status, "no mesh is attached", value);        \
    if (status) *status = VStatus::kSuccess

// The counterpart for methods that return VStatus: it also declares mesh, but reports the failure
// through the return value.
#define MESH_STATUS()                                                      \
    MeshGeometry* mesh = geometry(m_object);                               \
    if (!mesh) return bad("no mesh is attached")

// Turns a polygon and a mesh vertex into a face-vertex index, the position in connects that also
// indexes per-corner data. With counts {4, 3}, offsets {0, 4} and connects {0, 1, 2, 3, 2, 1, 4},
// face 1 and vertex 1 give 5. If a face repeats a vertex the first corner wins, and fv is left
// alone when nothing matches.
bool cornerOf(const MeshGeometry& mesh, int face, int vertex, int& fv) {
    if (face < 0 || static_cast<size_t>(face) >= mesh.counts.size()) return false;
    int first = mesh.offsets[static_cast<size_t>(face)];
    for (int k = 0; k < mesh.counts[static_cast<size_t>(face)]; ++k) {
        if (mesh.connects[static_cast<size_t>(first + k)] == vertex) {
            fv = first + k;
            return true;
        }
    }
    return false;
}

// A null or empty name means the current set. The result is only a name, so callers still have to
// look it up and handle a set that does not exist.
std::string chosenSet(const MeshGeometry& mesh, const VString* name, bool uv) {
    if (name && name->length() > 0) return name->str();
    return uv ? mesh.currentUVSet : mesh.currentColorSet;
}

} // namespace

// Everything is checked and built in a detached geometry first; the node is made only once the
// counts, the topology and the parent have been accepted, so a rejected call adds nothing to the
// scene.
VObject VFnMesh::create(int numVertices, int numPolygons, const VPointArray& points, const VIntArray& counts,
                        const VIntArray& connects, const VFloatArray& u, const VFloatArray& v, const VObject& parent,
                        VStatus* status) {
    Scene& scene = currentScene();
    // The sign is tested before the cast, because a negative count turned unsigned would become a
    // huge number.
    if (numVertices < 0 || static_cast<unsigned>(numVertices) != points.length())
        return failed(status, "the vertex count does not match the points", VObject());
    if (numPolygons < 0 || static_cast<unsigned>(numPolygons) != counts.length())
        return failed(status, "the polygon count does not match the counts", VObject());
    if (u.length() != v.length()) return failed(status, "the u and v arrays differ in length", VObject());
    auto mesh = std::make_shared<MeshGeometry>();
    mesh->points = points.items();
    mesh->counts = counts.items();
    mesh->connects = connects.items();
    // The u and v arrays become the value pool of the first UV set, which exists even when both
    // are empty. Passing them does not say which corner uses which UV; assignUVs does that.
    MeshGeometry::UVSet uv;
    uv.name = "map1";
    uv.u = u.items();
    uv.v = v.items();
    mesh->uvSets.push_back(uv);
    mesh->currentUVSet = "map1";
    std::string error;
    if (!mesh->rebuild(error)) return failed(status, error, VObject());
    // A null parent object is allowed and means no parent was asked for, while a non-null one must
    // be a transform node.
    Node* parentNode = nullptr;
    if (!parent.isNull()) {
        parentNode = asNode(parent);
        if (!parentNode || !parentNode->type->transform) return failed(status, "the parent is not a transform", VObject());
    }
    VStatus s;
    Node* shape = createMeshNode(scene, mesh, parentNode, "polySurface1", parentNode ? "" : "polySurfaceShape1", s);
    if (!shape) {
        if (status) *status = s;
        return VObject();
    }
    (void)setObject(shape->object());
    if (status) *status = VStatus::kSuccess;
    // The returned object depends on the parent: with one given it is the new shape, without one
    // it is the transform above the shape. In both cases this function set was pointed at the
    // shape, not at the transform.
    return parentNode ? shape->object() : shape->parents.front()->object();
}

VObject VFnMesh::create(int numVertices, int numPolygons, const VPointArray& points, const VIntArray& counts,
                        const VIntArray& connects, const VObject& parent, VStatus* status) {
    return create(numVertices, numPolygons, points, counts, connects, VFloatArray(), VFloatArray(), parent, status);
}

// Widens the points to double precision and uses the main overload, so the same checks apply.
VObject VFnMesh::create(int numVertices, int numPolygons, const VFloatPointArray& points, const VIntArray& counts,
                        const VIntArray& connects, const VFloatArray& u, const VFloatArray& v, const VObject& parent,
                        VStatus* status) {
    VPointArray wide;
    for (const VFloatPoint& p : points.items()) wide.append(VPoint(p.x, p.y, p.z, p.w));
    return create(numVertices, numPolygons, wide, counts, connects, u, v, parent, status);
}

// ---- counts and points

int VFnMesh::numVertices(VStatus* status) const {
    MESH_OR(0);
    return static_cast<int>(mesh->points.size());
}

int VFnMesh::numPolygons(VStatus* status) const {
    MESH_OR(0);
    return static_cast<int>(mesh->counts.size());
}

int VFnMesh::numFaceVertices(VStatus* status) const {
    MESH_OR(0);
    return mesh->faceVertexCount();
}

int VFnMesh::numEdges(VStatus* status) const {
    MESH_OR(0);
    return static_cast<int>(mesh->edges.size());
}

// Equals numFaceVertices because a normal is counted for each corner, even where neighbouring
// corners share the same direction. getNormalIds numbers them the same way.
int VFnMesh::numNormals(VStatus* status) const {
    MESH_OR(0);
    return mesh->faceVertexCount();
}

int VFnMesh::polygonVertexCount(int polygon, VStatus* status) const {
    MESH_OR(0);
    if (polygon < 0 || static_cast<size_t>(polygon) >= mesh->counts.size())
        return failed(status, "polygon index out of range", 0);
    return mesh->counts[static_cast<size_t>(polygon)];
}

VStatus VFnMesh::getPolygonVertices(int polygon, VIntArray& vertices) const {
    MESH_STATUS();
    // Cleared ahead of the range check, so a bad index leaves an empty list rather than the result
    // of an earlier call.
    vertices.clear();
    if (polygon < 0 || static_cast<size_t>(polygon) >= mesh->counts.size()) return bad("polygon index out of range");
    int first = mesh->offsets[static_cast<size_t>(polygon)];
    for (int k = 0; k < mesh->counts[static_cast<size_t>(polygon)]; ++k)
        vertices.append(mesh->connects[static_cast<size_t>(first + k)]);
    return VStatus::kSuccess;
}

VStatus VFnMesh::getVertices(VIntArray& vertexCount, VIntArray& vertexList) const {
    MESH_STATUS();
    vertexCount.items() = mesh->counts;
    vertexList.items() = mesh->connects;
    return VStatus::kSuccess;
}

// Gives a triangle count per polygon and one flat list of vertex ids, three per triangle, in
// polygon order. A caller walks the list by advancing 3 * counts[f] entries for each polygon.
VStatus VFnMesh::getTriangles(VIntArray& triangleCounts, VIntArray& triangleVertices) const {
    MESH_STATUS();
    std::vector<int>& counts = triangleCounts.items();
    std::vector<int>& vertices = triangleVertices.items();
    counts.assign(mesh->counts.size(), 0);
    vertices.clear();
    size_t total = 0;
    for (size_t f = 0; f < mesh->counts.size(); ++f) {
        // A polygon with n corners splits into n - 2 triangles; the lower bound of zero keeps
        // degenerate faces from giving a negative count. Counts {4, 3} yield {2, 1}, so total is 3
        // and room for 9 ids is reserved.
        counts[f] = std::max(0, mesh->counts[f] - 2);
        total += static_cast<size_t>(counts[f]);
    }
    vertices.reserve(3 * total);
    // The callback receives face-vertex indices, which connects maps to mesh vertex ids. The
    // number of corners visited per face must be three times counts[f], or the two output arrays
    // no longer line up.
    for (size_t f = 0; f < mesh->counts.size(); ++f)
        mesh->forEachTriangleCorner(static_cast<int>(f), [&](int fv) { vertices.push_back(mesh->connects[static_cast<size_t>(fv)]); });
    return VStatus::kSuccess;
}

VStatus VFnMesh::getPoints(VPointArray& points, int space) const {
    MESH_STATUS();
    VMatrix m = spaceMatrix(m_path, space);
    points.clear();
    for (const VPoint& p : mesh->points) points.append(toSpace(p, m));
    return VStatus::kSuccess;
}

// Reads in double precision and narrows at the end. If the inner call fails, wide is still empty,
// so the output is emptied and the failure status is passed on.
VStatus VFnMesh::getPoints(VFloatPointArray& points, int space) const {
    VPointArray wide;
    VStatus s = getPoints(wide, space);
    points.clear();
    for (const VPoint& p : wide.items())
        points.append(VFloatPoint(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)));
    return s;
}

VStatus VFnMesh::getPoint(int vertex, VPoint& point, int space) const {
    MESH_STATUS();
    if (vertex < 0 || static_cast<size_t>(vertex) >= mesh->points.size()) return bad("vertex index out of range");
    point = toSpace(mesh->points[static_cast<size_t>(vertex)], spaceMatrix(m_path, space));
    return VStatus::kSuccess;
}

// Only positions can change here: the count must match exactly, since connects refers to points by
// index. The check comes before the loop, so a mismatch leaves the mesh as it was.
VStatus VFnMesh::setPoints(const VPointArray& points, int space) {
    MESH_STATUS();
    if (points.length() != mesh->points.size()) return bad("the point count differs from the mesh's");
    // Points are stored in object space, so incoming world positions go through the inverse of the
    // matrix that getPoints applies.
    VMatrix toObject = spaceMatrix(m_path, space).inverse();
    for (unsigned i = 0; i < points.length(); ++i) mesh->points[i] = toSpace(points[i], toObject);
    return VStatus::kSuccess;
}

// ---- normals

VStatus VFnMesh::getNormals(VFloatVectorArray& normals, int space) const {
    MESH_STATUS();
    // Inverted once outside the loop, as it is the same for all normals of the mesh.
    VMatrix inverse = spaceMatrix(m_path, space).inverse();
    normals.clear();
    for (const VVector& n : mesh->cornerNormals()) normals.append(normalToSpace(n, inverse));
    return VStatus::kSuccess;
}

VStatus VFnMesh::getNormalIds(VIntArray& normalIdCounts, VIntArray& normalIds) const {
    MESH_STATUS();
    // One normal per face-vertex, in face order.
    normalIdCounts.items() = mesh->counts;
    // The ids simply count up from zero, so each corner's id is its own face-vertex index. Counts
    // {4, 3} give ids 0 to 6, and the second corner of polygon 1 has id 5.
    std::vector<int>& ids = normalIds.items();
    ids.resize(mesh->connects.size());
    for (size_t fv = 0; fv < ids.size(); ++fv) ids[fv] = static_cast<int>(fv);
    return VStatus::kSuccess;
}

// Averages the normals of the corners that use the vertex, each with equal weight; the unnamed
// flag is ignored. Two corners with (1, 0, 0) and (0, 1, 0) give about (0.707, 0.707, 0). A vertex
// that no polygon uses passes an empty sum through and still returns success. Each call scans all
// corners of the mesh, which adds up when called per vertex.
VStatus VFnMesh::getVertexNormal(int vertex, bool, VVector& normal, int space) const {
    MESH_STATUS();
    if (vertex < 0 || static_cast<size_t>(vertex) >= mesh->points.size()) return bad("vertex index out of range");
    VVector sum;
    for (int fv = 0; fv < mesh->faceVertexCount(); ++fv) {
        if (mesh->connects[static_cast<size_t>(fv)] != vertex) continue;
        VVector n = mesh->cornerNormal(fv);
        sum.x += n.x;
        sum.y += n.y;
        sum.z += n.z;
    }
    normal = normalToSpace(normalised(sum), spaceMatrix(m_path, space).inverse());
    return VStatus::kSuccess;
}

// The normals come in the polygon's corner order, the same order getPolygonVertices uses, so the
// two lists can be read side by side.
VStatus VFnMesh::getFaceVertexNormals(int polygon, VFloatVectorArray& normals, int space) const {
    MESH_STATUS();
    normals.clear();
    if (polygon < 0 || static_cast<size_t>(polygon) >= mesh->counts.size()) return bad("polygon index out of range");
    VMatrix inverse = spaceMatrix(m_path, space).inverse();
    int first = mesh->offsets[static_cast<size_t>(polygon)];
    for (int k = 0; k < mesh->counts[static_cast<size_t>(polygon)]; ++k)
        normals.append(normalToSpace(mesh->cornerNormal(first + k), inverse));
    return VStatus::kSuccess;
}

VStatus VFnMesh::getPolygonNormal(int polygon, VVector& normal, int space) const {
    MESH_STATUS();
    if (polygon < 0 || static_cast<size_t>(polygon) >= mesh->counts.size()) return bad("polygon index out of range");
    normal = normalToSpace(mesh->faceNormal(polygon), spaceMatrix(m_path, space).inverse());
    return VStatus::kSuccess;
}

// Each entry names a corner by polygon and mesh vertex, not by corner number. When the same corner
// is listed twice the later normal wins.
VStatus VFnMesh::setFaceVertexNormals(const VFloatVectorArray& normals, const VIntArray& faces,
                                      const VIntArray& vertices, int space) {
    MESH_STATUS();
    if (normals.length() != faces.length() || faces.length() != vertices.length())
        return bad("the normal, face and vertex lists differ in length");
    // Every corner is checked before any normal changes.
    std::vector<int> corners;
    for (unsigned i = 0; i < faces.length(); ++i) {
        int fv = 0;
        if (!cornerOf(*mesh, faces[i], vertices[i], fv))
            return bad("vertex " + std::to_string(vertices[i]) + " is not a corner of polygon " + std::to_string(faces[i]));
        corners.push_back(fv);
    }
    // A world normal n·M⁻ᵀ comes back to object space as n·Mᵀ.
    VMatrix m = spaceMatrix(m_path, space);
    for (size_t i = 0; i < corners.size(); ++i) {
        // normalToSpace gets the matrix itself here, not its inverse, which undoes what getNormals
        // does. With a scale of 2 along x, the world normal (0.351, 0.936, 0) becomes (0.702,
        // 0.936, 0) and is rescaled to (0.6, 0.8, 0), the object normal it came from.
        mesh->userNormals[static_cast<size_t>(corners[i])] = normalToSpace(normals[static_cast<unsigned>(i)], m);
        // The flag marks the corner as having its own normal and has to be set together with the
        // value.
        mesh->userNormalSet[static_cast<size_t>(corners[i])] = 1;
    }
    return VStatus::kSuccess;
}

// ---- UV sets

int VFnMesh::numUVSets(VStatus* status) const {
    MESH_OR(0);
    return static_cast<int>(mesh->uvSets.size());
}

// Counts the UV values in the set, not the corners that use them; several corners can share one
// UV.
int VFnMesh::numUVs(const VString* uvSet, VStatus* status) const {
    MESH_OR(0);
    const MeshGeometry::UVSet* set = mesh->uvSet(chosenSet(*mesh, uvSet, true));
    if (!set) return failed(status, "no such UV set", 0);
    return static_cast<int>(set->u.size());
}

VStatus VFnMesh::getUVSetNames(VStringArray& names) const {
    MESH_STATUS();
    names.clear();
    for (const auto& s : mesh->uvSets) names.append(s.name);
    return VStatus::kSuccess;
}

VStatus VFnMesh::getCurrentUVSetName(VString& name, int) const {
    MESH_STATUS();
    name = mesh->currentUVSet;
    return VStatus::kSuccess;
}

// Unknown names are refused, so the current name keeps pointing at a set that exists. As in
// createUVSet and copyUVSet, the node's UV set attributes are synchronised after the change.
VStatus VFnMesh::setCurrentUVSetName(const VString& name) {
    MESH_STATUS();
    if (!mesh->uvSet(name.str())) return bad("no UV set named " + name.str());
    mesh->currentUVSet = name.str();
    syncUVSetAttributes(asNode(m_object));
    return VStatus::kSuccess;
}

// The name that comes back can differ from the one requested, because it is first made free among
// the existing sets. Callers should use the returned name for later calls.
VString VFnMesh::createUVSet(const VString& name, VStatus* status) {
    MESH_OR(VString());
    if (name.length() == 0) return failed(status, "a UV set needs a name", VString());
    MeshGeometry::UVSet set;
    set.name = mesh->freeUVSetName(name.str());
    // An id of -1 marks a corner without a UV. The new set has no UV values either, so it is
    // filled with setUVs first and assignUVs second; assignUVs refuses ids that have no value yet.
    set.ids.assign(static_cast<size_t>(mesh->faceVertexCount()), -1);
    mesh->uvSets.push_back(set);
    if (mesh->currentUVSet.empty()) mesh->currentUVSet = set.name;
    syncUVSetAttributes(asNode(m_object));
    return VString(set.name);
}

VStatus VFnMesh::copyUVSet(const VString& from, const VString& to) {
    MESH_STATUS();
    const MeshGeometry::UVSet* source = mesh->uvSet(from.str());
    if (!source) return bad("no UV set named " + from.str());
    // Copied by value before the list is touched, since push_back may reallocate uvSets and leave
    // source dangling. An existing target keeps its own name but loses its previous UVs and ids.
    MeshGeometry::UVSet copy = *source;
    if (MeshGeometry::UVSet* target = mesh->uvSet(to.str())) {
        copy.name = target->name;
        *target = copy;
    } else {
        copy.name = to.str();
        mesh->uvSets.push_back(copy);
    }
    syncUVSetAttributes(asNode(m_object));
    return VStatus::kSuccess;
}

VStatus VFnMesh::getUVs(VFloatArray& u, VFloatArray& v, const VString* uvSet) const {
    MESH_STATUS();
    const MeshGeometry::UVSet* set = mesh->uvSet(chosenSet(*mesh, uvSet, true));
    if (!set) return bad("no such UV set");
    u.items() = set->u;
    v.items() = set->v;
    return VStatus::kSuccess;
}

// A polygon counts as mapped only when all its corners have a UV, so its count is either zero or
// its full corner count.
VStatus VFnMesh::getAssignedUVs(VIntArray& uvCounts, VIntArray& uvIds, const VString* uvSet) const {
    MESH_STATUS();
    const MeshGeometry::UVSet* set = mesh->uvSet(chosenSet(*mesh, uvSet, true));
    if (!set) return bad("no such UV set");
    std::vector<int>& counts = uvCounts.items();
    std::vector<int>& ids = uvIds.items();
    counts.assign(mesh->counts.size(), 0);
    ids.clear();
    ids.reserve(set->ids.size());
    for (size_t f = 0; f < mesh->counts.size(); ++f) {
        const auto first = set->ids.begin() + mesh->offsets[f];
        const auto last = first + mesh->counts[f];
        // One unassigned corner leaves the whole polygon out. With counts {4, 3} and a -1 in the
        // triangle, the result is {4, 0} and four ids. Such counts cannot go back through
        // assignUVs, which wants the polygons' full counts.
        if (std::any_of(first, last, [](int id) { return id < 0; })) continue;
        counts[f] = mesh->counts[f];
        ids.insert(ids.end(), first, last);
    }
    return VStatus::kSuccess;
}

// Replaces the values but not the corner assignments, so the UV count may shrink only as far as
// the highest id in use. With id 4 in use, four values are refused and five are accepted.
VStatus VFnMesh::setUVs(const VFloatArray& u, const VFloatArray& v, const VString* uvSet) {
    MESH_STATUS();
    MeshGeometry::UVSet* set = mesh->uvSet(chosenSet(*mesh, uvSet, true));
    if (!set) return bad("no such UV set");
    if (u.length() != v.length()) return bad("the u and v arrays differ in length");
    // Corners keep their ids only while those still name a UV.
    for (int id : set->ids) {
        // The length is cast to int so the comparison stays signed; against an unsigned length,
        // the -1 of an unassigned corner would look like a huge id and be refused.
        if (id >= static_cast<int>(u.length())) return bad("corners use UV ids beyond the new arrays");
    }
    set->u = u.items();
    set->v = v.items();
    return VStatus::kSuccess;
}

// Assigns the whole mesh at once, one id per corner in face order. Negative ids are refused, so
// this cannot be used to unassign a corner. The old ids are replaced only after all checks pass.
VStatus VFnMesh::assignUVs(const VIntArray& counts, const VIntArray& ids, const VString* uvSet) {
    MESH_STATUS();
    MeshGeometry::UVSet* set = mesh->uvSet(chosenSet(*mesh, uvSet, true));
    if (!set) return bad("no such UV set");
    if (counts.items() != mesh->counts) return bad("the UV counts must match the polygons' vertex counts");
    if (ids.length() != static_cast<unsigned>(mesh->faceVertexCount())) return bad("one UV id per face-vertex is needed");
    for (int id : ids.items()) {
        if (id < 0 || static_cast<size_t>(id) >= set->u.size()) return bad("UV id " + std::to_string(id) + " is out of range");
    }
    set->ids = ids.items();
    return VStatus::kSuccess;
}

// An unassigned corner is reported as a failure, yet id has by then been set to the stored
// negative value.
VStatus VFnMesh::getPolygonUVid(int polygon, int corner, int& id, const VString* uvSet) const {
    MESH_STATUS();
    const MeshGeometry::UVSet* set = mesh->uvSet(chosenSet(*mesh, uvSet, true));
    if (!set) return bad("no such UV set");
    if (polygon < 0 || static_cast<size_t>(polygon) >= mesh->counts.size() || corner < 0 ||
        corner >= mesh->counts[static_cast<size_t>(polygon)])
        return bad("polygon or corner out of range");
    id = set->ids[static_cast<size_t>(mesh->offsets[static_cast<size_t>(polygon)] + corner)];
    return id < 0 ? bad("the corner has no UV") : VStatus();
}

VStatus VFnMesh::getPolygonUV(int polygon, int corner, float& u, float& v, const VString* uvSet) const {
    int id = -1;
    VStatus s = getPolygonUVid(polygon, corner, id, uvSet);
    if (!s) return s;
    // The mesh and the set are used without null checks because getPolygonUVid has just found
    // both, and its success also means id is not negative.
    const MeshGeometry::UVSet* set = geometry(m_object)->uvSet(chosenSet(*geometry(m_object), uvSet, true));
    u = set->u[static_cast<size_t>(id)];
    v = set->v[static_cast<size_t>(id)];
    return VStatus::kSuccess;
}

// ---- colour sets

int VFnMesh::numColorSets(VStatus* status) const {
    MESH_OR(0);
    return static_cast<int>(mesh->colorSets.size());
}

VStatus VFnMesh::getColorSetNames(VStringArray& names) const {
    MESH_STATUS();
    names.clear();
    for (const auto& s : mesh->colorSets) names.append(s.name);
    return VStatus::kSuccess;
}

VStatus VFnMesh::getCurrentColorSetName(VString& name, int) const {
    MESH_STATUS();
    name = mesh->currentColorSet;
    return VStatus::kSuccess;
}

VStatus VFnMesh::setCurrentColorSetName(const VString& name) {
    MESH_STATUS();
    if (!mesh->colorSet(name.str())) return bad("no colour set named " + name.str());
    mesh->currentColorSet = name.str();
    return VStatus::kSuccess;
}

// A per-instance set belongs to one DAG instance of the mesh and carries that number in its name:
// "tint" for instance 1 asks for "tint(1)". The name may still change to become free, so the
// returned one is the one to use.
VString VFnMesh::createColorSet(const VString& name, bool perInstance, int instance, VStatus* status) {
    MESH_OR(VString());
    if (name.length() == 0) return failed(status, "a colour set needs a name", VString());
    MeshGeometry::ColorSet set;
    set.perInstance = perInstance;
    std::string wanted = name.str();
    if (perInstance) {
        VDagPathArray paths;
        (void)VDagPath::getAllPathsTo(m_object, paths);
        // The number of DAG paths to the mesh bounds the instance number; with two paths only 0
        // and 1 are accepted.
        if (instance < 0 || static_cast<unsigned>(instance) >= paths.length())
            return failed(status, "no instance " + std::to_string(instance) + " of the mesh", VString());
        set.instances.push_back(instance);
        wanted += "(" + std::to_string(instance) + ")";
    }
    set.name = mesh->freeColorSetName(wanted);
    // colors and assigned run in parallel, one entry per corner. The flag separates a corner that
    // was never coloured from one that was given the default colour.
    set.colors.assign(static_cast<size_t>(mesh->faceVertexCount()), VColor());
    set.assigned.assign(static_cast<size_t>(mesh->faceVertexCount()), 0);
    mesh->colorSets.push_back(set);
    if (mesh->currentColorSet.empty()) mesh->currentColorSet = set.name;
    return VString(set.name);
}

VStatus VFnMesh::deleteColorSet(const VString& name) {
    MESH_STATUS();
    auto& sets = mesh->colorSets;
    auto it = std::find_if(sets.begin(), sets.end(), [&](const auto& s) { return s.name == name.str(); });
    if (it == sets.end()) return bad("no colour set named " + name.str());
    sets.erase(it);
    // Runs after the erase so that front() is a set that remains. If the current set was removed,
    // the first remaining one takes over, or the name becomes empty when none is left.
    if (mesh->currentColorSet == name.str()) mesh->currentColorSet = sets.empty() ? "" : sets.front().name;
    return VStatus::kSuccess;
}

bool VFnMesh::isColorSetPerInstance(const VString& name, VStatus* status) const {
    MESH_OR(false);
    const MeshGeometry::ColorSet* set = mesh->colorSet(name.str());
    if (!set) return failed(status, "no colour set named " + name.str(), false);
    return set->perInstance;
}

// A set shared by all instances is reported as an error, not as an empty list.
VStatus VFnMesh::getAssociatedColorSetInstances(const VString& name, VIntArray& instances) const {
    MESH_STATUS();
    instances.clear();
    const MeshGeometry::ColorSet* set = mesh->colorSet(name.str());
    if (!set) return bad("no colour set named " + name.str());
    if (!set->perInstance) return bad(name.str() + " is not a per-instance colour set");
    instances.items() = set->instances;
    return VStatus::kSuccess;
}

// Gives one colour per corner in face order, with unset standing in wherever no colour was
// assigned. Only a set asked for by name can be missing as an error; having no current set is not
// one.
VStatus VFnMesh::getFaceVertexColors(VColorArray& colors, const VString* colorSet, const VColor& unset) const {
    MESH_STATUS();
    colors.clear();
    const MeshGeometry::ColorSet* set = mesh->colorSet(chosenSet(*mesh, colorSet, false));
    if (!set) {
        // A mesh without colours reads as all unset.
        if (colorSet && colorSet->length() > 0) return bad("no colour set named " + colorSet->str());
        colors.setLength(static_cast<unsigned>(mesh->faceVertexCount()));
        for (auto& c : colors.items()) c = unset;
        return VStatus::kSuccess;
    }
    for (size_t fv = 0; fv < set->colors.size(); ++fv) colors.append(set->assigned[fv] ? set->colors[fv] : unset);
    return VStatus::kSuccess;
}

VStatus VFnMesh::getFaceVertexColorIndex(int polygon, int corner, int& index, const VString* colorSet) const {
    MESH_STATUS();
    index = -1;
    if (colorSet && colorSet->length() > 0 && !mesh->colorSet(colorSet->str())) return bad("no colour set named " + colorSet->str());
    if (polygon < 0 || static_cast<size_t>(polygon) >= mesh->counts.size() || corner < 0 ||
        corner >= mesh->counts[static_cast<size_t>(polygon)])
        return bad("polygon or corner out of range");
    // The index is the face-vertex index itself, matching the order of getFaceVertexColors, so the
    // named set is only checked for existence. With offsets {0, 4}, corner 2 of polygon 1 gives 6.
    // A corner that was never coloured gets an index too.
    index = mesh->offsets[static_cast<size_t>(polygon)] + corner;
    return VStatus::kSuccess;
}

// Writes to the current colour set. All corners are resolved before a set is created or a colour
// is written, so a bad pair leaves the mesh unchanged. The last parameter is ignored.
VStatus VFnMesh::setFaceVertexColors(const VColorArray& colors, const VIntArray& faces, const VIntArray& vertices, void*) {
    MESH_STATUS();
    if (colors.length() != faces.length() || faces.length() != vertices.length())
        return bad("the colour, face and vertex lists differ in length");
    std::vector<int> corners;
    for (unsigned i = 0; i < faces.length(); ++i) {
        int fv = 0;
        if (!cornerOf(*mesh, faces[i], vertices[i], fv))
            return bad("vertex " + std::to_string(vertices[i]) + " is not a corner of polygon " + std::to_string(faces[i]));
        corners.push_back(fv);
    }
    MeshGeometry::ColorSet* set = mesh->colorSet(mesh->currentColorSet);
    // With no current set, createColorSet makes one and also makes it current, because the current
    // name is empty; that is why the second lookup by currentColorSet finds it.
    if (!set) {
        (void)createColorSet("colorSet1");
        set = mesh->colorSet(mesh->currentColorSet);
    }
    for (size_t i = 0; i < corners.size(); ++i) {
        set->colors[static_cast<size_t>(corners[i])] = colors[static_cast<unsigned>(i)];
        set->assigned[static_cast<size_t>(corners[i])] = 1;
    }
    return VStatus::kSuccess;
}

// ---- sets and instancing

VStatus VFnMesh::getConnectedShaders(unsigned instance, VObjectArray& shaders, VIntArray& indices) const {
    MESH_STATUS();
    return connectedShaders(asNode(m_object), static_cast<int>(instance), static_cast<int>(mesh->counts.size()),
                            shaders, indices);
}

VStatus VFnMesh::getConnectedSetsAndMembers(unsigned instance, VObjectArray& sets, VObjectArray& components,
                                            bool renderableSetsOnly) const {
    // The geometry itself is not used below; the macro is here for its check, which rejects a
    // function set with no mesh before the node is passed on.
    MESH_STATUS();
    return connectedSets(asNode(m_object), static_cast<int>(instance), renderableSetsOnly, sets, components);
}

// The mesh counts as instanced when more than one DAG path leads to it. The unnamed flag has no
// effect, and the attachment check has to come first because the node is dereferenced right after
// it.
bool VFnMesh::isInstanced(bool, VStatus* status) const {
    MESH_OR(false);
    return asNode(m_object)->scene->pathsTo(asNode(m_object)).size() > 1;
}
