// Geometry the shapes hold: polygon meshes with UV and colour sets, NURBS
// surfaces and subdivision cages, with the tessellations that turn the
// last two into meshes.
#pragma once

#include "model/Graph.h"
#include "vexa/VMesh.h"

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vexahost {

// Lists of ids per element (faces per edge, edges per vertex, ...) in one
// array: each list holds its ids once, in the order first given.
class Adjacency {
public:
    size_t size() const { return starts.empty() ? 0 : starts.size() - 1; }
    std::span<const int> operator[](size_t i) const {
        return {ids.data() + starts[i], static_cast<size_t>(starts[i + 1] - starts[i])};
    }
    // From (element, id) pairs in the order given, for elements
    // 0..count-1 and ids 0..idCount-1.
    void build(size_t count, size_t idCount, const std::vector<std::pair<int, int>>& pairs);

private:
    std::vector<int> starts, ids;
};

struct MeshGeometry : Object {
    MeshGeometry* asMeshGeometry() override { return this; }
    struct UVSet {
        std::string name;
        std::vector<float> u, v;
        std::vector<int> ids; // per face-vertex; -1 where the corner has none
    };
    struct ColorSet {
        std::string name;
        bool perInstance = false;
        std::vector<int> instances;
        std::vector<VColor> colors; // per face-vertex
        std::vector<char> assigned;
    };

    std::vector<VPoint> points;
    std::vector<int> counts, connects;
    // Soft meshes share one normal per vertex, hard ones one per face.
    bool smooth = false;
    std::vector<VVector> userNormals; // per face-vertex, where userNormalSet
    std::vector<char> userNormalSet;
    std::vector<UVSet> uvSets;
    std::string currentUVSet;
    std::vector<ColorSet> colorSets;
    std::string currentColorSet;

    // Derived by rebuild(): first face-vertex of each face, the edges (vertex
    // pairs in first-seen order) and the edge leaving each corner.
    std::vector<int> offsets;
    std::vector<std::pair<int, int>> edges;
    std::vector<int> cornerEdge;
    Adjacency edgeFaces, vertexFaces, vertexEdges;

    int apiType() const override { return VFn::kData; }
    // Checks counts and ids, then derives the topology; false with a reason.
    bool rebuild(std::string& error);
    int faceVertexCount() const { return static_cast<int>(connects.size()); }
    // The face-vertex of each corner of the face's triangles, three a
    // triangle: a fan from its first corner.
    template <class Corner>
    void forEachTriangleCorner(int face, Corner&& corner) const {
        const int first = offsets[static_cast<size_t>(face)], n = counts[static_cast<size_t>(face)];
        for (int t = 1; t + 1 < n; ++t) {
            corner(first);
            corner(first + t);
            corner(first + t + 1);
        }
    }
    // Area-weighted (unnormalised) normal of a face.
    VVector faceNormalRaw(int face) const;
    VVector faceNormal(int face) const;
    // The normal of face-vertex `fv` in object space.
    VVector cornerNormal(int fv) const;
    // cornerNormal of every face-vertex, in order, with each face's normal
    // computed once.
    std::vector<VVector> cornerNormals() const;
    UVSet* uvSet(const std::string& name);
    const UVSet* uvSet(const std::string& name) const;
    ColorSet* colorSet(const std::string& name);
    const ColorSet* colorSet(const std::string& name) const;
    // A name not used by another UV set (or colour set).
    std::string freeUVSetName(const std::string& wanted) const;
    std::string freeColorSetName(const std::string& wanted) const;
    VBoundingBox bounds() const;
    std::shared_ptr<MeshGeometry> copy() const { return std::make_shared<MeshGeometry>(*this); }
};

// A B-spline surface in the host's knot form (count = spans + 2·degree − 1).
struct NurbsGeometry : Object {
    int degreeU = 3, degreeV = 3;
    std::vector<double> knotsU, knotsV;
    int cvsU = 0, cvsV = 0;
    std::vector<VPoint> cvs; // cvs[u * cvsV + v]
    int apiType() const override { return VFn::kData; }
    bool valid(std::string& error) const;
    VPoint evaluate(double u, double v) const;
    // Parameter range of the surface.
    void range(double& u0, double& u1, double& v0, double& v1) const;
    VBoundingBox bounds() const;
};

// The cage of a subdivision surface.
struct SubdGeometry : Object {
    std::shared_ptr<MeshGeometry> cage;
    int apiType() const override { return VFn::kData; }
};

// Uniform tessellation of a NURBS surface into a grid of
// segmentsU × segmentsV quads with UVs ("map1") from the parameters,
// normalised to 0..1; `toWorld` places the points.
std::shared_ptr<MeshGeometry> tessellateNurbs(const NurbsGeometry& surface, int segmentsU, int segmentsV,
                                              const VMatrix& toWorld);
// `depth` levels of Catmull–Clark refinement of a cage (boundaries kept as
// creases); UVs are not carried.
std::shared_ptr<MeshGeometry> refineCatmullClark(const MeshGeometry& cage, int depth);

// Primitive meshes with a "map1" UV layout, centred on the origin.
std::shared_ptr<MeshGeometry> makeCube(double width, double height, double depth);
std::shared_ptr<MeshGeometry> makePlane(double width, double height, int subdivX, int subdivY);
// A square pyramid of base side `width` and `height`, centred on the origin,
// its apex up (+Y).
std::shared_ptr<MeshGeometry> makePyramid(double width, double height);
std::shared_ptr<MeshGeometry> makeSphere(double radius, int subdivAxis, int subdivHeight);

// The geometry a shape node holds; null when the node holds another kind.
MeshGeometry* meshOf(const Node* node);
NurbsGeometry* nurbsOf(const Node* node);
SubdGeometry* subdOf(const Node* node);
// Object-space bounds of a shape with geometry; false for other nodes.
bool geometryBounds(const Node* node, VBoundingBox& box);
// Writes the UV set names and the current set into the mesh node's
// "uvSet" and "currentUVSet" attributes.
void syncUVSetAttributes(Node* meshNode);
// Makes a mesh shape holding `mesh` under `parent`, or under a new
// transform named `transformName` when parent is null.
Node* createMeshNode(Scene& scene, std::shared_ptr<MeshGeometry> mesh, Node* parent,
                     const std::string& transformName, const std::string& shapeName, VStatus& status);
// Adds a node to the default shading group, as new geometry is.
void addToInitialShadingGroup(Scene& scene, Node* shape);

} // namespace vexahost

namespace vexahost {

// A point by a row-vector matrix, a normal by the inverse of one.
VPoint toSpace(const VPoint& p, const VMatrix& m);
VVector normalToSpace(const VVector& n, const VMatrix& inverse);
// The path's world matrix for world space, identity for the others.
VMatrix spaceMatrix(const VDagPath& path, int space);

} // namespace vexahost
