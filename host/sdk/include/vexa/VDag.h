// The DAG: paths through transforms to shapes, iteration and transforms.
#pragma once

#include "vexa/VNodes.h"

class VDagPath;
using VDagPathArray = VArray<VDagPath>;

// One path from the world to a DAG node; instanced nodes have several.
class VDagPath {
public:
    VDagPath() = default;
    static VStatus getAllPathsTo(const VObject& node, VDagPathArray& paths);
    static VStatus getAPathTo(const VObject& node, VDagPath& path);
    bool isValid(VStatus* status = nullptr) const;
    // "|a|b|shape".
    VString fullPathName(VStatus* status = nullptr) const;
    // The shortest tail of the full path that names the node uniquely.
    VString partialPathName(VStatus* status = nullptr) const;
    // Nodes below the world on the path.
    unsigned length(VStatus* status = nullptr) const;
    VStatus pop(unsigned count = 1);
    VStatus push(const VObject& child);
    // Moves a transform's path down to its only (non-intermediate) shape.
    VStatus extendToShape();
    unsigned numberOfShapesDirectlyBelow(unsigned& count) const;
    VObject transform(VStatus* status = nullptr) const;
    VObject node(VStatus* status = nullptr) const;
    bool hasFn(int type, VStatus* status = nullptr) const;
    int apiType(VStatus* status = nullptr) const;
    // Which of the node's paths this is, counting from 0.
    unsigned instanceNumber(VStatus* status = nullptr) const;
    bool isInstanced(VStatus* status = nullptr) const;
    // World matrix of the node; exclusive leaves the node's own matrix out.
    VMatrix inclusiveMatrix(VStatus* status = nullptr) const;
    VMatrix exclusiveMatrix(VStatus* status = nullptr) const;
    VMatrix inclusiveMatrixInverse(VStatus* status = nullptr) const;
    VMatrix exclusiveMatrixInverse(VStatus* status = nullptr) const;
    bool operator==(const VDagPath& other) const;
    // Host side: the nodes from the top down.
    const std::vector<VObject>& nodes() const { return m_nodes; }
    void setNodes(std::vector<VObject> nodes) { m_nodes = std::move(nodes); }

private:
    std::vector<VObject> m_nodes;
};

// Depth-first walk over every DAG path, optionally filtered by VFn type.
class VItDag {
public:
    enum TraversalType { kDepthFirst = 0, kBreadthFirst = 1 };
    explicit VItDag(TraversalType traversal = kDepthFirst, int filter = VFn::kInvalid,
                    VStatus* status = nullptr);
    bool isDone(VStatus* status = nullptr) const;
    VStatus next();
    VStatus reset();
    VStatus getPath(VDagPath& path) const;
    VObject currentItem(VStatus* status = nullptr) const;

private:
    std::vector<VDagPath> m_paths;
    size_t m_at = 0;
};

// Placement of a transform: scale and rotation about pivots, then translation.
class VTransformationMatrix {
public:
    enum RotationOrder { kInvalid = 0, kXYZ = 1, kYZX = 2, kZXY = 3, kXZY = 4, kYXZ = 5, kZYX = 6 };
    enum Space { kInvalidSpace = 0, kTransform = 1, kPreTransform = 2, kPostTransform = 3,
                 kWorld = 4, kObject = kPreTransform };
    VTransformationMatrix() = default;
    // The matrix as scale, rotation (order XYZ) and translation, pivots at
    // the origin; a shear does not survive.
    explicit VTransformationMatrix(const VMatrix& matrix);
    VMatrix asMatrix() const;
    VVector translation(int space = kTransform) const { (void)space; return m_translate; }
    VStatus setTranslation(const VVector& value, int space = kTransform);
    // Euler angles in radians and their order.
    VStatus getRotation(double angles[3], RotationOrder& order, int space = kTransform) const;
    VStatus setRotation(const double angles[3], RotationOrder order, int space = kTransform);
    VQuaternion rotationOrientation() const { return m_orient; }
    VStatus setRotationOrientation(const VQuaternion& q) { m_orient = q; return VStatus::kSuccess; }
    VStatus getScale(double scale[3], int space = kTransform) const;
    VStatus setScale(const double scale[3], int space = kTransform);
    VPoint rotatePivot(int space = kTransform) const { (void)space; return m_rotatePivot; }
    VVector rotatePivotTranslation(int space = kTransform) const { (void)space; return m_rotatePivotT; }
    VPoint scalePivot(int space = kTransform) const { (void)space; return m_scalePivot; }
    VVector scalePivotTranslation(int space = kTransform) const { (void)space; return m_scalePivotT; }
    VStatus setRotatePivot(const VPoint& p) { m_rotatePivot = p; return VStatus::kSuccess; }
    VStatus setScalePivot(const VPoint& p) { m_scalePivot = p; return VStatus::kSuccess; }
    VStatus setRotatePivotTranslation(const VVector& v) { m_rotatePivotT = v; return VStatus::kSuccess; }
    VStatus setScalePivotTranslation(const VVector& v) { m_scalePivotT = v; return VStatus::kSuccess; }

private:
    VVector m_translate;
    double m_rotate[3] = {0, 0, 0};
    RotationOrder m_order = kXYZ;
    VQuaternion m_orient;
    double m_scale[3] = {1, 1, 1};
    VPoint m_rotatePivot, m_scalePivot;
    VVector m_rotatePivotT, m_scalePivotT;
};

class VFnDagNode : public VFnDependencyNode {
public:
    VFnDagNode() = default;
    explicit VFnDagNode(const VObject& node, VStatus* status = nullptr);
    explicit VFnDagNode(const VDagPath& path, VStatus* status = nullptr);
    VStatus setObject(const VObject& node);
    VStatus setObject(const VDagPath& path);
    VString fullPathName(VStatus* status = nullptr) const;
    VString partialPathName(VStatus* status = nullptr) const;
    VStatus getPath(VDagPath& path) const;
    VDagPath dagPath(VStatus* status = nullptr) const;
    VStatus getAllPaths(VDagPathArray& paths) const;
    unsigned parentCount(VStatus* status = nullptr) const;
    VObject parent(unsigned index, VStatus* status = nullptr) const;
    unsigned childCount(VStatus* status = nullptr) const;
    VObject child(unsigned index, VStatus* status = nullptr) const;
    bool isInstanced(VStatus* status = nullptr) const;
    bool isIntermediateObject(VStatus* status = nullptr) const;
    // Object-space bounds: the shape's own, or the union of the children's.
    VBoundingBox boundingBox(VStatus* status = nullptr) const;
    VMatrix transformationMatrix(VStatus* status = nullptr) const;

protected:
    VDagPath m_path;
};

// A transform node's placement, read from and written to its attributes.
class VFnTransform : public VFnDagNode {
public:
    VFnTransform() = default;
    explicit VFnTransform(const VObject& node, VStatus* status = nullptr);
    explicit VFnTransform(const VDagPath& path, VStatus* status = nullptr);
    // A new transform under `parent` (null: the world).
    VObject create(const VObject& parent = VObject::kNullObj, VStatus* status = nullptr);
    VTransformationMatrix transformation(VStatus* status = nullptr) const;
    VStatus set(const VTransformationMatrix& transformation);
    VStatus setTranslation(const VVector& value, int space);
    VVector getTranslation(int space, VStatus* status = nullptr) const;
    VStatus setRotation(const VQuaternion& value, int space);
};
