// Polygon meshes: the mesh function set and the polygon, vertex and edge
// iterators. Points and normals are in object space unless a space says
// otherwise; world space needs the function set or iterator to stand on a
// DAG path.
#pragma once

#include "vexa/VDag.h"

// Spaces the geometry calls take; the numbers are the host's.
namespace VSpace {
enum Space { kInvalid = 0, kTransform = 1, kPreTransform = 2, kPostTransform = 3, kWorld = 4,
             kObject = kPreTransform };
}

struct VFloatPoint {
    float x = 0, y = 0, z = 0, w = 1;
    VFloatPoint() = default;
    VFloatPoint(float ax, float ay, float az, float aw = 1) : x(ax), y(ay), z(az), w(aw) {}
};
using VFloatPointArray = VArray<VFloatPoint>;
using VVectorArray = VArray<VVector>;

class VFnMesh : public VFnDagNode {
public:
    VFnMesh() = default;
    // Fails unless the object or the path's end node is a mesh shape.
    explicit VFnMesh(const VObject& mesh, VStatus* status = nullptr);
    explicit VFnMesh(const VDagPath& path, VStatus* status = nullptr);
    VStatus setObject(const VObject& mesh);
    VStatus setObject(const VDagPath& path);

    // A new mesh from vertex positions, per-polygon vertex counts and the
    // vertex ids of every polygon corner; `u`/`v` fill the current UV set's
    // values (assignUVs links them to corners). A null parent gets a new
    // transform, which is returned; otherwise the new shape is returned.
    // The function set then stands on the new shape.
    VObject create(int numVertices, int numPolygons, const VPointArray& points, const VIntArray& counts,
                   const VIntArray& connects, const VFloatArray& u, const VFloatArray& v,
                   const VObject& parent = VObject::kNullObj, VStatus* status = nullptr);
    VObject create(int numVertices, int numPolygons, const VPointArray& points, const VIntArray& counts,
                   const VIntArray& connects, const VObject& parent = VObject::kNullObj,
                   VStatus* status = nullptr);
    VObject create(int numVertices, int numPolygons, const VFloatPointArray& points, const VIntArray& counts,
                   const VIntArray& connects, const VFloatArray& u, const VFloatArray& v,
                   const VObject& parent = VObject::kNullObj, VStatus* status = nullptr);

    int numVertices(VStatus* status = nullptr) const;
    int numPolygons(VStatus* status = nullptr) const;
    int numFaceVertices(VStatus* status = nullptr) const;
    int numEdges(VStatus* status = nullptr) const;
    int numNormals(VStatus* status = nullptr) const;
    int polygonVertexCount(int polygon, VStatus* status = nullptr) const;
    VStatus getPolygonVertices(int polygon, VIntArray& vertices) const;
    // The whole mesh at once, polygon by polygon: each polygon's corner
    // count and the vertex ids of its corners.
    VStatus getVertices(VIntArray& vertexCount, VIntArray& vertexList) const;
    // Each polygon's triangle count and their vertex ids, three a triangle,
    // as VItMeshPolygon::getTriangles splits the polygon.
    VStatus getTriangles(VIntArray& triangleCounts, VIntArray& triangleVertices) const;

    VStatus getPoints(VPointArray& points, int space = VSpace::kObject) const;
    VStatus getPoints(VFloatPointArray& points, int space = VSpace::kObject) const;
    VStatus getPoint(int vertex, VPoint& point, int space = VSpace::kObject) const;
    VStatus setPoints(const VPointArray& points, int space = VSpace::kObject);
    // One normal per face-vertex, in face order; VItMeshPolygon::normalIndex
    // indexes it. Soft meshes share the vertex normal, hard ones the face's.
    VStatus getNormals(VFloatVectorArray& normals, int space = VSpace::kObject) const;
    // Each polygon's corner count and, per corner, its index into getNormals.
    VStatus getNormalIds(VIntArray& normalIdCounts, VIntArray& normalIds) const;
    // Normalised mean of the normals of the vertex's corners.
    VStatus getVertexNormal(int vertex, bool angleWeighted, VVector& normal, int space = VSpace::kObject) const;
    VStatus getFaceVertexNormals(int polygon, VFloatVectorArray& normals, int space = VSpace::kObject) const;
    VStatus getPolygonNormal(int polygon, VVector& normal, int space = VSpace::kObject) const;
    // Sets the normal of corner (faces[i], vertices[i]) to normals[i].
    VStatus setFaceVertexNormals(const VFloatVectorArray& normals, const VIntArray& faces,
                                 const VIntArray& vertices, int space = VSpace::kObject);

    // UV sets. A null set means the current one.
    int numUVSets(VStatus* status = nullptr) const;
    int numUVs(const VString* uvSet = nullptr, VStatus* status = nullptr) const;
    VStatus getUVSetNames(VStringArray& names) const;
    VStatus getCurrentUVSetName(VString& name, int instance = -1) const;
    VStatus setCurrentUVSetName(const VString& name);
    // Makes an empty set; a taken name gets a number appended.
    VString createUVSet(const VString& name, VStatus* status = nullptr);
    VStatus copyUVSet(const VString& from, const VString& to);
    VStatus getUVs(VFloatArray& u, VFloatArray& v, const VString* uvSet = nullptr) const;
    VStatus setUVs(const VFloatArray& u, const VFloatArray& v, const VString* uvSet = nullptr);
    // Links UV ids to corners: `counts` per polygon, `ids` per corner.
    VStatus assignUVs(const VIntArray& counts, const VIntArray& ids, const VString* uvSet = nullptr);
    VStatus getPolygonUV(int polygon, int corner, float& u, float& v, const VString* uvSet = nullptr) const;
    VStatus getPolygonUVid(int polygon, int corner, int& id, const VString* uvSet = nullptr) const;
    // Each polygon's count of UVs in the set (its corner count, or 0 when a
    // corner has none, as VItMeshPolygon::hasUVs) and their ids into getUVs.
    VStatus getAssignedUVs(VIntArray& uvCounts, VIntArray& uvIds, const VString* uvSet = nullptr) const;

    // Colour sets; per-instance sets belong to some instances only.
    int numColorSets(VStatus* status = nullptr) const;
    VStatus getColorSetNames(VStringArray& names) const;
    VStatus getCurrentColorSetName(VString& name, int instance = -1) const;
    VStatus setCurrentColorSetName(const VString& name);
    // Returns the name the set was given: per-instance sets are named
    // name + "(" + instance + ")", a taken name gets a number appended.
    VString createColorSet(const VString& name, bool perInstance = false, int instance = -1,
                           VStatus* status = nullptr);
    VStatus deleteColorSet(const VString& name);
    bool isColorSetPerInstance(const VString& name, VStatus* status = nullptr) const;
    VStatus getAssociatedColorSetInstances(const VString& name, VIntArray& instances) const;
    // One colour per face-vertex; corners without one read `unset`.
    VStatus getFaceVertexColors(VColorArray& colors, const VString* colorSet = nullptr,
                                const VColor& unset = VColor(0, 0, 0, 1)) const;
    // The index of corner `corner` of `polygon` in getFaceVertexColors.
    VStatus getFaceVertexColorIndex(int polygon, int corner, int& index, const VString* colorSet = nullptr) const;
    // Colours corner (faces[i], vertices[i]) in the current colour set, made
    // as "colorSet1" when the mesh has none.
    VStatus setFaceVertexColors(const VColorArray& colors, const VIntArray& faces, const VIntArray& vertices,
                                void* modifier = nullptr);

    // Shading engines of one instance and, per polygon, the index of its
    // engine in that list (-1: none).
    VStatus getConnectedShaders(unsigned instance, VObjectArray& shaders, VIntArray& indices) const;
    // Sets holding the instance or some of its faces; `components` holds a
    // null object for each.
    VStatus getConnectedSetsAndMembers(unsigned instance, VObjectArray& sets, VObjectArray& components,
                                       bool renderableSetsOnly) const;
    bool isInstanced(bool indirect = true, VStatus* status = nullptr) const;
};

// Walks the polygons of a mesh in index order.
class VItMeshPolygon {
public:
    explicit VItMeshPolygon(const VObject& mesh, VStatus* status = nullptr);
    // A null component walks every polygon.
    explicit VItMeshPolygon(const VDagPath& path, const VObject& component = VObject::kNullObj,
                            VStatus* status = nullptr);
    bool isDone(VStatus* status = nullptr) const;
    VStatus next();
    VStatus reset();
    int count(VStatus* status = nullptr) const;
    int index(VStatus* status = nullptr) const;
    VStatus setIndex(int index, int& previous);
    unsigned polygonVertexCount(VStatus* status = nullptr) const;
    int vertexIndex(int corner, VStatus* status = nullptr) const;
    VStatus getVertices(VIntArray& vertices) const;
    // Index into VFnMesh::getNormals of the corner.
    int normalIndex(int corner, VStatus* status = nullptr) const;
    VPoint point(int corner, int space = VSpace::kObject, VStatus* status = nullptr) const;
    VStatus getPoints(VPointArray& points, int space = VSpace::kObject) const;
    VStatus getNormal(VVector& normal, int space = VSpace::kObject) const;
    VStatus getNormals(VFloatVectorArray& normals, int space = VSpace::kObject) const;
    // A fan from corner 0: three points and three vertex ids per triangle.
    VStatus getTriangles(VPointArray& points, VIntArray& vertices, int space = VSpace::kObject) const;
    VStatus numTriangles(int& n) const;
    bool hasUVs(VStatus* status = nullptr) const;
    bool hasUVs(const VString& uvSet, VStatus* status = nullptr) const;
    VStatus getUVIndex(int corner, int& id, float& u, float& v, const VString* uvSet = nullptr) const;
    VStatus getUV(int corner, float uv[2], const VString* uvSet = nullptr) const;
    // Edge ids in corner order: edge k runs from corner k to corner k + 1.
    VStatus getEdges(VIntArray& edges) const;
    // Polygons sharing an edge with this one, in edge order, each once.
    VStatus getConnectedFaces(VIntArray& faces) const;
    VStatus getArea(double& area, int space = VSpace::kObject) const;

private:
    VObject m_mesh;
    VDagPath m_path;
    bool m_hasPath = false;
    int m_at = 0;
};

class VItMeshVertex {
public:
    explicit VItMeshVertex(const VObject& mesh, VStatus* status = nullptr);
    explicit VItMeshVertex(const VDagPath& path, const VObject& component = VObject::kNullObj,
                           VStatus* status = nullptr);
    bool isDone(VStatus* status = nullptr) const;
    VStatus next();
    VStatus reset();
    int count(VStatus* status = nullptr) const;
    int index(VStatus* status = nullptr) const;
    VPoint position(int space = VSpace::kObject, VStatus* status = nullptr) const;
    VStatus getConnectedFaces(VIntArray& faces) const;
    VStatus getConnectedEdges(VIntArray& edges) const;
    VStatus numConnectedFaces(int& count) const;
    VStatus numConnectedEdges(int& count) const;
    // Distinct UV ids the vertex's corners use in the set (null: current).
    VStatus numUVs(int& count, const VString* uvSet = nullptr) const;
    VStatus getNormal(VVector& normal, int space = VSpace::kObject) const;

private:
    VObject m_mesh;
    VDagPath m_path;
    bool m_hasPath = false;
    int m_at = 0;
};

class VItMeshEdge {
public:
    explicit VItMeshEdge(const VObject& mesh, VStatus* status = nullptr);
    explicit VItMeshEdge(const VDagPath& path, const VObject& component = VObject::kNullObj,
                         VStatus* status = nullptr);
    bool isDone(VStatus* status = nullptr) const;
    VStatus next();
    VStatus reset();
    int count(VStatus* status = nullptr) const;
    int index(VStatus* status = nullptr) const;
    // The edge's first (0) or second (1) vertex id.
    int index(int end, VStatus* status = nullptr) const;
    VPoint point(int end, int space = VSpace::kObject, VStatus* status = nullptr) const;
    int getConnectedFaces(VIntArray& faces, VStatus* status = nullptr) const;
    VStatus numConnectedFaces(int& count) const;
    bool onBoundary(VStatus* status = nullptr) const;

private:
    VObject m_mesh;
    VDagPath m_path;
    bool m_hasPath = false;
    int m_at = 0;
};
