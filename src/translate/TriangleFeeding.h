// Shapes found by name, and host polygons and refined subdivision faces fed
// triangle by triangle into the mesh builder.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"

#include <vexa/VDag.h>
#include <vexa/VTypes.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class VFnMesh;
class VItMeshPolygon;
struct SubdivFace;

namespace kx {

class MaterialInterface;
class Meshificator;

// All DAG paths (instances) of the node `name`; false when it cannot be
// found (ERROR, channel 6) or, with `visibilityTest`, silently when the node
// is hidden or templated. Runs on the host's main thread.
[[nodiscard]] bool findShapePaths(const std::string& name, VDagPathArray& paths, bool visibilityTest);

// Receives one triangle: three positions and normals, `uvSetCount` x 3 UVs
// set-major (set s, corner k at 3 s + k), three colours or null, three
// face-vertex indices.
using TriangleSink = std::function<void(const Vec3<float> positions[3], const Vec3<float> normals[3],
                                        const Vec2<float>* uvs, const Color* colours, const int32_t* faceVertexIds)>;

// What one polygon of a host mesh needs besides its iterator.
struct PolygonFeed {
    const VFnMesh* mesh = nullptr;
    int faceVertexOffset = 0; // face-vertices of all earlier polygons
    const VStringArray* uvSetNames = nullptr;
    const VFloatVectorArray* normals = nullptr;
    const VColorArray* colours = nullptr; // face-vertex colours, or null
};

// The polygon under `polygon`, triangulated by the host, in its order; a
// set in which the polygon has no UVs gives (0, 0) at every corner.
void addPolygonTriangles(const PolygonFeed& feed, const VItMeshPolygon& polygon, const TriangleSink& sink);

// A plain host mesh as the builder takes it, read with a few whole-mesh
// calls on the host's thread so that turning it into triangles, on any
// thread, needs no host.
struct HostMeshData {
    std::vector<int> cornerCounts;     // per polygon
    std::vector<int> cornerVertices;   // per corner, polygon by polygon
    std::vector<int> triangleCounts;   // per polygon, as the host splits it
    std::vector<int> triangleVertices; // three per triangle
    std::vector<VPoint> points;        // per vertex, object space
    std::vector<VVector> normals;
    std::vector<int> normalIds;        // per corner
    struct UVSet {
        std::vector<int> counts; // per polygon: its corner count, or 0 without UVs
        std::vector<int> ids;    // per corner of the polygons with UVs
        std::vector<float> u, v;
    };
    std::vector<UVSet> uvSets;      // one per set of the read, in its order
    std::vector<Color> colours;     // per corner; empty without colours
    std::vector<MaterialInterface*> materials; // per polygon

    // Triangles the host counts, for the builder's reservation.
    [[nodiscard]] uint32_t triangleCount() const;
};

// The geometry of `mesh` with a UV block per set of `uvSetNames` and, with
// `colours` (its face-vertex colours), a colour per corner; the materials
// are the caller's. False, with the reason logged, when the host cannot
// give it. Host's thread.
[[nodiscard]] bool readHostMeshData(const VFnMesh& mesh, const VStringArray& uvSetNames, const VColorArray* colours,
                                    HostMeshData& out);
// Every triangle of `mesh` into `builder` in the host's order, as
// addPolygonTriangles gives them polygon by polygon. Any thread.
void addMeshTriangles(Meshificator& builder, const HostMeshData& mesh);
// The same to `sink`, without the materials.
void addMeshTriangles(const HostMeshData& mesh, const TriangleSink& sink);

// A triangle of a refined subdivision face before it reaches the builder.
struct SubdivTriangle {
    Vec3<float> positions[3];
    Vec3<float> normals[3];
    Vec2<float> uvs[3];
};
// False (DEBUG "Degenerated triangle found, skipping it", channel 6) when
// the corners span no area; otherwise every corner normal shorter than 0.1
// becomes the (unnormalised) face normal.
[[nodiscard]] bool repairSubdivTriangle(SubdivTriangle& triangle);
// Corners c0, c1, c2 (0 to 4) of the leaf `face`, with the normals averaged
// around them, as one triangle of one UV set.
void addSubdivTriangle(SubdivFace& face, Meshificator& builder, int c0, int c1, int c2, MaterialInterface* material);

} // namespace kx
