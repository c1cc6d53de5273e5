// The host's in-memory dependency graph: node types, attributes, nodes,
// values, connections, dirty propagation and the DAG.
#pragma once

#include "vexa/VAttributes.h"
#include "vexa/VCommands.h"
#include "vexa/VGlobal.h"
#include "vexa/VPlugin.h"
#include "vexa/VPxNode.h"
#include "vexa/VPxSurfaceShape.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vexahost {

struct Node;
struct MeshGeometry;

struct Object {
    virtual ~Object() = default;
    virtual int apiType() const = 0;
    virtual bool hasFn(int type) const { return type == apiType() || type == VFn::kBase; }
    virtual const char* typeStr() const { return "kBase"; }
    // The object as a node or as mesh data, null when it is not one: the
    // API asks this at every call, where a dynamic_cast dominated the cost
    // of reading a mesh polygon by polygon.
    virtual Node* asNodeObject() { return nullptr; }
    virtual MeshGeometry* asMeshGeometry() { return nullptr; }
    bool alive = true;
};

enum class AttrKind { Numeric, Unit, Enum, Typed, Matrix, Compound, Generic, Message };

struct Attribute : Object {
    AttrKind kind = AttrKind::Numeric;
    std::string longName, shortName;
    int numericType = 0; // VFnNumericData::Type
    int unitType = 0;    // VFnUnitAttribute::Type
    int dataType = 0;    // VFnData::Type
    double defaults[3] = {0, 0, 0};
    std::string defaultString;
    VMatrix defaultMatrix;
    bool hasMin = false, hasMax = false, hasSoftMin = false, hasSoftMax = false;
    double minimum[3] = {0, 0, 0}, maximum[3] = {0, 0, 0};
    double softMin = 0, softMax = 0;
    bool keyable = false, storable = true, readable = true, writable = true, connectable = true;
    bool hidden = false, array = false, indexMatters = true, usedAsColor = false, dynamic = false;
    std::vector<std::pair<std::string, short>> fields;
    std::vector<std::shared_ptr<Attribute>> children;
    Attribute* parent = nullptr;
    std::vector<int> accepts;
    // Outputs a change of this attribute dirties, and the inputs that dirty it.
    std::vector<Attribute*> affects;
    std::vector<Attribute*> affectedBy;
    bool inType = false;

    int apiType() const override;
    bool hasFn(int type) const override;
    const char* typeStr() const override;
    // A compound of up to three numbers whose value is kept as one slot.
    bool isVector() const;
    // Component in the parent's slot, or -1.
    int component() const;
    int componentCount() const;
    bool isComputed() const { return !affectedBy.empty(); }
    bool matches(const std::string& name) const { return name == longName || name == shortName; }
};

// A value slot of a node.
struct Value {
    double d[3] = {0, 0, 0};
    float f[3] = {0, 0, 0};
    bool floatsLive = false;
    std::string s;
    VMatrix m;
    bool dirty = false;
    Attribute* attr = nullptr; // the slot's attribute
    void syncFloats();
};

class Plugin;

struct NodeType {
    std::string name;
    unsigned id = 0;
    int apiType = VFn::kDependencyNode;
    std::vector<int> fns;
    bool dag = false;
    bool shape = false;
    bool transform = false;
    std::vector<std::shared_ptr<Attribute>> attributes; // parents before children
    // Plug-in types.
    Plugin* plugin = nullptr;
    VCreatorFunction creator = nullptr;
    VCreatorFunction uiCreator = nullptr; // shapes: makes each node's VPxSurfaceShapeUI
    int pxKind = -1;
    std::string classification;
    const Attribute* find(const std::string& name) const;
};

struct Node;

// A plug's address: node, attribute, and an index per array attribute on
// the way from the top attribute down (-1 where none is chosen).
struct PlugAddr {
    Node* node = nullptr;
    Attribute* attr = nullptr;
    std::vector<int> indices;
    bool operator==(const PlugAddr& o) const {
        return node == o.node && attr == o.attr && indices == o.indices;
    }
    bool valid() const { return node && attr; }
};

struct Connection {
    PlugAddr src, dst;
};

class Scene;

struct Node : Object {
    Scene* scene = nullptr;
    const NodeType* type = nullptr;
    std::string name;
    std::vector<std::shared_ptr<Attribute>> dynamicAttributes;
    std::map<std::string, Value> values;
    std::map<std::string, std::set<int>> elements;
    std::unique_ptr<VPxNode> user;
    std::unique_ptr<VPxSurfaceShapeUI> ui; // plug-in shapes; goes before `user`
    std::vector<Node*> parents;
    std::vector<Node*> children;
    std::vector<VObject> members; // render layers
    // Shapes: the faces of instObjGroups[instance].objectGroups[group].
    std::map<std::pair<int, int>, std::vector<int>> groupFaces;
    std::shared_ptr<Object> geometry; // shapes: mesh, NURBS or cage data
    bool isDefault = false;
    std::weak_ptr<Node> self;

    int apiType() const override { return type->apiType; }
    bool hasFn(int fn) const override;
    const char* typeStr() const override { return type->name.c_str(); }
    Node* asNodeObject() override { return this; }
    VObject object() { return VObject(self.lock()); }
    const Attribute* findAttribute(const std::string& name) const;
    std::vector<Attribute*> allAttributes() const;
    bool isDag() const { return type->dag; }
};

// Data objects passed around as VObject (matrix, string, numeric, plug-in).
struct DataObject : Object {
    int kind = VFn::kData;
    VMatrix matrix;
    std::string text;
    double numbers[3] = {0, 0, 0};
    int numericType = 0;
    int apiType() const override { return kind; }
    bool hasFn(int type) const override { return type == kind || type == VFn::kData || type == VFn::kBase; }
};

// Name of the slot a plug's value lives in: "attr[2].child".
std::string slotKey(const PlugAddr& plug);
// The plug holding the value: a vector compound's child maps to its parent.
PlugAddr slotOf(const PlugAddr& plug);
// Chain of attributes from the top down to `attr`.
std::vector<Attribute*> attributeChain(const Attribute* attr);
// Number of array attributes in the chain.
size_t arrayDepth(const Attribute* attr);
// The API's ways into the model; each checks that the host thread calls
// (`call` is the API function, named in the error).
PlugAddr plugAddr(const VPlug& plug, const char* call = __builtin_FUNCTION());
VPlug makePlug(const PlugAddr& addr, const char* call = __builtin_FUNCTION());
Node* asNode(const VObject& object, const char* call = __builtin_FUNCTION());
Attribute* asAttribute(const VObject& object, const char* call = __builtin_FUNCTION());
DataObject* asData(const VObject& object, const char* call = __builtin_FUNCTION());

} // namespace vexahost
