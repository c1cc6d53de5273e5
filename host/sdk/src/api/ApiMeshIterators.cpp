// The polygon, vertex and edge iterators over a mesh's geometry.
#include "model/MeshData.h"
#include "api/HostSession.h"

#include <algorithm>
#include <cmath>

using namespace vexahost;

namespace {

// Gives cursor-style access to the faces, points and edges of one mesh. The constructors pass
// through attach, which accepts mesh nodes, and then remember a DAG path if there is one for
// converting results into the requested space. The cursor m_at runs from 0 to count(), and the
// methods that read an element look the geometry up again and test the cursor before touching an
// array. Face data is flat: counts gives a face's size, offsets its first face-corner, and
// connects, cornerEdge and a UV set's ids are all indexed by face-corner.
VStatus bad(const std::string& text) { return VStatus(VStatus::kInvalidParameter, text); }

// T is deduced from value, so the fallback passed to ITER_OR must suit the return type of the
// method, such as -1 for int or 0u for unsigned. A null status loses the message but still returns
// the fallback.
template <class T>
T failed(VStatus* status, const std::string& text, T value) {
    if (status) *status = bad(text);
    return value;
}

// The pointer is borrowed and may be null, so callers fetch it afresh on each call instead of
// keeping it.
MeshGeometry* geometry(const VObject& object) { return meshOf(asNode(object)); }

// Attaches an iterator to a mesh object or path; a non-null component is
// not supported (every element is walked).
VStatus attach(const VObject& mesh, VObject& target) {
    // The null test must come first, because the type is read through n.
    Node* n = asNode(mesh);
    if (!n || n->type->apiType != VFn::kMesh) return bad("object is not a mesh");
    // This changes the node itself: a mesh without geometry receives an empty one, so iterating it
    // ends at once instead of failing.
    if (!meshOf(n)) n->geometry = std::make_shared<MeshGeometry>();
    // Assigned last, so a refused object leaves target as it was.
    target = mesh;
    return VStatus::kSuccess;
}

// The path must be valid before its node is asked for, and the component is refused before target
// can change.
VStatus attach(const VDagPath& path, const VObject& component, VObject& target) {
    if (!path.isValid()) return bad("invalid DAG path");
    if (!component.isNull()) return bad("components are not supported; pass a null component");
    return attach(path.node(), target);
}

// Both a null pointer and an empty name select the mesh's current UV set.
std::string uvSetName(const MeshGeometry& mesh, const VString* set) {
    return set && set->length() > 0 ? set->str() : mesh.currentUVSet;
}

} // namespace

// Expands to several statements that declare mesh and may return from the calling method, so it
// belongs at the top of a body and not under an unbraced if. It needs status, m_mesh, m_at and
// count() in scope. Success is written before the body runs, so any later failure has to overwrite
// it through failed().
#define ITER_OR(value)                                                                  \
    MeshGeometry* mesh = geometry(m_mesh);                                              \
    if (!mesh) return failed(status, "the mesh is gone", value);                        \
    if (m_at < 0 || m_at >= count()) return failed(status, "the iteration is done", value); \
    if (status) *status = VStatus::kSuccess

// The counterpart for methods that return VStatus themselves. Output arguments set before it keep
// that value on failure, and those set after it stay untouched.
#define ITER_STATUS()                                                                  \
    MeshGeometry* mesh = geometry(m_mesh);                                             \
    if (!mesh) return bad("the mesh is gone");                                         \
    if (m_at < 0 || m_at >= count()) return bad("the iteration is done")

// ---- polygons

VItMeshPolygon::VItMeshPolygon(const VObject& mesh, VStatus* status) {
    VStatus s = attach(mesh, m_mesh);
    if (s) {
        VDagPath path;
        // Finding no path is not an error: s stays successful, m_hasPath stays false, and the
        // space conversions work with a default m_path.
        if (VDagPath::getAPathTo(mesh, path)) {
            m_path = path;
            m_hasPath = true;
        }
    }
    if (status) *status = s;
}

// Keeps the caller's own path instead of looking one up, so results follow that particular
// placement of the mesh.
VItMeshPolygon::VItMeshPolygon(const VDagPath& path, const VObject& component, VStatus* status) {
    VStatus s = attach(path, component, m_mesh);
    if (s) {
        m_path = path;
        m_hasPath = true;
    }
    if (status) *status = s;
}

// Reports success even when the mesh is gone; count() is then 0, so a loop ends here rather than
// spinning.
bool VItMeshPolygon::isDone(VStatus* status) const {
    if (status) *status = VStatus::kSuccess;
    return m_at >= count();
}

// The cursor may reach count() but not pass it: with 4 faces it goes from 3 to 4, and the next
// call fails without moving it.
VStatus VItMeshPolygon::next() {
    if (m_at >= count()) return VStatus(VStatus::kFailure, "the iteration is done");
    ++m_at;
    return VStatus::kSuccess;
}

VStatus VItMeshPolygon::reset() {
    m_at = 0;
    return VStatus::kSuccess;
}

// A return of 0 means either an empty mesh or a missing one; only status tells them apart.
int VItMeshPolygon::count(VStatus* status) const {
    MeshGeometry* mesh = geometry(m_mesh);
    if (status) *status = mesh ? VStatus() : bad("the mesh is gone");
    return mesh ? static_cast<int>(mesh->counts.size()) : 0;
}

int VItMeshPolygon::index(VStatus* status) const {
    ITER_OR(-1);
    return m_at;
}

// previous is filled before the range check, so it holds the current position even on failure,
// when the cursor does not move. A valid index also revives a finished iteration.
VStatus VItMeshPolygon::setIndex(int index, int& previous) {
    previous = m_at;
    if (index < 0 || index >= count()) return bad("polygon index out of range");
    m_at = index;
    return VStatus::kSuccess;
}

unsigned VItMeshPolygon::polygonVertexCount(VStatus* status) const {
    ITER_OR(0u);
    return static_cast<unsigned>(mesh->counts[static_cast<size_t>(m_at)]);
}

int VItMeshPolygon::vertexIndex(int corner, VStatus* status) const {
    ITER_OR(-1);
    if (corner < 0 || corner >= mesh->counts[static_cast<size_t>(m_at)]) return failed(status, "corner out of range", -1);
    // With offsets[1] = 4, corner 2 of face 1 reads connects[6].
    return mesh->connects[static_cast<size_t>(mesh->offsets[static_cast<size_t>(m_at)] + corner)];
}

VStatus VItMeshPolygon::getVertices(VIntArray& vertices) const {
    ITER_STATUS();
    vertices.clear();
    for (int k = 0; k < mesh->counts[static_cast<size_t>(m_at)]; ++k)
        vertices.append(mesh->connects[static_cast<size_t>(mesh->offsets[static_cast<size_t>(m_at)] + k)]);
    return VStatus::kSuccess;
}

// The id is the face-corner number itself, the same number getNormals passes to cornerNormal, so
// corners that share a vertex still have different ids. With an offset of 4, corner 1 gives 5.
int VItMeshPolygon::normalIndex(int corner, VStatus* status) const {
    ITER_OR(-1);
    if (corner < 0 || corner >= mesh->counts[static_cast<size_t>(m_at)]) return failed(status, "corner out of range", -1);
    return mesh->offsets[static_cast<size_t>(m_at)] + corner;
}

VPoint VItMeshPolygon::point(int corner, int space, VStatus* status) const {
    int v = vertexIndex(corner, status);
    // vertexIndex has already filled status, and a non-negative result also proves that the
    // geometry exists for the lookup below.
    if (v < 0) return VPoint();
    return toSpace(geometry(m_mesh)->points[static_cast<size_t>(v)], spaceMatrix(m_path, space));
}

VStatus VItMeshPolygon::getPoints(VPointArray& points, int space) const {
    ITER_STATUS();
    points.clear();
    VMatrix m = spaceMatrix(m_path, space);
    int first = mesh->offsets[static_cast<size_t>(m_at)];
    for (int k = 0; k < mesh->counts[static_cast<size_t>(m_at)]; ++k)
        points.append(toSpace(mesh->points[static_cast<size_t>(mesh->connects[static_cast<size_t>(first + k)])], m));
    return VStatus::kSuccess;
}

VStatus VItMeshPolygon::getNormal(VVector& normal, int space) const {
    ITER_STATUS();
    // Points use the matrix, but normals are given its inverse, because under uneven scaling the
    // plain matrix would not keep them perpendicular to the surface.
    normal = normalToSpace(mesh->faceNormal(m_at), spaceMatrix(m_path, space).inverse());
    return VStatus::kSuccess;
}

VStatus VItMeshPolygon::getNormals(VFloatVectorArray& normals, int space) const {
    ITER_STATUS();
    normals.clear();
    VMatrix inverse = spaceMatrix(m_path, space).inverse();
    int first = mesh->offsets[static_cast<size_t>(m_at)];
    for (int k = 0; k < mesh->counts[static_cast<size_t>(m_at)]; ++k)
        normals.append(normalToSpace(mesh->cornerNormal(first + k), inverse));
    return VStatus::kSuccess;
}

VStatus VItMeshPolygon::getTriangles(VPointArray& points, VIntArray& vertices, int space) const {
    ITER_STATUS();
    points.clear();
    vertices.clear();
    VMatrix m = spaceMatrix(m_path, space);
    // The callback receives face-corner numbers, so each must go through connects to become a
    // vertex. Both arrays grow together: entry i of vertices names the vertex whose position is
    // entry i of points.
    mesh->forEachTriangleCorner(m_at, [&](int fv) {
        int v = mesh->connects[static_cast<size_t>(fv)];
        vertices.append(v);
        points.append(toSpace(mesh->points[static_cast<size_t>(v)], m));
    });
    return VStatus::kSuccess;
}

VStatus VItMeshPolygon::numTriangles(int& n) const {
    n = 0;
    ITER_STATUS();
    // A polygon of n corners splits into n - 2 triangles: 1 for a triangle, 2 for a quad, 3 for a
    // pentagon.
    n = mesh->counts[static_cast<size_t>(m_at)] - 2;
    return VStatus::kSuccess;
}

// The empty name makes uvSetName fall back to the current set.
bool VItMeshPolygon::hasUVs(VStatus* status) const { return hasUVs(VString(), status); }

bool VItMeshPolygon::hasUVs(const VString& uvSet, VStatus* status) const {
    ITER_OR(false);
    const MeshGeometry::UVSet* set = mesh->uvSet(uvSetName(*mesh, &uvSet));
    // A missing set is an ordinary "no": status stays successful.
    if (!set) return false;
    int first = mesh->offsets[static_cast<size_t>(m_at)];
    for (int k = 0; k < mesh->counts[static_cast<size_t>(m_at)]; ++k) {
        // One corner without a UV is enough to make the whole face count as unmapped.
        if (set->ids[static_cast<size_t>(first + k)] < 0) return false;
    }
    return true;
}

VStatus VItMeshPolygon::getUVIndex(int corner, int& id, float& u, float& v, const VString* uvSet) const {
    ITER_STATUS();
    const MeshGeometry::UVSet* set = mesh->uvSet(uvSetName(*mesh, uvSet));
    if (!set) return bad("no such UV set");
    if (corner < 0 || corner >= mesh->counts[static_cast<size_t>(m_at)]) return bad("corner out of range");
    id = set->ids[static_cast<size_t>(mesh->offsets[static_cast<size_t>(m_at)] + corner)];
    // id has already been written at this point, so the caller sees the negative value while u and
    // v stay unchanged.
    if (id < 0) return bad("the corner has no UV");
    u = set->u[static_cast<size_t>(id)];
    v = set->v[static_cast<size_t>(id)];
    return VStatus::kSuccess;
}

VStatus VItMeshPolygon::getUV(int corner, float uv[2], const VString* uvSet) const {
    int id = 0;
    return getUVIndex(corner, id, uv[0], uv[1], uvSet);
}

// Entry k is the edge recorded for corner k, in the same order as getVertices.
VStatus VItMeshPolygon::getEdges(VIntArray& edges) const {
    ITER_STATUS();
    edges.clear();
    int first = mesh->offsets[static_cast<size_t>(m_at)];
    for (int k = 0; k < mesh->counts[static_cast<size_t>(m_at)]; ++k) edges.append(mesh->cornerEdge[static_cast<size_t>(first + k)]);
    return VStatus::kSuccess;
}

// Neighbours are found through shared edges, so a face that touches this one only at a vertex is
// not listed.
VStatus VItMeshPolygon::getConnectedFaces(VIntArray& faces) const {
    ITER_STATUS();
    faces.clear();
    int first = mesh->offsets[static_cast<size_t>(m_at)];
    for (int k = 0; k < mesh->counts[static_cast<size_t>(m_at)]; ++k) {
        for (int f : mesh->edgeFaces[static_cast<size_t>(mesh->cornerEdge[static_cast<size_t>(first + k)])]) {
            // A face that shares two edges with this one is met twice but added once.
            if (f != m_at && std::find(faces.items().begin(), faces.items().end(), f) == faces.items().end()) faces.append(f);
        }
    }
    return VStatus::kSuccess;
}

VStatus VItMeshPolygon::getArea(double& area, int space) const {
    area = 0;
    VPointArray points;
    // getPoints also does the mesh and cursor checks, and placing the corners first makes the area
    // follow the scale of the requested space.
    VStatus s = getPoints(points, space);
    if (!s) return s;
    // Half the length of the Newell normal of the placed corners.
    double nx = 0, ny = 0, nz = 0;
    for (unsigned k = 0; k < points.length(); ++k) {
        const VPoint& a = points[k];
        // The modulo joins the last corner to the first. For the unit square (0,0), (1,0), (1,1),
        // (0,1) in the xy plane, nz sums to 0 + 0 + 2 + 0 = 2 and the area is 1.
        const VPoint& b = points[(k + 1) % points.length()];
        nx += (a.y - b.y) * (a.z + b.z);
        ny += (a.z - b.z) * (a.x + b.x);
        nz += (a.x - b.x) * (a.y + b.y);
    }
    area = 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
    return VStatus::kSuccess;
}

// ---- vertices

VItMeshVertex::VItMeshVertex(const VObject& mesh, VStatus* status) {
    VStatus s = attach(mesh, m_mesh);
    if (s) {
        VDagPath path;
        // As for polygons, an object without a path still iterates.
        if (VDagPath::getAPathTo(mesh, path)) {
            m_path = path;
            m_hasPath = true;
        }
    }
    if (status) *status = s;
}

VItMeshVertex::VItMeshVertex(const VDagPath& path, const VObject& component, VStatus* status) {
    VStatus s = attach(path, component, m_mesh);
    if (s) {
        m_path = path;
        m_hasPath = true;
    }
    if (status) *status = s;
}

bool VItMeshVertex::isDone(VStatus* status) const {
    if (status) *status = VStatus::kSuccess;
    return m_at >= count();
}

VStatus VItMeshVertex::next() {
    if (m_at >= count()) return VStatus(VStatus::kFailure, "the iteration is done");
    ++m_at;
    return VStatus::kSuccess;
}

VStatus VItMeshVertex::reset() {
    m_at = 0;
    return VStatus::kSuccess;
}

// Counts every stored point, including any that no face uses.
int VItMeshVertex::count(VStatus* status) const {
    MeshGeometry* mesh = geometry(m_mesh);
    if (status) *status = mesh ? VStatus() : bad("the mesh is gone");
    return mesh ? static_cast<int>(mesh->points.size()) : 0;
}

int VItMeshVertex::index(VStatus* status) const {
    ITER_OR(-1);
    return m_at;
}

VPoint VItMeshVertex::position(int space, VStatus* status) const {
    ITER_OR(VPoint());
    return toSpace(mesh->points[static_cast<size_t>(m_at)], spaceMatrix(m_path, space));
}

VStatus VItMeshVertex::getConnectedFaces(VIntArray& faces) const {
    ITER_STATUS();
    const auto list = mesh->vertexFaces[static_cast<size_t>(m_at)];
    // assign replaces the old contents, so no clear is needed; on an earlier failure the caller's
    // array keeps what it had.
    faces.items().assign(list.begin(), list.end());
    return VStatus::kSuccess;
}

VStatus VItMeshVertex::getConnectedEdges(VIntArray& edges) const {
    ITER_STATUS();
    const auto list = mesh->vertexEdges[static_cast<size_t>(m_at)];
    edges.items().assign(list.begin(), list.end());
    return VStatus::kSuccess;
}

VStatus VItMeshVertex::numConnectedFaces(int& n) const {
    n = 0;
    ITER_STATUS();
    n = static_cast<int>(mesh->vertexFaces[static_cast<size_t>(m_at)].size());
    return VStatus::kSuccess;
}

VStatus VItMeshVertex::numConnectedEdges(int& n) const {
    n = 0;
    ITER_STATUS();
    n = static_cast<int>(mesh->vertexEdges[static_cast<size_t>(m_at)].size());
    return VStatus::kSuccess;
}

// Counts the distinct UV ids that the corners at this vertex use: ids 3, 3, 7 and -1 give 2. Each
// call scans the face-corners of the whole mesh, so calling it for every vertex of a large mesh is
// costly.
VStatus VItMeshVertex::numUVs(int& n, const VString* uvSet) const {
    n = 0;
    ITER_STATUS();
    const MeshGeometry::UVSet* set = mesh->uvSet(uvSetName(*mesh, uvSet));
    if (!set) return bad("no such UV set");
    std::vector<int> ids;
    for (int fv = 0; fv < mesh->faceVertexCount(); ++fv) {
        int id = set->ids[static_cast<size_t>(fv)];
        if (mesh->connects[static_cast<size_t>(fv)] == m_at && id >= 0 &&
            std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    n = static_cast<int>(ids.size());
    return VStatus::kSuccess;
}

VStatus VItMeshVertex::getNormal(VVector& normal, int space) const {
    ITER_STATUS();
    VFnMesh fn;
    // The path is preferred because it carries the placement that space may need; the bare object
    // is the fallback when no path was found.
    VStatus s = m_hasPath ? fn.setObject(m_path) : fn.setObject(m_mesh);
    if (!s) return s;
    return fn.getVertexNormal(m_at, false, normal, space);
}

// ---- edges

VItMeshEdge::VItMeshEdge(const VObject& mesh, VStatus* status) {
    VStatus s = attach(mesh, m_mesh);
    if (s) {
        VDagPath path;
        // A failed lookup leaves s alone, so the edge iterator is still usable.
        if (VDagPath::getAPathTo(mesh, path)) {
            m_path = path;
            m_hasPath = true;
        }
    }
    if (status) *status = s;
}

VItMeshEdge::VItMeshEdge(const VDagPath& path, const VObject& component, VStatus* status) {
    VStatus s = attach(path, component, m_mesh);
    if (s) {
        m_path = path;
        m_hasPath = true;
    }
    if (status) *status = s;
}

bool VItMeshEdge::isDone(VStatus* status) const {
    if (status) *status = VStatus::kSuccess;
    return m_at >= count();
}

VStatus VItMeshEdge::next() {
    if (m_at >= count()) return VStatus(VStatus::kFailure, "the iteration is done");
    ++m_at;
    return VStatus::kSuccess;
}

VStatus VItMeshEdge::reset() {
    m_at = 0;
    return VStatus::kSuccess;
}

int VItMeshEdge::count(VStatus* status) const {
    MeshGeometry* mesh = geometry(m_mesh);
    if (status) *status = mesh ? VStatus() : bad("the mesh is gone");
    return mesh ? static_cast<int>(mesh->edges.size()) : 0;
}

int VItMeshEdge::index(VStatus* status) const {
    ITER_OR(-1);
    return m_at;
}

// Unlike index(), which gives the edge's own number, this returns the vertex at one end of it.
int VItMeshEdge::index(int end, VStatus* status) const {
    ITER_OR(-1);
    if (end != 0 && end != 1) return failed(status, "an edge has ends 0 and 1", -1);
    const auto& e = mesh->edges[static_cast<size_t>(m_at)];
    return end == 0 ? e.first : e.second;
}

VPoint VItMeshEdge::point(int end, int space, VStatus* status) const {
    int v = index(end, status);
    // A negative index means index() failed and has set status, so the geometry is not touched.
    if (v < 0) return VPoint();
    return toSpace(geometry(m_mesh)->points[static_cast<size_t>(v)], spaceMatrix(m_path, space));
}

int VItMeshEdge::getConnectedFaces(VIntArray& faces, VStatus* status) const {
    // Cleared before the checks, so on failure the caller gets an empty array together with the 0.
    faces.clear();
    ITER_OR(0);
    const auto list = mesh->edgeFaces[static_cast<size_t>(m_at)];
    faces.items().assign(list.begin(), list.end());
    return static_cast<int>(faces.length());
}

VStatus VItMeshEdge::numConnectedFaces(int& n) const {
    n = 0;
    ITER_STATUS();
    n = static_cast<int>(mesh->edgeFaces[static_cast<size_t>(m_at)].size());
    return VStatus::kSuccess;
}

// True for exactly one adjoining face; an edge with none, or with two or more, gives false. An
// error also returns false, so status is needed to tell them apart.
bool VItMeshEdge::onBoundary(VStatus* status) const {
    ITER_OR(false);
    return mesh->edgeFaces[static_cast<size_t>(m_at)].size() == 1;
}
