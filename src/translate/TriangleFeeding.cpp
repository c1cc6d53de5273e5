/*
 * Turns host meshes, single polygons and subdivision faces into separate triangles carrying
 * positions, normals, UVs, colours and face-vertex ids. A whole mesh is first copied into flat
 * per-polygon and per-corner lists, then one shared walk checks that the lists agree and steps
 * through them with running offsets, passing each triangle to a builder or a sink. A single
 * polygon is wrapped as a mesh of one polygon and takes the same walk, so both routes pick corners
 * alike. Reading does not fill the materials: the caller must supply one per polygon before
 * feeding, or the walk refuses the mesh. Subdivision triangles bypass the lists and reach the
 * builder directly, after a check for zero area.
 */
#include "translate/TriangleFeeding.h"

#include "core/Color.h"
#include "core/Log.h"
#include "scene/Meshificator.h"
#include "scene/SubdivFace.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VDag.h>
#include <vexa/VMesh.h>
#include <vexa/VSelection.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kx {

// Resolves the name through a selection list and takes its first match, then asks that DAG node
// for its paths, so an instanced shape can yield several. A false return for a failed lookup comes
// with an error message; one for a hidden node is silent.
bool findShapePaths(const std::string& name, VDagPathArray& paths, bool visibilityTest) {
    VSelectionList selection;
    if (!selection.add(VString(name.c_str()))) {
        printMessage(ERROR, kChannelGeneral, "Could not find shape %s", name.c_str());
        return false;
    }
    VDagPath path;
    if (!selection.getDagPath(0, path)) {
        printMessage(ERROR, kChannelGeneral, "Could not get DAG path to shape %s", name.c_str());
        return false;
    }
    // Visibility is tested on the node itself, once, not separately for each path collected below.
    if (visibilityTest && !isNodeVisible(VFnDependencyNode(path.node()))) return false;
    VStatus status;
    const VFnDagNode dag(path, &status);
    if (!checkStatus(status, "VFnDagNode constructor failed", kChannelGeneral)) return false;
    (void)dag.getAllPaths(paths);
    return true;
}

namespace {

// The host normal scaled to unit length; a zero normal stays zero.
Vec3<float> unitNormal(const VVector& host) {
    const Vec3<float> n(static_cast<float>(host.x), static_cast<float>(host.y), static_cast<float>(host.z));
    const float squared = n.lengthSquared();
    // Written as a negated comparison so that a NaN length also leaves here instead of reaching
    // the division. For (0, 3, 4) the squared length is 25, the factor 0.2 and the result (0, 0.6,
    // 0.8).
    if (!(squared > 0.0f)) return n;
    // The root in float, its reciprocal in double.
    const auto factor = static_cast<float>(1.0 / static_cast<double>(std::sqrt(squared)));
    return n * factor;
}

// The first corner of the polygon at `vertex`; 0 when none is, as the host's
// triangulation names only the polygon's vertices.
int cornerOfVertex(const int* corners, int cornerCount, int vertex) {
    // A polygon without corners also gives 0, which is then no valid corner; callers have to
    // compare the result with the corner count before indexing.
    int k = 0;
    while (k < cornerCount && corners[k] != vertex) ++k;
    return k == cornerCount ? 0 : k;
}

Vec3<float> toVec3f(const VPoint& p) {
    return Vec3<float>(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
}

// The colour of corner `corner` of `polygon` in the mesh's face-vertex
// `colours`; none where the host gives no index for it.
Color faceVertexColour(const VFnMesh& mesh, int polygon, int corner, const VColorArray& colours) {
    // Starting below zero means an index that was never written is refused like a negative one.
    // The sign is tested before the cast to unsigned, which would turn -1 into a huge value.
    int index = -1;
    if (!mesh.getFaceVertexColorIndex(polygon, corner, index) || index < 0 ||
        static_cast<unsigned>(index) >= colours.length())
        return Color();
    const VColor& c = colours[static_cast<unsigned>(index)];
    return Color(c.r, c.g, c.b, c.a);
}

template <class T>
size_t sumOf(const std::vector<T>& counts) {
    size_t sum = 0;
    // Negative counts add nothing, matching the clamps that move the corner and triangle offsets
    // on in forEachMeshTriangle.
    for (const T count : counts) sum += count > 0 ? static_cast<size_t>(count) : 0;
    return sum;
}

// Whether the lists agree with one another, so that walking them stays
// inside them.
bool isConsistent(const HostMeshData& mesh) {
    // A quad followed by a triangle needs corner counts {4, 3} with 7 corner vertices, triangle
    // counts {2, 1} with 9 triangle vertices, and 2 materials. Only list lengths are compared
    // here; the vertex, normal and UV indices stored in the lists are range-checked during the
    // walk. Colours are optional, but when present there must be one per corner.
    const size_t polygons = mesh.cornerCounts.size();
    const size_t corners = mesh.cornerVertices.size();
    if (sumOf(mesh.cornerCounts) != corners || mesh.triangleCounts.size() != polygons ||
        3 * sumOf(mesh.triangleCounts) != mesh.triangleVertices.size() || mesh.materials.size() != polygons)
        return false;
    return mesh.colours.empty() || mesh.colours.size() == corners;
}

// Whether the set gives UVs polygon by polygon for this mesh; without, every
// corner reads (0, 0).
bool isConsistent(const HostMeshData::UVSet& set, const HostMeshData& mesh) {
    if (set.counts.size() != mesh.cornerCounts.size() || set.u.size() != set.v.size()) return false;
    for (size_t p = 0; p < set.counts.size(); ++p) {
        // A polygon is either fully mapped or not mapped at all. An unmapped one takes no entries
        // in ids, which is why UV ids need an offset of their own instead of the corner offset.
        if (set.counts[p] != 0 && set.counts[p] != mesh.cornerCounts[p]) return false;
    }
    return sumOf(set.counts) == set.ids.size();
}

} // namespace

// Equals the number of triangles the walk hands out, provided the lists agree.
uint32_t HostMeshData::triangleCount() const { return static_cast<uint32_t>(sumOf(triangleCounts)); }

// Vertices, triangles and points are required, and failing to get one returns false with `out`
// partly filled. Normals, UV sets and colours are optional; a list that cannot be read is left as
// it was, so `out` should be freshly constructed. The materials are not touched.
bool readHostMeshData(const VFnMesh& mesh, const VStringArray& uvSetNames, const VColorArray* colours,
                      HostMeshData& out) {
    VIntArray counts, vertices;
    if (!checkStatus(mesh.getVertices(counts, vertices), "VFnMesh::getVertices", kChannelGeneral)) return false;
    out.cornerCounts = std::move(counts.items());
    out.cornerVertices = std::move(vertices.items());
    VIntArray triangleCounts, triangleVertices;
    if (!checkStatus(mesh.getTriangles(triangleCounts, triangleVertices), "VFnMesh::getTriangles", kChannelGeneral))
        return false;
    out.triangleCounts = std::move(triangleCounts.items());
    out.triangleVertices = std::move(triangleVertices.items());
    VPointArray points;
    if (!checkStatus(mesh.getPoints(points, VSpace::kObject), "VFnMesh::getPoints", kChannelGeneral)) return false;
    out.points = std::move(points.items());
    // Without normals every corner's is repaired by the builder.
    VFloatVectorArray normals;
    VIntArray normalCounts, normalIds;
    // Normals and their ids are stored together or not at all, since the ids mean nothing without
    // the list they index.
    if (mesh.getNormals(normals) && mesh.getNormalIds(normalCounts, normalIds)) {
        out.normals = std::move(normals.items());
        out.normalIds = std::move(normalIds.items());
    }
    out.uvSets.resize(uvSetNames.length());
    for (unsigned s = 0; s < uvSetNames.length(); ++s) {
        HostMeshData::UVSet& set = out.uvSets[s];
        VFloatArray u, v;
        VIntArray uvCounts, uvIds;
        // Skipping leaves an empty entry in place, so set s still belongs to name s. Its empty
        // counts then fail the check against a mesh with polygons, and its corners read (0, 0).
        if (!mesh.getUVs(u, v, &uvSetNames[s]) || !mesh.getAssignedUVs(uvCounts, uvIds, &uvSetNames[s])) continue;
        set.u = std::move(u.items());
        set.v = std::move(v.items());
        set.counts = std::move(uvCounts.items());
        set.ids = std::move(uvIds.items());
    }
    if (colours) {
        // A corner whose index the host cannot give keeps no colour.
        out.colours.resize(out.cornerVertices.size());
        size_t corner = 0;
        for (size_t p = 0; p < out.cornerCounts.size(); ++p) {
            // The lists have not been checked against each other yet, so the second condition
            // keeps the counts from running past the colours.
            for (int k = 0; k < out.cornerCounts[p] && corner < out.colours.size(); ++k, ++corner) {
                out.colours[corner] = faceVertexColour(mesh, static_cast<int>(p), k, *colours);
            }
        }
    }
    return true;
}

namespace {

// Every triangle of `mesh` in the host's order to sink(positions, normals,
// uvs, colours, ids, polygon), the corners' face-vertex ids counted on from
// `firstFaceVertex`; a set in which a polygon has no UVs gives (0, 0) at its
// corners.
template <class Sink>
void forEachMeshTriangle(const HostMeshData& mesh, int32_t firstFaceVertex, Sink&& sink) {
    if (!isConsistent(mesh)) {
        printMessage(ERROR, kChannelGeneral, "The host's mesh lists disagree, skipping its triangles");
        return;
    }
    const size_t setCount = mesh.uvSets.size();
    std::vector<char> setUsable(setCount);
    for (size_t s = 0; s < setCount; ++s) setUsable[s] = isConsistent(mesh.uvSets[s], mesh) ? 1 : 0;
    // Position in each set's ids of the current polygon's first entry. For a quad without UVs
    // followed by a mapped triangle, the corner offset is 4 at the triangle while this is still 0.
    std::vector<size_t> uvAt(setCount, 0);
    // Three entries per set, set after set: corner c of set s is at 3 * s + c. The buffer is
    // reused for every triangle, so a sink must copy what it wants to keep.
    std::vector<Vec2<float>> uvs(setCount * 3);
    const bool withColours = !mesh.colours.empty();
    // Normal ids must run parallel to the corners. Otherwise all normals are passed on as zero
    // vectors.
    const bool withNormals = mesh.normalIds.size() == mesh.cornerVertices.size();
    size_t corner = 0;   // first corner of the polygon
    size_t triangle = 0; // first triangle of the polygon
    for (size_t p = 0; p < mesh.cornerCounts.size(); ++p) {
        const int cornerCount = mesh.cornerCounts[p];
        const int* corners = mesh.cornerVertices.data() + corner;
        const auto triangleCount = static_cast<size_t>(std::max(0, mesh.triangleCounts[p]));
        for (size_t t = 0; t < triangleCount; ++t) {
            Vec3<float> positions[3];
            Vec3<float> normals[3];
            Color colours[3];
            int32_t ids[3] = {0, 0, 0};
            int local[3] = {0, 0, 0};
            for (int c = 0; c < 3; ++c) {
                const int vertex = mesh.triangleVertices[3 * (triangle + t) + static_cast<size_t>(c)];
                const int k = cornerOfVertex(corners, cornerCount, vertex);
                // Remembered because the UV loop needs the corner's place within the polygon, not
                // within the mesh.
                local[c] = k;
                if (vertex >= 0 && static_cast<size_t>(vertex) < mesh.points.size())
                    positions[c] = toVec3f(mesh.points[static_cast<size_t>(vertex)]);
                const size_t at = corner + static_cast<size_t>(k);
                // The id names a polygon corner, not a vertex: two polygons sharing a vertex give
                // it different ids, while triangles of one polygon share them.
                ids[c] = firstFaceVertex + static_cast<int32_t>(at);
                // Here k is 0 although there is no corner 0, so `at` would point at the next
                // polygon's first corner or past the end of the lists. The position is already
                // set; normal and colour keep their defaults.
                if (k >= cornerCount) continue; // a polygon without corners
                if (withNormals) {
                    const int normalIndex = mesh.normalIds[at];
                    if (normalIndex >= 0 && static_cast<size_t>(normalIndex) < mesh.normals.size())
                        normals[c] = unitNormal(mesh.normals[static_cast<size_t>(normalIndex)]);
                }
                if (withColours) colours[c] = mesh.colours[at];
            }
            for (size_t s = 0; s < setCount; ++s) {
                const HostMeshData::UVSet& set = mesh.uvSets[s];
                const bool has = setUsable[s] && set.counts[p] > 0;
                for (int c = 0; c < 3; ++c) {
                    Vec2<float> uv(0.0f, 0.0f);
                    if (has) {
                        const int id = set.ids[uvAt[s] + static_cast<size_t>(local[c])];
                        if (id >= 0 && static_cast<size_t>(id) < set.u.size())
                            uv = Vec2<float>(set.u[static_cast<size_t>(id)], set.v[static_cast<size_t>(id)]);
                    }
                    uvs[3 * s + static_cast<size_t>(c)] = uv;
                }
            }
            // Null tells the sink that the mesh has no UV sets or no colours at all, as opposed to
            // default values at single corners.
            sink(positions, normals, setCount ? uvs.data() : nullptr, withColours ? colours : nullptr, ids, p);
        }
        // The offsets move on only once all the polygon's triangles are out, as these share its
        // corners. For a quad and then a triangle, `corner` goes 0, 4, 7 and `triangle` 0, 2, 3.
        for (size_t s = 0; s < setCount; ++s) {
            if (setUsable[s]) uvAt[s] += static_cast<size_t>(mesh.uvSets[s].counts[p]);
        }
        corner += static_cast<size_t>(std::max(0, cornerCount));
        triangle += triangleCount;
    }
}

void feedTriangles(const HostMeshData& mesh, int32_t firstFaceVertex, const TriangleSink& sink) {
    forEachMeshTriangle(mesh, firstFaceVertex,
                        [&](const Vec3<float> positions[3], const Vec3<float> normals[3], const Vec2<float>* uvs,
                            const Color* colours, const int32_t* ids, size_t) {
                            sink(positions, normals, uvs, colours, ids);
                        });
}

} // namespace

// Face-vertex ids count from 0, and each triangle takes the material of the polygon it came from.
void addMeshTriangles(Meshificator& builder, const HostMeshData& mesh) {
    forEachMeshTriangle(mesh, 0,
                        [&](const Vec3<float> positions[3], const Vec3<float> normals[3], const Vec2<float>* uvs,
                            const Color* colours, const int32_t* ids, size_t polygon) {
                            builder.addTriangle(positions, normals, uvs, colours, ids, mesh.materials[polygon]);
                        });
}

void addMeshTriangles(const HostMeshData& mesh, const TriangleSink& sink) { feedTriangles(mesh, 0, sink); }

void addPolygonTriangles(const PolygonFeed& feed, const VItMeshPolygon& polygon, const TriangleSink& sink) {
    VPointArray points;
    VIntArray vertices;
    if (!checkStatus(polygon.getTriangles(points, vertices, VSpace::kObject), "VItMeshPolygon::getTriangles",
                     kChannelGeneral)) {
        return;
    }
    // The polygon as a mesh of its own: the first corner at each vertex
    // stands for that vertex, and a triangle vertex that no corner holds
    // gets an id past the corners.
    VIntArray corners;
    (void)polygon.getVertices(corners);
    const int cornerCount = static_cast<int>(corners.length());
    const int* cornerIds = corners.items().data();
    // Whole triangles only; the point list runs parallel to the vertex list, one point per
    // triangle corner.
    const unsigned triangleCount = vertices.length() / 3;
    HostMeshData one;
    one.cornerCounts = {cornerCount};
    one.triangleCounts = {static_cast<int>(triangleCount)};
    // One entry only to satisfy the consistency check; feedTriangles does not pass materials on.
    one.materials = {nullptr};
    for (int k = 0; k < cornerCount; ++k) {
        int first = 0;
        while (first < k && cornerIds[first] != cornerIds[k]) ++first;
        // Host vertex numbers become indices local to this polygon. Corners at vertices 7, 9, 7, 4
        // give 0, 1, 0, 3.
        one.cornerVertices.push_back(first);
    }
    // Room for each corner plus each triangle vertex that might match none. With 4 corners and 2
    // triangles that is 10 points, the unmatched ids being 4 to 9.
    one.points.resize(static_cast<size_t>(cornerCount) + 3 * triangleCount);
    for (unsigned at = 0; at < 3 * triangleCount; ++at) {
        int k = 0;
        while (k < cornerCount && cornerIds[k] != vertices[at]) ++k;
        // An id past the corners keeps its own position, while cornerOfVertex finds no match for
        // it and falls back to corner 0 for normal, UVs and colour.
        const int id = k < cornerCount ? k : cornerCount + static_cast<int>(at);
        one.triangleVertices.push_back(id);
        one.points[static_cast<size_t>(id)] = points[at];
    }
    for (int k = 0; k < cornerCount; ++k) {
        const int normalIndex = polygon.normalIndex(k);
        const bool known =
            feed.normals && normalIndex >= 0 && static_cast<unsigned>(normalIndex) < feed.normals->length();
        one.normals.push_back(known ? (*feed.normals)[static_cast<unsigned>(normalIndex)] : VVector());
        // Each corner gets its own normal, so the id is just k; -1 makes the walk leave the normal
        // zero.
        one.normalIds.push_back(known ? k : -1);
    }
    const unsigned setCount = feed.uvSetNames ? feed.uvSetNames->length() : 0;
    one.uvSets.resize(setCount);
    for (unsigned s = 0; s < setCount; ++s) {
        const VString& name = (*feed.uvSetNames)[s];
        HostMeshData::UVSet& set = one.uvSets[s];
        const bool has = polygon.hasUVs(name);
        // A count of 0 with no ids is the form the UV check accepts for an unmapped polygon.
        set.counts = {has ? cornerCount : 0};
        for (int k = 0; has && k < cornerCount; ++k) {
            int id = 0;
            float u = 0.0f;
            float v = 0.0f;
            if (!polygon.getUVIndex(k, id, u, v, &name)) u = v = 0.0f;
            // Pushed even when the lookup failed, with (0, 0), because ids must hold one entry per
            // corner.
            set.ids.push_back(k);
            set.u.push_back(u);
            set.v.push_back(v);
        }
    }
    if (feed.colours) {
        one.colours.resize(static_cast<size_t>(cornerCount));
        // Without a mesh to ask, the list is still sized and holds default colours, so the sink
        // receives an array instead of null.
        for (int k = 0; feed.mesh && k < cornerCount; ++k) {
            one.colours[static_cast<size_t>(k)] = faceVertexColour(*feed.mesh, polygon.index(), k, *feed.colours);
        }
    }
    feedTriangles(one, feed.faceVertexOffset, sink);
}

// The cross product serves twice: its length is double the triangle's area, so zero means
// degenerate, and its direction replaces missing normals. For (0, 0, 0), (2, 0, 0), (0, 2, 0) it
// is (0, 0, 4), and it is stored unscaled.
bool repairSubdivTriangle(SubdivTriangle& triangle) {
    const Vec3<float> n =
        vec3Cross(triangle.positions[1] - triangle.positions[0], triangle.positions[2] - triangle.positions[0]);
    if (!(n.lengthSquared() > 0.0f)) {
        printMessage(DEBUG, kChannelGeneral, "Degenerated triangle found, skipping it");
        return false;
    }
    for (Vec3<float>& normal : triangle.normals) {
        // The limit applies to the squared length, so normals shorter than about 0.1 are replaced.
        if (normal.lengthSquared() < 0.01f) normal = n;
    }
    return true;
}

// c0, c1 and c2 index the face's corners and are not range-checked. Their order decides which way
// a substituted normal points. The builder gets one UV set and neither colours nor face-vertex
// ids.
void addSubdivTriangle(SubdivFace& face, Meshificator& builder, int c0, int c1, int c2, MaterialInterface* material) {
    SubdivTriangle triangle;
    const int corners[3] = {c0, c1, c2};
    for (int c = 0; c < 3; ++c) {
        const SubdivPoint& point = face.corners[corners[c]].point;
        triangle.positions[c] = point.getPosition();
        triangle.normals[c] = face.getVertexNormal(corners[c]);
        triangle.uvs[c] = point.getUV();
    }
    if (!repairSubdivTriangle(triangle)) return;
    builder.addTriangle(triangle.positions, triangle.normals, triangle.uvs, nullptr, nullptr, material);
}

} // namespace kx
