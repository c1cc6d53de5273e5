// Dependency nodes and their plugs: the function set over a node, the plug
// (node + attribute + array indices) and the data objects plugs carry.
#pragma once

#include "vexa/VTypes.h"

class VPxNode;
class VPlug;
using VPlugArray = VArray<VPlug>;

// Base of every function set: holds the object it works on.
class VFnBase {
public:
    virtual ~VFnBase() = default;
    VObject object() const { return m_object; }
    int type() const { return m_object.apiType(); }
    bool hasObj(const VObject& object) const { return !object.isNull(); }

protected:
    VObject m_object;
};

// Names, type and attributes of a node; fails on objects that are not nodes.
class VFnDependencyNode : public VFnBase {
public:
    VFnDependencyNode() = default;
    explicit VFnDependencyNode(const VObject& node, VStatus* status = nullptr);
    VStatus setObject(const VObject& node);
    VString name(VStatus* status = nullptr) const;
    // Renames the node; a name already taken gets a number appended.
    VString setName(const VString& name, VStatus* status = nullptr);
    VString typeName(VStatus* status = nullptr) const;
    VTypeId typeId(VStatus* status = nullptr) const;
    // Static then dynamic attributes, children included, in addition order.
    unsigned attributeCount(VStatus* status = nullptr) const;
    VObject attribute(unsigned index, VStatus* status = nullptr) const;
    // By long or short name; null when missing.
    VObject attribute(const VString& name, VStatus* status = nullptr) const;
    bool hasAttribute(const VString& name, VStatus* status = nullptr) const;
    // "attr", "attr[2]", "parent[1].child"; the status fails when missing.
    VPlug findPlug(const VString& name, bool wantNetworked = false, VStatus* status = nullptr) const;
    VPlug findPlug(const VObject& attribute, bool wantNetworked = false, VStatus* status = nullptr) const;
    // Adds a dynamic attribute (and its children) to this node only.
    VStatus addAttribute(const VObject& attribute);
    // The plug-in's object behind a plug-in node; null for host nodes.
    VPxNode* userNode(VStatus* status = nullptr) const;
    bool isDefaultNode() const;
};

// A node's attribute, at array elements chosen by logical index.
class VPlug {
public:
    VPlug() = default;
    VPlug(const VObject& node, const VObject& attribute);
    bool isNull(VStatus* status = nullptr) const;
    VObject node(VStatus* status = nullptr) const;
    VObject attribute(VStatus* status = nullptr) const;
    // "node.attr[i].child" with short names; partialName leaves the node out.
    VString name(VStatus* status = nullptr) const;
    VString partialName(bool useLongNames = false, VStatus* status = nullptr) const;
    VString info() const { return name(); }

    // Values at the current time; compute runs first where outputs are dirty.
    VStatus getValue(int& value) const;
    VStatus getValue(bool& value) const;
    VStatus getValue(float& value) const;
    VStatus getValue(double& value) const;
    VStatus getValue(VString& value) const;
    VStatus getValue(VObject& data) const;
    int asInt(VStatus* status = nullptr) const;
    short asShort(VStatus* status = nullptr) const;
    bool asBool(VStatus* status = nullptr) const;
    float asFloat(VStatus* status = nullptr) const;
    double asDouble(VStatus* status = nullptr) const;
    VString asString(VStatus* status = nullptr) const;
    VMatrix asMatrix(VStatus* status = nullptr) const;
    // Fails on read-only, locked and connected destinations; numbers are
    // clamped to the attribute's hard limits.
    VStatus setValue(int value);
    VStatus setValue(bool value);
    VStatus setValue(float value);
    VStatus setValue(double value);
    VStatus setValue(const VString& value);
    VStatus setValue(const char* value) { return setValue(VString(value)); }
    VStatus setValue(const VObject& data);

    bool isArray(VStatus* status = nullptr) const;
    bool isCompound(VStatus* status = nullptr) const;
    bool isElement(VStatus* status = nullptr) const;
    bool isChild(VStatus* status = nullptr) const;
    bool isConnected(VStatus* status = nullptr) const;
    bool isDestination(VStatus* status = nullptr) const;
    bool isSource(VStatus* status = nullptr) const;
    unsigned numChildren(VStatus* status = nullptr) const;
    VPlug child(unsigned index, VStatus* status = nullptr) const;
    VPlug child(const VObject& attribute, VStatus* status = nullptr) const;
    VPlug parent(VStatus* status = nullptr) const;
    VPlug array(VStatus* status = nullptr) const;
    // The plugs connected to this one; a compound also answers for its
    // children's connections.
    unsigned connectedTo(VPlugArray& plugs, bool asDst, bool asSrc, VStatus* status = nullptr) const;
    VPlug elementByLogicalIndex(unsigned index, VStatus* status = nullptr) const;
    VPlug elementByPhysicalIndex(unsigned index, VStatus* status = nullptr) const;
    unsigned numElements(VStatus* status = nullptr) const;
    unsigned evaluateNumElements(VStatus* status = nullptr) const;
    // Logical indices of the existing elements, in order.
    unsigned getExistingArrayAttributeIndices(VIntArray& indices, VStatus* status = nullptr) const;
    // -1 when this plug is not an array element.
    int logicalIndex(VStatus* status = nullptr) const;
    bool operator==(const VPlug& other) const;
    bool operator!=(const VPlug& other) const { return !(*this == other); }
    bool operator==(const VObject& attribute) const;

    // Host side: array indices from the top attribute down; -1 unset.
    const std::vector<int>& indices() const { return m_indices; }
    void setIndices(std::vector<int> indices) { m_indices = std::move(indices); }

private:
    VObject m_node;
    VObject m_attribute;
    std::vector<int> m_indices;
};

// Data object kinds a typed attribute holds.
namespace VFnData {
enum Type { kInvalid = 0, kNumeric = 1, kPlugin = 2, kPluginGeometry = 3, kString = 4,
            kMatrix = 5, kStringArray = 6, kDoubleArray = 7, kIntArray = 8,
            kPointArray = 9, kVectorArray = 10, kComponentList = 11, kMesh = 12,
            kLattice = 13, kNurbsCurve = 14, kNurbsSurface = 15, kSphere = 16,
            kDynArrayAttrs = 17, kSubdSurface = 21, kAny = 24, kLast = 25 };
}

class VFnMatrixData : public VFnBase {
public:
    VFnMatrixData() = default;
    explicit VFnMatrixData(const VObject& data, VStatus* status = nullptr);
    VObject create(const VMatrix& matrix, VStatus* status = nullptr);
    VMatrix matrix(VStatus* status = nullptr) const;
    VStatus set(const VMatrix& matrix);
};

class VFnStringData : public VFnBase {
public:
    VFnStringData() = default;
    explicit VFnStringData(const VObject& data, VStatus* status = nullptr);
    VObject create(const VString& text, VStatus* status = nullptr);
    VString string(VStatus* status = nullptr) const;
};

// Up to three numbers, as a three-float attribute's value.
class VFnNumericData : public VFnBase {
public:
    enum Type { kInvalid = 0, kBoolean = 1, kByte = 2, kChar = 3, kShort = 4, k2Short = 5,
                k3Short = 6, kInt = 7, k2Int = 8, k3Int = 9, kFloat = 10, k2Float = 11,
                k3Float = 12, kDouble = 13, k2Double = 14, k3Double = 15, kLast = 16 };
    VFnNumericData() = default;
    explicit VFnNumericData(const VObject& data, VStatus* status = nullptr);
    VObject create(Type type, VStatus* status = nullptr);
    VStatus getData(float& a, float& b, float& c) const;
    VStatus getData(double& a, double& b, double& c) const;
    VStatus setData(double a, double b, double c);
};

// The evaluation context plugs are read in; only the normal one exists.
class VDGContext {
public:
    static VDGContext fsNormal;
};
